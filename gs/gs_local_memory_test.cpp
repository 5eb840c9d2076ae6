/*
 * Checks swizzled addressing and pixel access against values worked out without the swizzle
 * tables. Literal block tables and the offset formulas feed directUnitAddress, which the address
 * walker must match over whole pages and beyond them. Further tests pin single addresses and table
 * entries, then write random pixels and compare memory, the readers and the cached reader. A code
 * without a layout must read as 0 and leave memory unchanged.
 */
#include "gs/gs_local_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace {

// A format added to the geometry needs an entry here too, or the addressing and block tests pass
// over it.
const u32 kAllPsms[] = {PSMCT32, PSMCT24, PSMCT16, PSMCT16S, PSMT8, PSMT4, PSMT8H,
                        PSMT4HL, PSMT4HH, PSMZ32, PSMZ24, PSMZ16, PSMZ16S};

// Block arrangements as published for the GS (row by row).
const u32 kCt32Blocks[4][8] = {{0, 1, 4, 5, 16, 17, 20, 21}, {2, 3, 6, 7, 18, 19, 22, 23},
                               {8, 9, 12, 13, 24, 25, 28, 29}, {10, 11, 14, 15, 26, 27, 30, 31}};
const u32 kCt16Blocks[8][4] = {{0, 2, 8, 10},    {1, 3, 9, 11},    {4, 6, 12, 14},   {5, 7, 13, 15},
                               {16, 18, 24, 26}, {17, 19, 25, 27}, {20, 22, 28, 30}, {21, 23, 29, 31}};
// Leaves kCt16Blocks at the third row, which starts with 8 instead of 4.
const u32 kCt16sBlocks[8][4] = {{0, 2, 16, 18},  {1, 3, 17, 19},   {8, 10, 24, 26},  {9, 11, 25, 27},
                                {4, 6, 20, 22},  {5, 7, 21, 23},   {12, 14, 28, 30}, {13, 15, 29, 31}};

// The depth formats take the colour arrangement with the block number XORed by 24, so their
// top-left block is 24. The default covers PSMT8 and the formats stored in the top byte of a CT32
// word.
u32 expectedBlock(u32 psm, u32 bx, u32 by) {
  switch (psm) {
    case PSMZ32: case PSMZ24: return kCt32Blocks[by][bx] ^ 24;
    case PSMCT16: case PSMT4: return kCt16Blocks[by][bx];
    case PSMZ16: return kCt16Blocks[by][bx] ^ 24;
    case PSMCT16S: return kCt16sBlocks[by][bx];
    case PSMZ16S: return kCt16sBlocks[by][bx] ^ 24;
    default: return kCt32Blocks[by][bx];
  }
}

// bits is the size of the unit, not of the pixel, so PSMT8H and the two PSMT4H formats take the
// 32-bit case. With 4 bits, pixel (1, 0) gives 8.
u32 expectedOffset(u32 bits, u32 u, u32 v) {
  const u32 k = v / 4, r = v % 4;
  const u32 w = ((k % 2) != (r / 2)) ? (u ^ 4) : u;
  switch (bits) {
    case 32: return 16 * (v / 2) + 2 * (v % 2) + (u % 2) + 4 * (u / 2);
    case 16: return 32 * (v / 2) + 4 * (v % 2) + u / 8 + 2 * (u % 2) + 8 * ((u / 2) % 4);
    case 8: return 64 * k + 8 * (r % 2) + r / 2 + 4 * (w % 2) + 16 * ((w / 2) % 4) + 2 * (w / 8);
    default: return 128 * k + 16 * (r % 2) + r / 2 + 8 * (w % 2) + 32 * ((w / 2) % 4) + 2 * ((w / 8) % 4);
  }
}

// Unit address by the direct formula, unwrapped.
u64 directUnitAddress(u32 psm, u32 bp, u32 bw, u32 x, u32 y) {
  const GSFormatGeometry& g = gsFormatGeometry(psm);
  const u32 stride = g.bitsPerUnit <= 8 ? bw / 2 : bw;
  const u32 px = x % g.pageWidth, py = y % g.pageHeight;
  const u32 block = expectedBlock(psm, px / g.blockWidth, py / g.blockHeight);
  // Adds bp as a plain block count, where the walker splits it into a page and an offset. For
  // PSMCT32 with bp 65, bw 2 and pixel (64, 32) this gives 64 * (65 + 32 * 3) = 10304; the walker
  // gets page 5, 10240, plus a table entry of 64.
  return u64(g.unitsPerBlock) * (bp + 32 * (u64(x / g.pageWidth) + u64(stride) * (y / g.pageHeight)) + block) +
         expectedOffset(g.bitsPerUnit, px % g.blockWidth, py % g.blockHeight);
}

TEST(GsLocalMemory, AddressingIsAPagePermutationEqualToTheDirectFormula) {
  for (u32 psm : kAllPsms) {
    const GSFormatGeometry& g = gsFormatGeometry(psm);
    for (u32 o = 0; o < 32; ++o) {
      // Width 1 covers the zero page stride of the 8-bit and 4-bit formats, whose strides here are
      // 0, 1 and 5.
      for (u32 bw : {1u, 2u, 10u}) {
        // Starts at page 2, so a lost page base would show, while o runs through the 32 block
        // offsets.
        const u32 bp = 64 + o;
        std::vector<bool> seen(32 * g.unitsPerBlock, false);
        for (u32 y = 0; y < g.pageHeight; ++y)
          for (u32 x = 0; x < g.pageWidth; ++x) {
            GsAddressWalker w(psm, bp, bw, x, y);
            ASSERT_NE(w.row, nullptr);
            const u64 ua = w.base + w.row[x % w.width];
            ASSERT_EQ(ua, directUnitAddress(psm, bp, bw, x, y)) << psm << " o=" << o << " " << x << "," << y;
            // Removing the page base and block offset leaves the position within 32 blocks. A page
            // has as many pixels as these blocks have units, so being in range without duplicates
            // proves that each unit is used once.
            const u64 inPage = ua - (u64(bp / 32) << (g.unitShift + 5)) - u64(o) * g.unitsPerBlock;
            ASSERT_LT(inPage, seen.size());
            ASSERT_FALSE(seen[inPage]) << "psm " << psm << " duplicate unit";
            seen[inPage] = true;
          }
        // Away from the first page the formula still holds (page rows and columns).
        for (u32 y : {g.pageHeight * 3 + 5, g.pageHeight + 1})
          for (u32 x : {g.pageWidth * 2 + 7, g.pageWidth - 1}) {
            GsAddressWalker w(psm, bp, bw, x, y);
            EXPECT_EQ(w.base + w.row[x % w.width], directUnitAddress(psm, bp, bw, x, y));
          }
      }
    }
  }
}

// The dirty tracking marks gsPixelBlock; it must be the block the pixel's
// bytes are in, wrap with local memory, and read width 0 as 1.
TEST(GsLocalMemory, PixelBlockIsTheBlockOfThePixelsBytes) {
  struct Case {
    u32 bp, bw, x, y;
  };
  // The cases include the last block, where the address runs past the end and must wrap, the last
  // page with a wide buffer, and a width of 0.
  const Case cases[] = {{0, 1, 0, 0},       {5, 1, 63, 31},        {31, 10, 639, 447},
                        {16383, 2, 127, 127}, {16352, 16, 1023, 255}, {100, 0, 70, 40}};
  for (u32 psm : kAllPsms)
    for (const Case& c : cases) {
      const u32 block = gsPixelBlock(psm, c.bp, c.bw, c.x, c.y);
      EXPECT_LT(block, GS_BLOCK_COUNT);
      // gsPixelByteAddress does not raise a width of 0 to 1, so the test does it before comparing.
      EXPECT_EQ(block, gsPixelByteAddress(psm, c.bp, std::max<u32>(c.bw, 1), c.x, c.y) / 256)
          << "psm " << psm << " bp " << c.bp << " (" << c.x << "," << c.y << ")";
    }
}

TEST(GsLocalMemory, TableRowsMatchThePublishedColumnOrder) {
  const u16* ct32 = gsSwizzleRowCt32(0, 0);
  const u16 row0[] = {0, 1, 4, 5, 8, 9, 12, 13}, row1[] = {2, 3, 6, 7, 10, 11, 14, 15};
  for (u32 i = 0; i < 8; ++i) {
    EXPECT_EQ(ct32[i], row0[i]);
    EXPECT_EQ(gsSwizzleRowCt32(0, 1)[i], row1[i]);
  }
  const u16 t8Row0[] = {0, 4, 16, 20, 32, 36, 48, 52, 2, 6, 18, 22, 34, 38, 50, 54};
  // Row 2 starts at 33 instead of 1 because its groups of four columns are exchanged.
  const u16 t8Row2[] = {33, 37, 49, 53, 1, 5, 17, 21, 35, 39, 51, 55, 3, 7, 19, 23};
  for (u32 i = 0; i < 16; ++i) {
    EXPECT_EQ(gsSwizzleRow(GSArrangement::T8, 0, 0)[i], t8Row0[i]);
    EXPECT_EQ(gsSwizzleRow(GSArrangement::T8, 0, 2)[i], t8Row2[i]);
  }
  const u16 t4Row0[] = {0, 8, 32, 40, 64, 72, 96, 104, 2, 10};
  for (u32 i = 0; i < 10; ++i) EXPECT_EQ(gsSwizzleRow(GSArrangement::T4, 0, 0)[i], t4Row0[i]);
  const GsSwizzleLookup& lookup = gsSwizzleTables();
  // Compares pointers, not contents: the lookup must refer to the shared tables rather than to
  // copies.
  EXPECT_EQ(lookup.ct32Rows[5], gsSwizzleRowCt32(0, 5));
  EXPECT_EQ(lookup.z32Rows[5], gsSwizzleRowZ32(0, 5));
  EXPECT_EQ(lookup.t8Rows[3][7], gsSwizzleRow(GSArrangement::T8, 3, 7));
}

TEST(GsLocalMemory, KnownAddresses) {
  // The less obvious cases: PSMZ32 starts at block 24, 24 * 256 = 6144; block 16383 plus one wraps
  // to byte 0; PSMT8H pixel (1, 0) is byte 3 of word 1, hence 7; PSMT4HH reports nibble 0 although
  // it holds four bits.
  struct Case {
    u32 psm, bp, bw, x, y, byte, nibble;
  } cases[] = {
      {PSMCT32, 0, 1, 0, 0, 0, 0},        {PSMCT32, 0, 1, 1, 0, 4, 0},      {PSMCT32, 0, 1, 2, 0, 16, 0},
      {PSMCT32, 0, 1, 0, 1, 8, 0},        {PSMCT32, 0, 1, 8, 0, 256, 0},    {PSMCT32, 0, 1, 0, 8, 512, 0},
      {PSMCT32, 0, 10, 64, 0, 8192, 0},   {PSMZ32, 0, 1, 0, 0, 6144, 0},    {PSMCT32, 1, 1, 0, 0, 256, 0},
      {PSMT4, 0, 2, 0, 0, 0, 0},          {PSMT4, 0, 2, 1, 0, 4, 0},        {PSMT4, 0, 2, 0, 2, 32, 1},
      {PSMCT32, 16383, 1, 8, 0, 0, 0},    {PSMT8H, 0, 1, 1, 0, 7, 0},       {PSMT4HH, 0, 1, 0, 0, 3, 0},
  };
  for (const Case& c : cases) {
    // Preset to a value that no case expects, so a call that fails to store the nibble is noticed.
    u32 nibble = 9;
    EXPECT_EQ(gsPixelByteAddress(c.psm, c.bp, c.bw, c.x, c.y, &nibble), c.byte)
        << "psm " << c.psm << " (" << c.x << "," << c.y << ") bp " << c.bp;
    EXPECT_EQ(nibble, c.nibble);
  }
  // PSMT8 with bw 1 has a page-row stride of 0: rows 0 and 64 share a page.
  EXPECT_EQ(gsPixelByteAddress(PSMT8, 0, 1, 3, 0), gsPixelByteAddress(PSMT8, 0, 1, 3, 64));
}

TEST(GsLocalMemory, WritersTouchOnlyTheirBitsAndReadersAgree) {
  std::vector<u8> mem(GS_LOCAL_MEMORY_BYTES);
  // The fixed seed makes a failing trial repeatable.
  std::mt19937 rng(7);
  for (u8& b : mem) b = u8(rng());
  // PSMT4 is left out because it owns less than a byte, which unitBytes cannot express; its own
  // loop follows.
  struct Bits {
    u32 psm;
    u32 unitBytes;
    u64 mask;  // bits of the unit (little-endian) the format owns
  } formats[] = {
      {PSMCT32, 4, 0xFFFFFFFF}, {PSMCT24, 4, 0x00FFFFFF}, {PSMCT16, 2, 0xFFFF}, {PSMCT16S, 2, 0xFFFF},
      {PSMT8, 1, 0xFF},         {PSMT8H, 4, 0xFF000000},  {PSMT4HL, 4, 0x0F000000}, {PSMT4HH, 4, 0xF0000000},
      {PSMZ32, 4, 0xFFFFFFFF},  {PSMZ24, 4, 0x00FFFFFF},  {PSMZ16, 2, 0xFFFF},  {PSMZ16S, 2, 0xFFFF},
  };
  for (const Bits& f : formats) {
    for (u32 trial = 0; trial < 200; ++trial) {
      const u32 bp = rng() % 16384, bw = 1 + rng() % 16, x = rng() % 2048, y = rng() % 2048, value = rng();
      const std::vector<u8> before = mem;
      gsPixelWriter(f.psm)(mem.data(), bp, bw, x, y, value);
      u32 addr = gsPixelByteAddress(f.psm, bp, bw, x, y);
      // The formats in the top byte return an address with the bias of 3, so it is rounded down to
      // the word: 7 becomes 4.
      if (f.unitBytes == 4) addr &= ~3u;
      u64 oldUnit = 0, newUnit = 0;
      std::memcpy(&oldUnit, before.data() + addr, f.unitBytes);
      std::memcpy(&newUnit, mem.data() + addr, f.unitBytes);
      EXPECT_EQ(oldUnit & ~f.mask, newUnit & ~f.mask) << "psm " << f.psm;
      // The distance from the format's lowest bit to bit 0, since readers return values aligned to
      // the bottom.
      const u32 shift = f.mask == 0xFF000000 || f.mask == 0x0F000000 ? 24 : (f.mask == 0xF0000000 ? 28 : 0);
      EXPECT_EQ((newUnit & f.mask) >> shift, value & (f.mask >> shift)) << "psm " << f.psm;
      // Once the written unit is restored, memory must equal the earlier copy, which shows that
      // nothing outside it changed. The pixel is then written again for the readers.
      for (u32 i = 0; i < f.unitBytes; ++i) mem[addr + i] = before[addr + i];
      EXPECT_TRUE(mem == before) << "psm " << f.psm << " wrote outside its unit";
      gsPixelWriter(f.psm)(mem.data(), bp, bw, x, y, value);
      const u32 read = gsPixelReader(f.psm)(mem.data(), bp, bw, x, y);
      EXPECT_EQ(read, u32(value & (f.mask >> shift)));
      EXPECT_EQ(readSwizzledPixel(mem.data(), f.psm, bp, bw, x, y), read);
      // A new window per trial, because a filled one would not notice later writes.
      PixelWindowCache window;
      EXPECT_EQ(readPixelCached(&window, mem.data(), f.psm, bp, bw, x, y), read);
    }
  }
  // PSMT4 owns one nibble of a byte.
  for (u32 trial = 0; trial < 200; ++trial) {
    // bw starts at 2 so that the page stride, bw / 2, is at least 1.
    const u32 bp = rng() % 16384, bw = 2 + rng() % 16, x = rng() % 2048, y = rng() % 2048, value = rng();
    u32 nibble = 0;
    const u32 addr = gsPixelByteAddress(PSMT4, bp, bw, x, y, &nibble);
    const u8 old = mem[addr];
    gsPixelWriter(PSMT4)(mem.data(), bp, bw, x, y, value);
    // Nibble 1 is the high half, so the low half must survive, and the other way round.
    const u8 keep = nibble ? 0x0F : 0xF0;
    EXPECT_EQ(mem[addr] & keep, old & keep);
    EXPECT_EQ(gsPixelReader(PSMT4)(mem.data(), bp, bw, x, y), value & 0xF);
    PixelWindowCache window;
    EXPECT_EQ(readPixelCached(&window, mem.data(), PSMT4, bp, bw, x, y), value & 0xF);
  }
}

TEST(GsLocalMemory, EdgeWritesAndUnsupportedFormats) {
  std::vector<u8> mem(GS_LOCAL_MEMORY_BYTES, 0);
  u32 word = 0xAB000000u;
  std::memcpy(mem.data(), &word, 4);
  // The 0xFF on top of the value must be dropped and the 0xAB already in memory kept.
  gsPixelWriter(PSMCT24)(mem.data(), 0, 1, 0, 0, 0xFF123456u);
  std::memcpy(&word, mem.data(), 4);
  EXPECT_EQ(word, 0xAB123456u);
  // Pixel (1, 0) is the word at byte 4, and the value 8 lands in bits 28-31, giving 0x80000000.
  gsPixelWriter(PSMT4HH)(mem.data(), 0, 1, 1, 0, 8);
  std::memcpy(&word, mem.data() + 4, 4);
  EXPECT_EQ(word, 0x80000000u);
  const std::vector<u8> before = mem;
  gsPixelWriter(0x03)(mem.data(), 0, 1, 0, 0, 0xFFFFFFFF);
  EXPECT_TRUE(mem == before);
  EXPECT_EQ(gsPixelReader(0x03)(mem.data(), 0, 1, 0, 0), 0u);
  EXPECT_EQ(readSwizzledPixel(mem.data(), 0x03, 0, 1, 0, 0), 0u);
  // A null row is how the walker reports a code without a layout; gsPixelByteAddress relies on it.
  GsAddressWalker none(0x03, 0, 1, 0, 0);
  EXPECT_EQ(none.row, nullptr);
  EXPECT_EQ(none.width, 0u);
}

}  // namespace
