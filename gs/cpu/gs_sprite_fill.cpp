// Plain sprite fills of fb32 frames and Z32 depth. In both layouts an 8 x 8
// block is 64 contiguous words and the eight pixels of an aligned row group
// are four word pairs, so fills store whole blocks and pairs instead of
// looking up every pixel's word.
#include "gs/cpu/gs_sprite_internal.h"

#include <algorithm>
#include <cstring>

namespace gs_cpu::sprites {

namespace {

struct FillTarget {
  u8* memory;
  u32 base, bw, word;
  bool z32Layout;
};

const u16* swizzleRow(const FillTarget& t, s32 y) {
  return t.z32Layout ? gsSwizzleRowZ32(0, u32(y)) : gsSwizzleRowCt32(0, u32(y));
}
u32 pageRow(const FillTarget& t, s32 y) { return u32(y >> 5) * t.bw + (t.base >> 5); }

inline void storePair(u8* memory, u32 word, u64 pair) { std::memcpy(memory + size_t(word) * 4, &pair, 8); }

// Columns xs..xe of row y.
void fillRow(const FillTarget& t, s32 y, s32 xs, s32 xe) {
  const u16* row = swizzleRow(t, y);
  const u32 page = pageRow(t, y);
  const u64 pair = u64(t.word) * 0x100000001ull;
  s32 x = xs;
  for (; x <= xe && (x & 7) != 0; ++x) gsStore32(t.memory, gsCt32WordIndex(row, page, x), t.word);
  for (; x + 7 <= xe; x += 8) {
    const u32 w = gsCt32WordIndex(row, page, x);
    for (u32 k = 0; k < 16; k += 4) storePair(t.memory, w + k, pair);
  }
  for (; x <= xe; ++x) gsStore32(t.memory, gsCt32WordIndex(row, page, x), t.word);
}

// Whole blocks of block row y (a multiple of 8), columns gx0..gx1 - 1 (multiples of 8).
void fillBlocks(const FillTarget& t, s32 y, s32 gx0, s32 gx1) {
  const u16* row = swizzleRow(t, y);
  const u32 page = pageRow(t, y);
  if (const BlockRowFillFn wide = blockRowFillKernel()) {
    wide(t.memory, row, page, gx0, gx1, t.word);
    return;
  }
  const u64 pair = u64(t.word) * 0x100000001ull;
  for (s32 gx = gx0; gx < gx1; gx += 8) {
    const u32 block = gsCt32WordIndex(row, page, gx) & ~63u;
    for (u32 k = 0; k < 64; k += 2) storePair(t.memory, block + k, pair);
  }
}

void fillBlockBand(const FillTarget& t, s32 xs, s32 xe, s32 y0, s32 y1) {
  const s32 gx0 = (xs + 7) & ~7, gx1 = (xe + 1) & ~7;
  for (s32 y = y0; y <= y1;) {
    if ((y & 7) == 0 && y + 7 <= y1 && gx0 < gx1) {
      for (s32 r = y; r < y + 8 && (xs < gx0 || gx1 <= xe); ++r) {
        if (xs < gx0) fillRow(t, r, xs, gx0 - 1);
        if (gx1 <= xe) fillRow(t, r, gx1, xe);
      }
      fillBlocks(t, y, gx0, gx1);
      y += 8;
    } else {
      fillRow(t, y, xs, xe);
      ++y;
    }
  }
}

// The whole 64 x 32 pages inside columns xs..xe and rows y0..y1 as string
// stores, run by run of consecutive pages; the strips around them in blocks
// and rows. Every pixel gets the same word, so the order is free.
void fillBand(const FillTarget& t, s32 xs, s32 xe, s32 y0, s32 y1) {
  const s32 px0 = (xs + 63) >> 6, px1 = (xe + 1) >> 6, py0 = (y0 + 31) >> 5, py1 = (y1 + 1) >> 5;
  if (px0 >= px1 || py0 >= py1) {
    fillBlockBand(t, xs, xe, y0, y1);
    return;
  }
  u32 runFirst = 0, runCount = 0;
  for (s32 py = py0; py < py1; ++py) {
    const u32 first = (t.base >> 5) + u32(py) * t.bw + u32(px0), count = u32(px1 - px0);
    if (runCount && runFirst + runCount == first) {
      runCount += count;
      continue;
    }
    if (runCount) fillWholePages(t.memory, runFirst, runCount, t.word);
    runFirst = first, runCount = count;
  }
  fillWholePages(t.memory, runFirst, runCount, t.word);
  if (y0 < py0 * 32) fillBlockBand(t, xs, xe, y0, py0 * 32 - 1);
  if (xs < px0 * 64) fillBlockBand(t, xs, px0 * 64 - 1, py0 * 32, py1 * 32 - 1);
  if (px1 * 64 <= xe) fillBlockBand(t, px1 * 64, xe, py0 * 32, py1 * 32 - 1);
  if (py1 * 32 <= y1) fillBlockBand(t, xs, xe, py1 * 32, y1);
}

// The pages rows y0..y1 of format psm may touch, as an interval; false when
// it may wrap local memory or the format has no page layout.
bool pageSpan(u32 psm, u32 base, u32 bw, s32 xs, s32 xe, s32 y0, s32 y1, u32& lo, u32& hi) {
  const GSFormatGeometry& g = gsFormatGeometry(psm);
  if (g.pageWidth == 0 || g.pageHeight == 0) return false;
  const u32 log2w = u32(__builtin_ctz(g.pageWidth)), log2h = u32(__builtin_ctz(g.pageHeight));
  const u32 perRowLo = (bw * 64) >> log2w, perRowHi = (bw * 64 + g.pageWidth - 1) >> log2w;
  lo = (base >> 5) + (u32(y0) >> log2h) * perRowLo + (u32(xs) >> log2w);
  hi = (base >> 5) + (u32(y1) >> log2h) * perRowHi + (u32(xe) >> log2w);
  return hi < GS_PAGE_COUNT;
}

}  // namespace

bool depthMayShareFramePages(const SpriteSetup& s, s32 y0, s32 y1) {
  if (!s.depthWriteOn) return false;
  u32 flo, fhi, zlo, zhi;
  if (!pageSpan(s.psm, s.frameBase, s.bw, s.xs, s.xe, y0, y1, flo, fhi)) return true;
  if (!pageSpan(s.zpsm, s.depthBase, s.bw, s.xs, s.xe, y0, y1, zlo, zhi)) return true;
  return !(fhi < zlo || zhi < flo);
}

bool plainFill(const SpriteSetup& s) {
  if (!s.fb32 || s.dateActive || s.pabe || s.fbmsk != 0 || s.ztst > 1 || !s.alwaysPasses || s.abe) return false;
  if (s.depthWriteOn && (s.zpsm != PSMZ32 || s.z24)) return false;
  u32 lo, hi;
  // Frame and depth stored one after the other match the per-pixel order
  // only when no word is both.
  return pageSpan(s.psm, s.frameBase, s.bw, s.xs, s.xe, s.ys, s.ye, lo, hi) && !depthMayShareFramePages(s, s.ys, s.ye);
}

void fillSpriteBand(const SpriteSetup& s, u32 word, s32 y0, s32 y1) {
  fillBand(FillTarget{s.memory, s.frameBase, s.bw, word, s.frameZ32Layout != 0}, s.xs, s.xe, y0, y1);
  if (s.depthWriteOn) fillBand(FillTarget{s.memory, s.depthBase, s.bw, s.z, true}, s.xs, s.xe, y0, y1);
}

}  // namespace gs_cpu::sprites

namespace gs_cpu {

void fillWholePages(u8* memory, u32 first, u32 count, u32 value) {
  u32* words = reinterpret_cast<u32*>(memory + size_t(first) * sprites::kPageBytes);
  size_t n = size_t(count) * (sprites::kPageBytes / 4);
#if defined(__x86_64__)
  // On these runs the string store is faster than 32-byte vector stores.
  asm volatile("rep stosl" : "+D"(words), "+c"(n) : "a"(value) : "memory");
#else
  std::fill_n(words, n, value);
#endif
}

}  // namespace gs_cpu
