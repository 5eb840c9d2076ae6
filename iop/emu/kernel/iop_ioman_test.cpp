// ioman over host files: path fallback under the disc root, descriptors,
// reads and seeks, devices, device control and the reopening state load.
#include "iop/emu/kernel/iop_ioman.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "iop/emu/iop_emulator_impl.h"
#include "iop/emu/iop_state_test_support.h"
#include "iop/emu/iop_test_support.h"

namespace halx::iop {
namespace {

using namespace test::enc;

constexpr uint32_t kMinusOne = 0xFFFFFFFF;

// Drives ioman through handleImport against an 8-byte file whose byte at offset n is n + 1. The
// stack pointer of 0x7F00 puts the fifth and sixth call arguments at 0x7F10 and 0x7F14.
struct IomanFixture : ::testing::Test {
  test::FakeIopHost host;
  IopEmulator iop{host};
  IopEmulator::Impl& impl = iop.impl();
  IopCpuContext ctx;

  IomanFixture() {
    std::filesystem::create_directories(host.root() / "DATA");
    host.writeFile("DATA/FILE.BIN", {1, 2, 3, 4, 5, 6, 7, 8});
    ctx.gpr[kRegSp] = 0x7F00;
  }
  uint32_t io(uint16_t number, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0) {
    ctx.gpr[kRegA0] = a0;
    ctx.gpr[kRegA1] = a1;
    ctx.gpr[kRegA2] = a2;
    EXPECT_TRUE(impl.ioman.handleImport(number, ctx, impl)) << number;
    return ctx.gpr[kRegV0];
  }
  // Places the path, terminator included, in IOP memory first, since the open export takes a guest
  // address.
  uint32_t open(const char* path) {
    impl.memory.writeBlock(0x6000, path, static_cast<uint32_t>(std::strlen(path) + 1));
    return io(4, 0x6000, 1);
  }
};

TEST_F(IomanFixture, PathsFallBackUnderTheDiscRootOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"cdrom0:\\DATA\\FILE.BIN;1", true}, {"cdrom0:DATA/FILE.BIN", true}, {"host0:DATA/FILE.BIN", true},
      {"cdrom0:\\DATA\\MISSING.BIN;1", false}, {"cdrom0:\\DATA\\..\\..\\etc\\passwd", false},
      {"cdrom0:../iop-emu-test", false}, {"cdrom0:", false}, {"", false},
  };
  for (auto [path, opens] : cases) EXPECT_EQ(open(path) != kMinusOne, opens) << path;
  // The version suffix is dropped for a directory as well, and a directory resolves just as a file
  // does.
  EXPECT_EQ(impl.ioman.resolveHostPath("cdrom0:\\DATA;1"), (host.root() / "DATA").string());
}

TEST_F(IomanFixture, DescriptorsReadsAndSeeks) {
  const uint32_t first = open("cdrom0:DATA/FILE.BIN");
  EXPECT_EQ(first, 3u);
  EXPECT_EQ(io(5, first), 0u);
  EXPECT_EQ(io(5, first), kMinusOne);
  const uint32_t fd = open("cdrom0:DATA/FILE.BIN");
  // Descriptor 3 has been closed, yet the next open gets 4: a closed number is not handed out
  // again.
  EXPECT_EQ(fd, 4u);
  EXPECT_EQ(io(6, fd, 0x7000, 3), 3u);
  EXPECT_EQ(impl.memory.read8(0x7002), 3);
  EXPECT_TRUE(impl.memory.isRangeDefined(0x7000, 3));
  EXPECT_EQ(io(6, fd, 0x7000, 0), 0u);
  EXPECT_EQ(io(6, fd, 0x7000, static_cast<uint32_t>(-1)), kMinusOne);
  EXPECT_EQ(io(6, fd, 0x7000, kIopMaxReadBuffer + 1), kMinusOne);  // no host buffer of that size
  // Seeking by 0 from the current position reads it back: 3 after the first read, unmoved by the
  // empty and the refused ones.
  EXPECT_EQ(io(8, fd, 0, 1), 3u);
  // 3 - 10 lies before the start and clamps to 0.
  EXPECT_EQ(io(8, fd, static_cast<uint32_t>(-10), 0), 0u);
  EXPECT_EQ(io(8, fd, 100, 2), 108u);
  EXPECT_EQ(io(6, fd, 0x7000, 4), 0u);
  EXPECT_EQ(io(8, fd, 0, 3), kMinusOne);
  // Rewinds so that the host read yields bytes and the next read fails in the copy to RAM instead:
  // 0x1FFFFE + 4 is 0x200002.
  io(8, fd, 0, 0);
  EXPECT_EQ(io(6, fd, 0x1FFFFE, 4), kMinusOne);  // past the end of RAM
  EXPECT_EQ(io(8, fd, 0, 1), 0u);  // a failed copy leaves the position
  EXPECT_EQ(io(7, 1, 0x7000, 20), 20u);
  EXPECT_EQ(io(7, fd, 0x7000, 20), kMinusOne);
}

TEST_F(IomanFixture, DevicesAndDeviceControl) {
  impl.memory.writeBlock(0x6100, "dev", 4);
  impl.memory.write32(0x1000, jr(31));  // set-up that succeeds
  // This sits in the delay slot of the jump, so v0 is set before the return takes effect.
  impl.memory.write32(0x1004, addiu(2, 0, 0));
  impl.memory.write32(0x1100, jr(31));  // set-up that fails
  // The immediate 0xFFFF sign-extends to -1, a negative set-up result.
  impl.memory.write32(0x1104, addiu(2, 0, 0xFFFF));
  impl.memory.write32(0x6200, 0x6100);  // descriptor: name, ops at +16
  impl.memory.write32(0x6210, 0x6300);
  impl.memory.write32(0x6300, 0x1100);
  EXPECT_EQ(io(20, 0x6200), kMinusOne);
  impl.memory.write32(0x6300, 0x1000);
  // All 16 places are still free, so the refused add above left no entry behind. The same
  // descriptor may be added repeatedly.
  for (int k = 0; k < 16; ++k) EXPECT_EQ(io(20, 0x6200), 0u) << k;
  EXPECT_EQ(io(20, 0x6200), kMinusOne);
  EXPECT_EQ(io(21, 0x6100), 0u);
  EXPECT_EQ(io(20, 0x6200), 0u);
  impl.memory.writeBlock(0x6400, "cdrom0:", 8);
  // Command, buffer length and expected word. A length of 2 cannot hold the word, so 0xAA stays in
  // place.
  const std::tuple<uint32_t, uint32_t, uint32_t> cases[] = {{0x4325, 8, 2}, {0x4320, 8, 0}, {0x4325, 2, 0xAA}};
  for (auto [command, length, written] : cases) {
    impl.memory.write32(0x6500, 0xAA);
    impl.memory.write32(0x7F10, 0x6500);
    impl.memory.write32(0x7F14, length);
    io(29, 0x6400, command);
    EXPECT_EQ(impl.memory.read32(0x6500), written) << command << " " << length;
  }
}

TEST_F(IomanFixture, StateReopensFilesOrChangesNothing) {
  const uint32_t fd = open("cdrom0:DATA/FILE.BIN");
  io(8, fd, 5, 0);
  std::vector<uint8_t> block;
  impl.ioman.saveState(block);
  IopIoman copy(host, impl.memory);
  test::expectBlockRoundTrip(block, copy);
  EXPECT_EQ(host.openFiles(), 2u);  // refused prefixes closed what they reopened
  std::filesystem::remove(host.root() / "DATA/FILE.BIN");
  IopIoman other(host, impl.memory);
  IopIoman::Staged staged;
  size_t cursor = 0;
  // With the file gone the reopen fails and the load is refused. The two files still open belong
  // to impl.ioman and copy.
  EXPECT_FALSE(other.parseState(block.data(), block.size(), cursor, staged));
  EXPECT_EQ(host.openFiles(), 2u);
}

}  // namespace
}  // namespace halx::iop
