// Capture and restore of a whole in-process runtime: the catalogue, the
// refusals that change nothing, and the put-back after a late failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/files.h"
#include "runtime/dispatch/guest_function_table.h"
#include "runtime/ps2_runtime.h"
#include "runtime/host/host_session.h"
#include "runtime/state/machine_capture.h"
#include "runtime/state/record_chunks.h"
#include "runtime/state/machine_chunks.h"
#include "runtime/state/state_test_support.h"
#include "runtime/testing/runtime_test_support.h"
#include "savestate/slot_info.h"

namespace machine_state {
namespace {

using savestate::chunkTag;
using savestate::SaveStateChunk;
using savestate::SaveStateFile;

// One extension for the whole binary (the registry is process-wide).
struct TestExtension {
  // The four bytes the extension saves and loads; tests read them to see whether a load took
  // effect.
  u32 value = 0;
  // Makes the extension report that it is not ready, which blocks a capture.
  bool busy = false;
  int failLoads = 0;  // loads that fail from now on
};
// Registers the extension on first use and returns the shared object. The callbacks reach the
// object through this function, so they see whatever a test sets later. The static guard keeps a
// second call from registering the name again.
TestExtension& testExtension() {
  static TestExtension e;
  static const bool registered = [] {
    registerSaveStateExtension({"velquor.test_extension", [] { return !testExtension().busy; },
                                [](std::vector<u8>& out) {
                                  const u32 v = testExtension().value;
                                  out.insert(out.end(), reinterpret_cast<const u8*>(&v),
                                             reinterpret_cast<const u8*>(&v) + 4);
                                },
                                [](const u8* data, size_t length, size_t& offset) {
                                  // A planned failure leaves value and offset untouched and uses
                                  // up one count: 1 fails the restore and lets the put-back
                                  // through, 2 fails both.
                                  if (testExtension().failLoads > 0) {
                                    --testExtension().failLoads;
                                    return false;
                                  }
                                  if (length - offset < 4) return false;
                                  std::memcpy(&testExtension().value, data + offset, 4);
                                  offset += 4;
                                  return true;
                                }});
    return true;
  }();
  (void)registered;
  return e;
}

// Packs four characters with the first in the low byte: "RT00" gives 0x30305452. It serves tags
// held as run-time text and has to agree with chunkTag. The text needs at least four characters;
// the u8 casts stop a negative char from filling the upper bits.
u32 tagOf(const char* text) {
  return u32(u8(text[0])) | u32(u8(text[1])) << 8 | u32(u8(text[2])) << 16 | u32(u8(text[3])) << 24;
}

// The loop names the chunks that differ, as far as the shorter list goes; std::equal then decides,
// covering length, order, tag and version too.
bool sameChunks(const std::vector<SaveStateChunk>& a, const std::vector<SaveStateChunk>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i].data != b[i].data) ADD_FAILURE() << "chunk " << std::string(reinterpret_cast<const char*>(&a[i].tag), 4);
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const SaveStateChunk& x, const SaveStateChunk& y) {
    return x.tag == y.tag && x.version == y.version && x.data == y.data;
  });
}

class MachineState : public ::testing::Test {
 protected:
  void SetUp() override {
    state_test::startRuntime(rt);
    // The object outlives the fixture, so what an earlier test left is cleared here, before
    // changeMachine(1) sets the value. The first call also registers the extension ahead of the
    // first capture. A capture right after set-up carries seed 1.
    testExtension() = {};
    path = folder.path + "/slot1.ps2state";
    changeMachine(1);
  }

  // Touches memory, heap, overrides and the extension. (The boot context
  // follows thread 1's, which the scheduler chunk carries.)
  void changeMachine(u8 seed) {
    // Seed 1 allocates 0x40 bytes and overrides syscall 0x61; seed 2 on top of it adds a block of
    // 0x80 and an override for 0x62. Going back to seed 1 therefore has to remove table entries as
    // well as change bytes.
    std::memset(rt.rdram() + 0x300000, seed, 0x1000);
    rt.scratchpad()[7] = seed;
    rt.heap().guestMalloc(0x40u * seed, 16);
    installSyscallOverride(&rt, rt.rdram(), 0x60 + seed, 0x123400 + seed);
    testExtension().value = seed;
  }

  // Gathers the chunks without the block checks, parking and counting of captureSaveState, so it
  // works while a test holds the main loop unparked and leaves savesCompleted alone.
  std::vector<SaveStateChunk> chunksNow() {
    SaveStateFile file;
    gatherMachineChunks(rt, listSaveStateExtensions(), file);
    return file.chunks;
  }

  // Goes through a real file, which stays at path for tests that restore from there. A success
  // raises savesCompleted by one.
  SaveStateFile captured() {
    std::string error;
    EXPECT_TRUE(rt.captureSaveState(path, &error)) << error;
    SaveStateFile file;
    EXPECT_TRUE(SaveStateFile::readFile(path, file, &error)) << error;
    return file;
  }

  // A refused or failed restore leaves every chunk, both counters and the flag as they were.
  void expectRefusedUnchanged(const SaveStateFile& file, const std::string& message, const char* what) {
    // Taken from the machine and not from the file, because the callers have moved on to seed 2
    // and that state must survive.
    const std::vector<SaveStateChunk> before = chunksNow();
    const u64 generation = rt.host().loop.savesCompleted.load();
    std::string error;
    EXPECT_FALSE(restoreFromFile(rt, file, &error)) << what;
    EXPECT_EQ(error, message) << what;
    EXPECT_TRUE(sameChunks(chunksNow(), before)) << what;
    EXPECT_EQ(rt.host().loop.savesCompleted.load(), generation) << what;
    // Compared with zero and not with an earlier value, so a test must not leave this flag set by
    // a successful restore before it calls here.
    EXPECT_EQ(rt.host().loop.stateRestored.load(), 0) << what;
    EXPECT_FALSE(rt.isStopRequested()) << what;
  }

  runtime_test::ScratchFolder folder;
  PS2Runtime rt;
  std::string path;
};

TEST_F(MachineState, CaptureWritesTheCatalogueInOrderAndNoThumbnailBeforeAFrame) {
  const SaveStateFile file = captured();
  std::vector<u32> tags;
  for (const SaveStateChunk& c : file.chunks) tags.push_back(c.tag);
  // The comparison covers order and count, so a chunk added to the catalogue needs its place here
  // too.
  const std::vector<u32> want = {chunkTag("GS00"), chunkTag("MEM0"), chunkTag("GIF0"), chunkTag("VU00"),
                                 chunkTag("VU10"), chunkTag("EESC"), chunkTag("IOP0"), chunkTag("VFS0"),
                                 chunkTag("KERN"), chunkTag("RT00"), chunkTag("OVLY")};
  EXPECT_EQ(tags, want);
  EXPECT_EQ(file.header.flags & savestate::kSaveStateFlagThumbnail, 0u);
  EXPECT_EQ(rt.host().loop.savesCompleted.load(), 1u);
  const savestate::SaveSlotInfo info = savestate::readSaveSlotInfo(path, true);
  EXPECT_TRUE(info.exists && info.valid);
  EXPECT_EQ(info.thumbnailWidth, 0u);
}

TEST_F(MachineState, RestoreBringsBackEveryChunkAndCountsOnce) {
  const SaveStateFile file = captured();
  changeMachine(2);
  std::string error;
  ASSERT_TRUE(rt.restoreSaveState(path, &error)) << error;
  EXPECT_EQ(testExtension().value, 1u);
  EXPECT_TRUE(sameChunks(chunksNow(), file.chunks));
  // exchange reads the flag and clears it in one step. The counter below is 2 because the capture
  // and the restore count once each.
  EXPECT_EQ(rt.host().loop.stateRestored.exchange(0), 1);
  EXPECT_EQ(rt.host().loop.savesCompleted.load(), 2u);
  EXPECT_EQ(rt.lastGuest().pc.load(), rt.bootContext().pc);
}

TEST_F(MachineState, CaptureRefusalsWriteNothing) {
  const std::string before = "an older slot file";
  ASSERT_TRUE(platform::atomicWriteFile(path, before.data(), before.size()));
  // All blocked at once, then cleared one by one: each text in check order.
  s32 fd = -1;
  // The rows follow the order in which refusals are checked, because the loop expects the text of
  // the first one still blocked. Two rows share a text: an open guest file and a card write each
  // block on their own. Opening the guest file stores fd, which the matching unblock closes.
  const state_test::BlockCase cases[] = {
      {"active interrupt/callback in progress", [&] { state_test::queueCallback(rt); },
       [&] { state_test::restartKernel(rt); }},
      {"disabled during FMV movie playback", [&] { state_test::startMovie(rt); }, [&] { state_test::stopMovie(rt); }},
      {"Memory Card or file write in progress", [&] { fd = state_test::openGuestWriter(rt, folder.path); },
       [&] { state_test::closeGuestFile(rt, fd); }},
      {"Memory Card or file write in progress", [] { state_test::beginCardWrite(); },
       [] { state_test::endCardWrite(); }},
      {"active hook transition (velquor.test_extension)", [] { testExtension().busy = true; },
       [] { testExtension().busy = false; }},
  };
  for (const auto& c : cases) c.block();
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(rt.captureSaveState(path, &error));
    EXPECT_EQ(error, c.text);
    // Cleared after the check, so the next pass meets the next refusal.
    c.unblock();
    const std::optional<std::vector<u8>> now = platform::readFile(path);
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(std::string(now->begin(), now->end()), before) << c.text;
  }
  EXPECT_EQ(rt.host().loop.savesCompleted.load(), 0u);
}

TEST_F(MachineState, FilesThatCannotBeRestoredAreRefusedBeforeAnythingChanges) {
  const SaveStateFile good = captured();
  changeMachine(2);
  // Set after the capture, so the machine has an identity that the altered headers below
  // contradict. The later cases keep good's header and still reach their own messages.
  rt.loadedImages() = {{"MINE.ELF", 0x100000, 0x1000, 1}};
  rt.setElfEntryPoint(0x100008);
  // A main loop that never parks: a refusal that parked first would report the timeout instead.
  rt.host().parking.mainLoopRunning.store(1);

  SaveStateFile other = good;
  other.setGameId("THEIRS.ELF");
  expectRefusedUnchanged(other, "save state belongs to a different game (THEIRS.ELF != MINE.ELF)", "game");
  SaveStateFile entry = good;
  entry.header.elfEntry = 0x100010;
  expectRefusedUnchanged(entry, "save state ELF entry point mismatch", "entry");
  // OVLY is not in this list: a file without it can be restored, as the next test shows.
  for (const char* tag : {"MEM0", "GS00", "GIF0", "VU00", "VU10", "EESC", "IOP0", "VFS0", "KERN", "RT00"}) {
    SaveStateFile missing;
    missing.header = good.header;
    // The thumbnail makes up for the chunk left out, so the count stays at 11 and just the tags
    // reveal the gap.
    missing.setChunk(savestate::kThumbnailTag, 1, std::vector<u8>(8));
    for (const SaveStateChunk& c : good.chunks)
      if (c.tag != tagOf(tag)) missing.chunks.push_back(c);
    expectRefusedUnchanged(missing, "save state is missing required subsystem chunks", tag);
  }
  SaveStateFile heap = good;
  RuntimeTables tables;
  ASSERT_TRUE(parseRuntimeChunk(good.findChunk(chunkTag("RT00"))->data.data(),
                                good.findChunk(chunkTag("RT00"))->data.size(), tables, nullptr));
  // 0x1FFFFF0 + 0x20 = 0x2000010, which is 0x10 past the end of RDRAM. The block has the highest
  // address and goes last, so the block order is not what fails.
  tables.heapBlocks.push_back({0x1FFFFF0, 0x20, 0});
  std::vector<u8> bytes;
  encodeRuntimeChunk(tables, bytes);
  heap.setChunk(chunkTag("RT00"), 1, std::move(bytes));
  expectRefusedUnchanged(heap, "corrupt RT00 guest heap block", "heap");
  SaveStateFile extensions = good;
  extensions.setChunk(chunkTag("OVLY"), 1, {2, 0, 0, 0, 0, 0, 0, 0});
  expectRefusedUnchanged(extensions, "corrupt OVLY extension chunk", "OVLY");
  rt.host().parking.mainLoopRunning.store(0);
}

TEST_F(MachineState, ExtensionsKeepTheirStateWithoutOvlyAndUnknownEntriesAreSkipped) {
  SaveStateFile file = captured();
  changeMachine(2);
  // The other chunks go back to seed 1 while the extension stays at 2, because the file holds
  // nothing for it.
  std::erase_if(file.chunks, [](const SaveStateChunk& c) { return c.tag == chunkTag("OVLY"); });
  std::string error;
  ASSERT_TRUE(restoreFromFile(rt, file, &error)) << error;
  EXPECT_EQ(testExtension().value, 2u);

  std::vector<u8> unknown;
  // Encoding needs just the name and the save callback here, so the other two can be null. The
  // chunk has no entry for the test's own extension either, so value stays 2.
  encodeExtensionChunk({{"velquor.nobody", nullptr, [](std::vector<u8>& out) { out.push_back(1); }, nullptr}},
                       unknown);
  file.setChunk(chunkTag("OVLY"), 1, std::move(unknown));
  ASSERT_TRUE(restoreFromFile(rt, file, &error)) << error;
  EXPECT_EQ(testExtension().value, 2u);
}

TEST_F(MachineState, ARestoreWhoseHostThreadsDoNotParkChangesNothing) {
  const SaveStateFile file = captured();
  changeMachine(2);
  rt.host().parking.mainLoopRunning.store(1);  // a main loop that never reaches its park point
  expectRefusedUnchanged(file, "host threads did not pause; nothing was restored", "park");
  std::string error;
  EXPECT_TRUE(rt.captureSaveState(path, &error)) << error;  // a capture goes on regardless
  rt.host().parking.mainLoopRunning.store(0);
}

TEST_F(MachineState, ALateFailurePutsTheMachineBackAsItWas) {
  const SaveStateFile good = captured();
  changeMachine(2);
  // RT00 has no row because it is parsed in full before the machine changes, so a fault in it is
  // an early refusal.
  const struct {
    const char* tag;
    const char* message;
  } steps[] = {
      {"MEM0", "failed to restore PS2Memory state"}, {"GS00", "failed to restore GS state"},
      {"GIF0", "failed to restore GIF arbiter state"}, {"VU00", "failed to restore VU0 state"},
      {"VU10", "failed to restore VU1 state"},        {"IOP0", "failed to restore IOP/SPU2 state"},
      {"VFS0", "failed to restore VFS state"},        {"KERN", "failed to restore kernel/stub state"},
      {"EESC", "failed to restore EeScheduler state"},
  };
  for (const auto& s : steps) {
    SaveStateFile broken = good;
    SaveStateChunk* chunk = broken.findChunk(tagOf(s.tag));
    // Half a chunk passes the check for presence and fails in its own loader, when other chunks
    // may already be in place. The put-back then returns the machine to seed 2, from which the
    // next pass starts.
    chunk->data.resize(chunk->data.size() / 2);
    expectRefusedUnchanged(broken, s.message, s.tag);
  }
  testExtension().failLoads = 1;  // the put-back that follows succeeds
  expectRefusedUnchanged(good, "failed to restore extension state (velquor.test_extension)", "OVLY entry");
  EXPECT_EQ(testExtension().value, 2u);
}

TEST_F(MachineState, APutBackThatFailsTooStopsTheRun) {
  const SaveStateFile good = captured();
  changeMachine(2);
  // One failure for the restore and one for the put-back. The machine is then neither the old one
  // nor the saved one, so the run is stopped with exit code 1. expectRefusedUnchanged does not fit
  // here, as it demands that no stop was requested.
  testExtension().failLoads = 2;
  std::string error;
  EXPECT_FALSE(restoreFromFile(rt, good, &error));
  EXPECT_EQ(error, "failed to restore extension state (velquor.test_extension)");
  EXPECT_TRUE(rt.isStopRequested());
  EXPECT_EQ(rt.exitCode(), 1);
  EXPECT_EQ(rt.host().loop.stateRestored.load(), 0);
}

// The saved overlay name decides: re-activated by name, or none at all.
TEST_F(MachineState, TheSavedOverlayIsActivatedByNameAndOnlyIfRegistered) {
  // The static guard registers the overlay once, however often this test runs in the process.
  static const bool registered = [] {
    registerOverlayModule({"statetest.prg", 0x800000, 0x800000, 0x800100, 0, nullptr});
    return true;
  }();
  (void)registered;
  ASSERT_TRUE(rt.activateOverlay("statetest.prg"));
  SaveStateFile withOverlay = captured();
  // Cleared so that an overlay active afterwards can have come from the restore alone.
  rt.overlay().active = nullptr;
  std::string error;
  ASSERT_TRUE(restoreFromFile(rt, withOverlay, &error)) << error;
  EXPECT_EQ(rt.activeOverlayName(), "statetest.prg");

  RuntimeTables tables;
  const SaveStateChunk* chunk = withOverlay.findChunk(chunkTag("RT00"));
  ASSERT_TRUE(parseRuntimeChunk(chunk->data.data(), chunk->data.size(), tables, nullptr));
  for (const char* name : {"", "unknown.prg"}) {
    tables.overlayName = name;
    std::vector<u8> bytes;
    encodeRuntimeChunk(tables, bytes);
    SaveStateFile other = withOverlay;
    other.setChunk(chunkTag("RT00"), 1, std::move(bytes));
    // Made active again for both names, so the restore has to switch it off and the empty result
    // is not left over from the pass before.
    ASSERT_TRUE(rt.activateOverlay("statetest.prg"));
    ASSERT_TRUE(restoreFromFile(rt, other, &error)) << error;
    EXPECT_EQ(rt.activeOverlayName(), "") << name;
  }
}

}  // namespace
}  // namespace machine_state
