// The IOP side's window onto the runtime: EE ranges that must be one stretch
// of one memory, scratch slots, host files, scopes and the IOP RAM forwards.
#include "runtime/iop_host_adapter.h"
#include "stubs/libmc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "iop/iop_core.h"
#include "runtime/boot/io_paths.h"
#include "runtime/ps2_runtime.h"

namespace {

// Google Test builds a new fixture for each test, so the runtime, the scratch counters and the
// adapter start afresh every time.
class IopHostAdapterTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes Google Test skip the test body, so no test runs on memory that
  // failed to initialize.
  void SetUp() override { ASSERT_TRUE(rt.PS2Memory::initialize()); }
  PS2Runtime rt;
  SifScratchCounters scratch;
  // Built from rt and scratch, so it must stay declared after both: members are constructed in
  // declaration order.
  PS2IopHostAdapter adapter{rt, scratch};
};

// Sends each range through write, read and zero, which must agree on whether it maps. RDRAM ends
// at 0x02000000, so 8 bytes at 0x01FFFFF8 just fit and 9 do not; 2 bytes at 0xFFFFFFFF would run
// past the 32-bit address space. A zero length at a mapped address succeeds.
TEST_F(IopHostAdapterTest, EeRangesMustMapWhole) {
  struct Case {
    u32 address;
    u64 length;
    bool ok;
  } cases[] = {
      {0x00100000, 16, true},  {0x80100000, 16, true},  {0x20100000, 16, true},  {0x70000010, 16, true},
      {0x01FFFFF8, 8, true},   {0x01FFFFF8, 9, false},  {0x40000000, 4, false},  {0xC0000000, 4, false},
      {0x7FFF0000, 4, false},  {0xFFFFFFFF, 2, false},  {0x00100000, 0, true},   {0x02000000, 4, false},
  };
  // Sixteen bytes is the longest length in the table, so neither this buffer nor back is ever
  // overrun.
  const u8 pattern[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  u8 back[16] = {};
  // A marker at offset 0: if a refused address were treated as offset 0, the pattern or the
  // zeroing would overwrite it.
  std::memset(rt.rdram(), 0xEE, 16);
  for (const Case& c : cases) {
    EXPECT_EQ(adapter.writeEeMemory(c.address, pattern, c.length), c.ok) << std::hex << c.address;
    EXPECT_EQ(adapter.readEeMemory(c.address, back, c.length), c.ok) << std::hex << c.address;
    EXPECT_EQ(adapter.zeroEeMemory(c.address, c.length), c.ok) << std::hex << c.address;
  }
  // 0x01000000 + 0x01000001 is 0x02000001, one byte beyond RDRAM.
  EXPECT_FALSE(adapter.zeroEeMemory(0x01000000, 0x01000001)) << "across RDRAM's end";
  EXPECT_EQ(rt.rdram()[0], 0xEE) << "refused ranges never land at RDRAM offset 0";
  // A null destination is accepted only because nothing is to be copied; the same call with 4
  // bytes must fail.
  EXPECT_TRUE(adapter.readEeMemory(0x00100000, nullptr, 0));
  EXPECT_FALSE(adapter.readEeMemory(0x00100000, nullptr, 4));
}

// Unlike the range calls above, this one refuses the scratchpad address 0x70000010, as the result
// is an offset into RDRAM. Accepted addresses keep their low 25 bits, so 0x82000010 gives 0x10.
TEST_F(IopHostAdapterTest, TranslatesOnlyRdramWindows) {
  const std::tuple<u32, bool, u32> cases[] = {
      {0x70000010, false, 0}, {0x82000010, true, 0x10},   {0x00123456, true, 0x123456}, {0x20000040, true, 0x40},
      {0xA1FFFFFF, true, 0x1FFFFFF}, {0x40000000, false, 0}, {0xC0001000, false, 0},    {0xF0000000, false, 0},
  };
  for (auto [address, ok, offset] : cases) {
    // Starts at a value no case expects, which shows that a refusal also writes out, setting it to
    // 0.
    u32 out = 0xFFFF;
    EXPECT_EQ(adapter.translateEeAddress(address, out), ok) << std::hex << address;
    EXPECT_EQ(out, offset) << std::hex << address;
  }
}

// The two argument values draw on separate slot rings: 1 starts at 0x1F00000, and 0 starts at
// 0x1F10000 and moves on by 0x80 a call.
TEST_F(IopHostAdapterTest, ScratchSlotsCycleAndAreZeroed) {
  // Dirties the first slot beforehand, so the zero found at its byte 63 must come from the
  // allocation.
  std::memset(rt.rdram() + 0x1F00000, 0x55, 64);
  EXPECT_EQ(adapter.allocRpcReplyBuffer(1), 0x1F00000u);
  EXPECT_EQ(rt.rdram()[0x1F00000 + 63], 0);
  // With the call above, these 1023 calls use up 1024 slots, and the next call comes back to the
  // first address.
  for (int k = 1; k < 1024; ++k) adapter.allocRpcReplyBuffer(1);
  EXPECT_EQ(adapter.allocRpcReplyBuffer(1), 0x1F00000u) << "call 1025";
  EXPECT_EQ(adapter.allocRpcReplyBuffer(0), 0x1F10000u);
  EXPECT_EQ(adapter.allocRpcReplyBuffer(0), 0x1F10080u);
  // Two calls with 0 leave this at 2; the 1025 calls with 1 do not count here.
  EXPECT_EQ(scratch.serverIndex, 2u);
}

TEST_F(IopHostAdapterTest, HostFilesAreRegularFilesOnly) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("iop-adapter-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream is destroyed at the end of this statement, so the five bytes are on file
  // before the adapter opens it.
  std::ofstream(dir / "a.bin", std::ios::binary) << "hello";
  EXPECT_EQ(adapter.openHostFile(dir.string()), 0u) << "a folder";
  EXPECT_EQ(adapter.openHostFile((dir / "missing").string()), 0u);
  EXPECT_EQ(adapter.openHostFile(""), 0u);
  const u64 h = adapter.openHostFile((dir / "a.bin").string());
  ASSERT_NE(h, 0u);
  u64 size = 0, got = 0;
  EXPECT_TRUE(adapter.hostFileSize(h, size));
  EXPECT_EQ(size, 5u);
  char buf[8] = {};
  // Asks for 8 bytes from offset 1 of a 5-byte file: a short read succeeds and reports 4. The
  // zeroed buffer supplies the terminator that the string compare needs.
  EXPECT_TRUE(adapter.readHostFile(h, 1, buf, 8, got));
  EXPECT_EQ(got, 4u);
  EXPECT_STREQ(buf, "ello");
  // An offset past the end is a successful read of 0 bytes, while a negative offset is an error.
  EXPECT_TRUE(adapter.readHostFile(h, 100, buf, 4, got));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(adapter.readHostFile(h, -1, buf, 4, got));
  const u64 h2 = adapter.openHostFile((dir / "a.bin").string());
  // The first handle is still open, so a second open of the same file must get its own, higher
  // number.
  EXPECT_GT(h2, h);
  adapter.closeHostFile(h);
  // Closing a handle twice, or one that was never given out, must be harmless.
  adapter.closeHostFile(h);
  adapter.closeHostFile(999);
  EXPECT_FALSE(adapter.hostFileSize(h, size));
  std::filesystem::remove_all(dir);
}

TEST_F(IopHostAdapterTest, GuestPathsGoThroughTheContainmentCheck) {
  EXPECT_EQ(adapter.resolveGuestPath("C:\\windows\\x"), "");
  EXPECT_EQ(adapter.resolveGuestPath("host0:../x"), "");
  EXPECT_EQ(adapter.resolveGuestPath("mc1:/x"), "");
}

TEST_F(IopHostAdapterTest, ScopesNestAndRestore) {
  // Only the address is passed on as the inner scope's memory; the test never reads the contents.
  u8 other[16];
  // Sequence 0 means that no scope is open, and it must come back once the outer scope ends.
  EXPECT_EQ(adapter.currentSequence(), 0u);
  {
    IopRpcContextScope outer(adapter, &rt.bootContext(), rt.rdram());
    {
      IopRpcContextScope inner(adapter, nullptr, other);
      EXPECT_GT(inner.sequence(), outer.sequence());
      EXPECT_EQ(adapter.currentContext(), nullptr);
    }
    // Closing the inner scope brings back the outer one's own sequence and context, not a new
    // number.
    EXPECT_EQ(adapter.currentSequence(), outer.sequence());
    EXPECT_EQ(adapter.currentContext(), &rt.bootContext());
  }
  EXPECT_EQ(adapter.currentSequence(), 0u);
}

TEST_F(IopHostAdapterTest, IopRamThroughTheCoreAndStandInAnswers) {
  // Starts at 1 so that the refusal can be seen to clear it.
  u32 physical = 1;
  EXPECT_FALSE(adapter.translateIopAddress(0x80001000, physical)) << "no core";
  EXPECT_EQ(physical, 0u);
  auto core = halx::iop::IopCore::make(adapter);
  adapter.attachCore(core.get());
  EXPECT_TRUE(adapter.translateIopAddress(0x80001000, physical));
  EXPECT_EQ(physical, 0x1000u);
  const u32 word = 0x12345678;
  u32 back = 0;
  EXPECT_TRUE(adapter.writeIopMemory(0x1000, &word, 4));
  // Reads back through another window: 0xA0001000 and 0x1000 name the same IOP RAM.
  EXPECT_TRUE(adapter.readIopMemory(0xA0001000, &back, 4));
  EXPECT_EQ(back, word);
  // 0x1FFFFE + 4 is 0x200002, two bytes past the 2 MiB of IOP RAM.
  EXPECT_FALSE(adapter.writeIopMemory(0x1FFFFE, &word, 4));
  EXPECT_EQ(adapter.memoryCardOp({0, {}}), -1) << "no card entries attached";
  // Static, so the lambda can reach it without a capture.
  static std::vector<u32> seen;
  adapter.attachMemoryCards([](u8* rdram, s32 op, const u32 (&args)[5]) {
    seen = {rdram != nullptr, static_cast<u32>(op), args[0], args[4]};
    return op == 15 ? -1 : 4;
  });
  EXPECT_EQ(adapter.memoryCardOp({2, {7, 0, 0, 0, -3}}), 4);
  // The signed -3 arrives as 0xFFFFFFFD, its 32-bit two's complement form.
  EXPECT_EQ(seen, (std::vector<u32>{1, 2, 7, 0xFFFFFFFD}));
  EXPECT_EQ(adapter.memoryCardOp({15, {}}), -1);
  s32 r = 7;
  EXPECT_FALSE(adapter.queryUnsupported(1, 2, 3, 4, 5, 6, &r));
  EXPECT_EQ(r, 0);
  // The send address maps and becomes a host pointer. The receive address does not, so its pointer
  // is null while its size of 8 is kept.
  adapter.notifyRpc(0x80000701, 3, {0x100000, 4}, {0x40000000, 8});
  const auto notices = adapter.takeRpcNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].send, rt.rdram() + 0x100000);
  EXPECT_EQ(notices[0].receive, nullptr);
  EXPECT_EQ(notices[0].receiveSize, 8u);
}

// IOP-side card operations run the card entries on the configured card.
TEST_F(IopHostAdapterTest, MemoryCardOpsRunTheCardEntries) {
  const std::filesystem::path card =
      std::filesystem::temp_directory_path() / ("velquor_adapter_card_" + std::to_string(::getpid()));
  // Clears leftovers of an earlier process that had the same id, so mkdir starts without a SAVE
  // folder.
  std::filesystem::remove_all(card);
  // The path settings are shared by the process, so they are put back at the end. The checks in
  // between are all EXPECTs, which do not return early and skip that.
  const IoPathSettings saved = ioPathSettings();
  IoPathSettings paths = saved;
  paths.mc0Root = card.string();
  setIoPathSettings(paths);
  adapter.attachMemoryCards(&ps2_stubs::memoryCardOp);  // as bring-up binds it
  // Six bytes take in the terminator. The calls below pass this EE address as their third
  // argument, not a host pointer.
  std::memcpy(rt.rdram() + 0x100000, "/SAVE", 6);
  EXPECT_EQ(adapter.memoryCardOp({0, {}}), 0);                 // init
  EXPECT_EQ(adapter.memoryCardOp({14, {0, 0, 0x100000}}), 0);  // mkdir
  EXPECT_TRUE(std::filesystem::is_directory(card / "SAVE"));
  EXPECT_EQ(adapter.memoryCardOp({11, {0, 0, 0x100000}}), 0);  // delete
  EXPECT_FALSE(std::filesystem::exists(card / "SAVE"));
  std::memcpy(rt.rdram() + 0x100000, "/.backups", 10);
  EXPECT_EQ(adapter.memoryCardOp({14, {0, 0, 0x100000}}), -4);  // hidden
  setIoPathSettings(saved);
  std::filesystem::remove_all(card);
}

}  // namespace
