/*
 * Checks how guest addresses turn into host pointers and that the accessors agree with that
 * mapping. The first test pins down aliases and region ends, the second walks the fallback routes
 * of the word and byte accessors, and the third compares them with a plain byte-by-byte reference
 * at addresses where a region or segment changes.
 */
#include "stubs/hle_support.h"

#include "stubs/stub_test_support.h"

namespace ps2_stubs {
namespace {

using HleSupportTest = StubFixture;

TEST_F(HleSupportTest, GuestPointerAliasesAndRegionEnds) {
  // left counts the bytes up to the region end, the addressed one included: offset 0x10 of the
  // 0x4000-byte scratchpad leaves 0x3FF0, and the last byte of RDRAM leaves 1.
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
  // The third byte would sit at 0x100000000, so the call fails after two bytes have been stored.
  // Both went to the same place, and the second one remains.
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
  // A null rdram rules out the direct routes, leaving the runtime's own memory. The two bytes in
  // between are zero, hence 0x66000055.
  ASSERT_TRUE(readGuestWord(nullptr, &runtime, 0x1000, w));
  EXPECT_EQ(w, 0x66000055u);
  EXPECT_FALSE(readGuestWord(nullptr, nullptr, 0x100, w));
  ASSERT_TRUE(writeGuestBytes(nullptr, &runtime, 0x200, bytes, 4));
  EXPECT_EQ(std::memcmp(rdram + 0x200, bytes, 4), 0);
}

// Spans written whole match the byte-by-byte rule, and words read whole the
// span read, at every seam: scratchpad ends, the 32 MiB wrap, segment
// changes, folded segments.
TEST_F(HleSupportTest, SpansMatchByteByByteAccessAtEverySeam) {
  const u32 starts[] = {0x00000100, 0x01FFFFF8, 0x01FFFFF0, 0x1FFFFFFC, 0x3FFFFFF8, 0x3FFFFFFC, 0x40000000,
                        0x6FFFFFF8, 0x70000000, 0x70003FF8, 0x70003FF0, 0x7FFFFFFC, 0x80001000, 0x9FFFFFF8,
                        0xA1FFFFF8, 0xBFFFFFFC, 0xC0000010, 0xEFFFFFFC, 0xF0003FF8, 0xFFFFFFF0};
  u8 bytes[16];
  // The values are distinct and non-zero, so a byte that is missing, misplaced or written in the
  // wrong order shows up against the zeroed memory.
  for (u32 i = 0; i < 16; ++i) bytes[i] = u8(0xA0 + i);
  for (u32 start : starts) {
    for (size_t length : {size_t(4), size_t(16)}) {
      std::memset(rdram, 0, 0x2000000);
      std::memset(runtime.scratchpad(), 0, 0x4000);
      // Builds the reference by translating each address separately. At 0x6FFFFFF8 with 16 bytes,
      // the first eight all fold to RDRAM offset 0, where the last one wins, and the other eight
      // go to the start of the scratchpad.
      for (size_t k = 0; k < length; ++k) *guestPointer(rdram, u32(start + k)) = bytes[k];
      const std::vector<u8> expectedRam(rdram, rdram + 0x2000000);
      const std::vector<u8> expectedSpr(runtime.scratchpad(), runtime.scratchpad() + 0x4000);
      u32 spanWord = 0;
      ASSERT_TRUE(readGuestSpan(rdram, start, &spanWord, 4));
      // Memory is cleared again so that bytes left by the reference cannot make the write under
      // test pass.
      std::memset(rdram, 0, 0x2000000);
      std::memset(runtime.scratchpad(), 0, 0x4000);
      ASSERT_TRUE(writeGuestBytes(rdram, &runtime, start, bytes, length)) << std::hex << start;
      EXPECT_TRUE(std::equal(expectedRam.begin(), expectedRam.end(), rdram)) << std::hex << start << " " << length;
      EXPECT_TRUE(std::equal(expectedSpr.begin(), expectedSpr.end(), runtime.scratchpad()))
          << std::hex << start << " " << length;
      u32 w = 0;
      ASSERT_TRUE(readGuestWord(rdram, &runtime, start, w)) << std::hex << start;
      EXPECT_EQ(w, spanWord) << std::hex << start;
    }
  }
}

}  // namespace
}  // namespace ps2_stubs
