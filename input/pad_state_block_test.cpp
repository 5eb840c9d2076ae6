// The "PAD1" block: byte-identical round trip and refusals that change nothing.
#include <vector>

#include "input/input_test_support.h"

namespace pad {
namespace {

using namespace ps2_stubs;

using PadStateBlockTest = PadFixture;

std::vector<u8> saved() {
  std::vector<u8> out;
  savePadState(out);
  return out;
}

TEST_F(PadStateBlockTest, RoundTripsByteIdenticallyAndRestoresTheCounter) {
  openAnalog(0x300000);
  call(scePadEnterPressMode, {0, 0});
  // Button masks are active low, so the inverted kStart means that START alone is pressed; the
  // four different stick values would expose swapped fields.
  setPadOverride(static_cast<u16>(~kStart), 1, 2, 3, 4);
  call(scePadRead, {0, 0, 0x300000});
  padPorts().frameCounter.store(5);
  const std::vector<u8> block = saved();
  ASSERT_EQ(block.size(), kPadBlockSize);
  EXPECT_EQ(std::string(block.begin(), block.begin() + 4), "PAD1");

  call(scePadInit);
  // 99 differs from the saved 5, so a count of 5 after the load can only come from the block.
  padPorts().frameCounter.store(99);
  u64 cursor = 0;
  ASSERT_TRUE(loadPadState(block.data(), block.size(), cursor));
  EXPECT_EQ(cursor, kPadBlockSize);
  // Saving again compares every stored byte at once. It can match only while the motor bytes are
  // 0, because load() clears them.
  EXPECT_EQ(saved(), block);
  // The call returns the counter and then advances it, hence 5 and then 6.
  EXPECT_EQ(call(scePadGetFrameCount), 5);
  EXPECT_EQ(call(scePadGetFrameCount), 6);
  EXPECT_EQ(call(scePadGetState, {0, 0}), kStateExecCmd) << "the pending state travels with the block";
}

TEST_F(PadStateBlockTest, RefusedBlocksChangeNothing) {
  ASSERT_EQ(call(scePadPortOpen, {0, 0, 0}), 1);
  std::vector<u8> good = saved();
  padPorts().frameCounter.store(7);
  // Each case overwrites one byte and, when cut is not 0, shortens the block to that length. The
  // cut cases write the 'P' that is already there, so only the length is wrong: 159 is one byte
  // short of the block and 15 one short of the head. Offsets 4 and 12 are the low bytes of the
  // version and port count.
  struct Case {
    const char* what;
    size_t offset;
    u8 value;
    size_t cut;
  } cases[] = {
      {"tag", 0, 'X', 0},         {"version 2", 4, 2, 0}, {"port count 1", 12, 1, 0},
      {"cut in the second record", 0, 'P', 159}, {"head only", 0, 'P', 15},
  };
  for (const Case& c : cases) {
    std::vector<u8> bad = good;
    bad[c.offset] = c.value;
    if (c.cut) bad.resize(c.cut);
    u64 cursor = 0;
    call(scePadInit);  // port 0 now closed; a refused load must keep it so
    EXPECT_FALSE(loadPadState(bad.data(), bad.size(), cursor)) << c.what;
    EXPECT_EQ(cursor, 0u) << c.what;
    EXPECT_EQ(padPorts().frameCounter.load(), 7u) << c.what;
    EXPECT_EQ(call(scePadGetState, {0, 0}), kStateDisconnected) << c.what;
  }
  // Cursor 161 on a 160-byte block checks the comparison that guards the unsigned subtraction in
  // load().
  u64 past = good.size() + 1;
  EXPECT_FALSE(loadPadState(good.data(), good.size(), past)) << "cursor past the end";
}

TEST_F(PadStateBlockTest, MotorsStaySilentAfterALoad) {
  ASSERT_EQ(call(scePadPortOpen, {0, 0, 0}), 1);
  const u8 on[6] = {0, 200, 0, 0, 0, 0};
  std::memcpy(guestPointer(rdram, 0x300100), on, 6);
  call(scePadSetActDirect, {0, 0, 0x300100});
  const std::vector<u8> block = saved();
  // The head takes 16 bytes and the large motor is the last field of a 72-byte record, so port 0
  // keeps it at byte 87.
  EXPECT_EQ(block[16 + 71], 200) << "large motor stored";
  u64 cursor = 0;
  ASSERT_TRUE(loadPadState(block.data(), block.size(), cursor));
  auto held = padPorts().lock();
  const PadPortState& p = padPorts().record(0);
  EXPECT_EQ(p.largeMotor, 0);
  EXPECT_EQ(p.motorSent, 0);
  EXPECT_EQ(p.open, 1);
}

}  // namespace
}  // namespace pad
