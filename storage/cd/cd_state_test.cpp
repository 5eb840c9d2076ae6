/*
 * Tests the save-state block and the debugger snapshot of the disc module. States are compared by
 * saving them again and comparing bytes, which covers every saved field at once. The malformed
 * blocks are made by editing a good one at fixed offsets, so those offsets must follow any change
 * to the block's layout. The last test runs the snapshot on a second thread while the main thread
 * registers files.
 */
#include "storage/cd/cd_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "storage/cd/cd_test_support.h"

namespace storage {
namespace {

using testing::writeText;

struct CdStateTest : testing::CdRootTest {
  std::vector<uint8_t> saved(const CdModuleState& s) {
    std::vector<uint8_t> out;
    cdSaveState(s, out);
    return out;
  }
  // Writes the value low byte first, as the block stores it; 0x10001 becomes 01 00 01 00. The four
  // bytes must already exist.
  void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

// The size is 4 bytes of version, 21 of scalars, 4 of file count and 51 of stream state.
TEST_F(CdStateTest, EmptyBlockIsEightyBytes) { EXPECT_EQ(saved(cd).size(), 80u); }

TEST_F(CdStateTest, RoundTripIsByteIdentical) {
  // The names are registered out of alphabetical order, and the second state builds its own hash
  // map, so equal bytes depend on the writer sorting by key.
  for (const char* name : {"B.BIN", "A.BIN", "C/D.BIN", "E.BIN"}) {
    writeText(root / name, std::string(3000, 'x'));
    RegisteredCdFile f;
    ASSERT_TRUE(cd.resolveCdFile(name, f));
  }
  cd.initialized = true;
  cd.lastError = -1;
  cd.mode = 2;
  cd.streamingLbn = 0x100010;
  cd.endLbn = 0x100020;
  cd.stream = {true, true, false, 80, 5, 16, 5400, 1234567890123ull, 77, 59, 42};
  const std::vector<uint8_t> first = saved(cd);

  CdModuleState other;
  other.paths.cdRoot = root;
  size_t pos = 0;
  ASSERT_TRUE(cdLoadState(other, first.data(), first.size(), pos));
  EXPECT_EQ(pos, first.size());
  EXPECT_EQ(saved(other), first);
  EXPECT_EQ(other.registeredFiles.size(), 4u);
  EXPECT_EQ(other.stream.producedSectors, 1234567890123ull);
  EXPECT_EQ(other.endLbn, 0x100020u);
}

TEST_F(CdStateTest, SnapshotListsFilesByLbn) {
  writeText(root / "A.BIN", "a");
  writeText(root / "B.BIN", "b");
  RegisteredCdFile f;
  ASSERT_TRUE(cd.resolveCdFile("A.BIN", f));
  ASSERT_TRUE(cd.resolveCdFile("B.BIN", f));
  // Swap the ranges so that iteration order cannot give the sorted order by luck.
  std::swap(cd.registeredFiles["a.bin"].lbn, cd.registeredFiles["b.bin"].lbn);
  // After the swap b.bin holds 0x100000 and a.bin 0x100002, so the snapshot must list b.bin first.
  const CdDebugSnapshot s = cdDebugSnapshot(cd);
  ASSERT_EQ(s.registeredFiles.size(), 2u);
  EXPECT_EQ(s.registeredFiles[0].file.lbn, 0x100000u);
  EXPECT_EQ(s.registeredFiles[0].key, "b.bin");
  EXPECT_EQ(s.registeredFiles[1].file.lbn, 0x100002u);
  EXPECT_EQ(s.resolvedRoot, cd.cdRootFolder());
  EXPECT_EQ(s.nextPseudoLbn, cd.nextPseudoLbn);
}

TEST_F(CdStateTest, MalformedBlocksChangeNothing) {
  writeText(root / "A.BIN", "a");
  RegisteredCdFile f;
  ASSERT_TRUE(cd.resolveCdFile("A.BIN", f));
  const std::vector<uint8_t> good = saved(cd);  // 29 + (4 + 5 + 4 + P + 12) + 51 bytes
  // The stream state is the last 51 bytes, and counting back from the end avoids depending on P,
  // the length of the host path.
  const size_t registryEnd = good.size() - 51;

  CdModuleState outside;
  outside.paths.cdRoot = dir.path / "other";
  fs::create_directories(outside.paths.cdRoot);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  // Each edit works on its own copy of the good block, so a case holds exactly one defect.
  auto edited = [&](const char* what, auto edit) {
    std::vector<uint8_t> b = good;
    edit(b);
    cases.push_back({what, b});
  };
  edited("version 2", [&](auto& b) { put32(b, 0, 2); });
  edited("flag 2", [&](auto& b) { b[4] = 2; });
  // Offset 25 is the file count, after 4 bytes of version and 21 of scalars. The value is one
  // above the limit of 0x10000.
  edited("N = 0x10001", [&](auto& b) { put32(b, 25, 0x10001); });
  // The first key's length follows the count at offset 29; 4097 is one above the string limit.
  edited("key length 4097", [&](auto& b) { put32(b, 29, 4097); });
  edited("stream flag 2", [&](auto& b) { b[registryEnd + 1] = 2; });
  edited("last u64 cut short", [&](auto& b) { b.pop_back(); });
  edited("empty", [&](auto& b) { b.clear(); });

  CdModuleState target;
  target.paths.cdRoot = root;
  writeText(root / "KEEP.BIN", "k");
  ASSERT_TRUE(target.resolveCdFile("KEEP.BIN", f));
  // The target holds a file and a mode that the good block lacks, so even a partly applied load
  // would change its saved bytes.
  target.mode = 9;
  const std::vector<uint8_t> before = saved(target);
  for (const auto& c : cases) {
    size_t pos = 0;
    EXPECT_FALSE(cdLoadState(target, c.bytes.data(), c.bytes.size(), pos)) << c.what;
    EXPECT_EQ(pos, 0u) << c.what;
    EXPECT_EQ(saved(target), before) << c.what;
  }
  // A registry naming a file outside the CD root is refused.
  size_t pos = 0;
  const std::vector<uint8_t> outsideBefore = saved(outside);
  // The block is well formed and parses to its end; only the root check can refuse it, because
  // A.BIN lies under another folder.
  EXPECT_FALSE(cdLoadState(outside, good.data(), good.size(), pos));
  EXPECT_EQ(saved(outside), outsideBefore);
}

// The debugger copies the state from another thread while the guest
// registers files (the registry rehashes as it grows).
TEST_F(CdStateTest, SnapshotsWhileFilesRegisterSeeWholeRegistries) {
  constexpr int kFiles = 600;
  for (int k = 0; k < kFiles; ++k) writeText(root / "F" / (std::to_string(k) + ".BIN"), "x");
  std::atomic<bool> done{false};
  // Only the debugger thread touches lastSeen and ordered until the join, so they need not be
  // atomic.
  size_t lastSeen = 0;
  bool ordered = true;
  std::thread debugger([&] {
    while (!done.load()) {
      const CdDebugSnapshot s = cdDebugSnapshot(cd);
      // Files are only added here, so a snapshot with fewer files than the one before would mean a
      // torn copy.
      ordered = ordered && s.registeredFiles.size() >= lastSeen;
      lastSeen = s.registeredFiles.size();
    }
  });
  RegisteredCdFile file;
  for (int k = 0; k < kFiles; ++k) ASSERT_TRUE(cd.resolveCdFile("F/" + std::to_string(k) + ".BIN", file));
  done = true;
  debugger.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(cdDebugSnapshot(cd).registeredFiles.size(), size_t{kFiles});
}

}  // namespace
}  // namespace storage
