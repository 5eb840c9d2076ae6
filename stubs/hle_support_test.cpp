#include "stubs/hle_support.h"

#include "stubs/stub_test_support.h"

namespace ps2_stubs {
namespace {

using HleSupportTest = StubFixture;

TEST_F(HleSupportTest, GuestPointerAliasesAndRegionEnds) {
  struct Case {
    u32 address;
    u8* expected;
    u32 left;
  } cases[] = {
      {0x70000010, runtime.scratchpad() + 0x10, 0x3FF0},
      {0xF0000010, runtime.scratchpad() + 0x10, 0x3FF0},
      {0x80001000, rdram + 0x1000, 0x2000000 - 0x1000},
      {0xA0001000, rdram + 0x1000, 0x2000000 - 0x1000},
      {0x20001000, rdram + 0x1000, 0x2000000 - 0x1000},
      {0x40000000, rdram, 0x2000000},
      {0xC0000000, rdram, 0x2000000},
      {0x3FFFFFF, rdram + 0x1FFFFFF, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(guestPointer(rdram, c.address), c.expected) << std::hex << c.address;
    EXPECT_EQ(guestBytesLeft(c.address), c.left) << std::hex << c.address;
  }
}

TEST_F(HleSupportTest, WordAndByteAccessorsStayInsideGuestMemory) {
  const u8 bytes[4] = {1, 2, 3, 4};
  EXPECT_TRUE(writeGuestBytes(rdram, &runtime, 0x100, nullptr, 4));
  EXPECT_FALSE(writeGuestBytes(rdram, &runtime, 0xFFFFFFFE, bytes, 4));
  EXPECT_EQ(rdram[0], 2);  // 0xFFFFFFFE and 0xFFFFFFFF both fold to RDRAM offset 0
  // A word across the end of RDRAM wraps byte by byte.
  rdram[0x1FFFFFE] = 0x11;
  rdram[0x1FFFFFF] = 0x22;
  rdram[0] = 0x33;
  rdram[1] = 0x44;
  u32 w = 0;
  ASSERT_TRUE(readGuestWord(rdram, &runtime, 0x1FFFFFE, w));
  EXPECT_EQ(w, 0x44332211u);
  // Without a direct pointer the checked byte reads of the runtime serve it.
  rdram[0x1000] = 0x55;
  rdram[0x1003] = 0x66;
  ASSERT_TRUE(readGuestWord(nullptr, &runtime, 0x1000, w));
  EXPECT_EQ(w, 0x66000055u);
  EXPECT_FALSE(readGuestWord(nullptr, nullptr, 0x100, w));
  ASSERT_TRUE(writeGuestBytes(nullptr, &runtime, 0x200, bytes, 4));
  EXPECT_EQ(std::memcmp(rdram + 0x200, bytes, 4), 0);
}

}  // namespace
}  // namespace ps2_stubs
