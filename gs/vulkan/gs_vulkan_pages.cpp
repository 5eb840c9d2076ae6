/*
 * Turns buffers, textures and pixel rectangles into ranges of local-memory pages, and records or
 * queries such ranges in a 512-bit bitmap. Buffer widths come in units of 64 pixels;
 * pageDimensions gives the page size that converts them to pages per row. markRectPages hands
 * markDirtyPages one run for each page row, and testDirtyPages reads the same bit layout back.
 * Nothing is stored here: the caller owns the bitmap.
 */
#include "gs/vulkan/gs_vulkan_pages.h"

#include <algorithm>

void pageDimensions(u32 psm, u32& width, u32& height) {
  switch (psm & 63) {
    case PSMCT16: case PSMCT16S: case PSMZ16: case PSMZ16S: width = 64; height = 64; return;
    case PSMT8: width = 128; height = 64; return;
    case PSMT4: width = 128; height = 128; return;
    default: width = 64; height = 32; return;
  }
}

u32 pagesForBuffer(u32 fbw, u32 rows, u32 psm) {
  u32 width = 0, height = 0;
  pageDimensions(psm, width, height);
  // A zero width counts as one unit, and the division rounds up, so a PSMT8 buffer with fbw 1 (64
  // pixels) still takes one 128-pixel page.
  const u64 across = (u64(std::max(fbw, 1u)) * 64 + width - 1) / width;
  const u64 down = (u64(rows) + height - 1) / height;
  return u32(std::min<u64>(across * down, GS_PAGES));
}

PageSpan computePageSpan(u32 bp, u32 bw, u32 width, u32 height, u32 psm, u32 x, u32 y) {
  if (width == 0 || height == 0) return {};
  u32 pageWidth = 0, pageHeight = 0;
  pageDimensions(psm, pageWidth, pageHeight);
  const u64 across = (u64(std::max(bw, 1u)) * 64 + pageWidth - 1) / pageWidth;
  // endRow is exclusive: y 40 and height 1 with 32-pixel pages give rows 1 to 2. The sum is 64-bit
  // so that a large y cannot wrap.
  const u64 firstRow = y / pageHeight, endRow = (u64(y) + height - 1) / pageHeight + 1;
  const u64 count = (endRow - firstRow) * across + (bp % 32 ? 1 : 0);
  (void)x;  // whole rows of pages: a rectangle never splits a page row here
  return {u32((bp / 32 + firstRow * across) % GS_PAGES), u32(std::min<u64>(count, GS_PAGES))};
}

PageSpan textureSpan(const GSTex0Record& t) {
  return computePageSpan(t.tbp0, t.tbw, 1u << std::min<u32>(t.tw, 10), 1u << std::min<u32>(t.th, 10), t.psm, 0, 0);
}

bool pageSpansOverlap(const PageSpan& a, const PageSpan& b) {
  if (a.pageCount == 0 || b.pageCount == 0) return false;
  if (a.pageCount >= GS_PAGES || b.pageCount >= GS_PAGES) return true;
  const u64 aFirst = a.firstPage, aEnd = aFirst + a.pageCount, bFirst = b.firstPage, bEnd = bFirst + b.pageCount;
  if (bFirst < aEnd && aFirst < bEnd) return true;
  // The part of a range past page 511 continues at page 0: 500 + 20 ends at 520, so it also covers
  // pages 0 to 7.
  if (aEnd > GS_PAGES && bFirst < aEnd - GS_PAGES) return true;
  return bEnd > GS_PAGES && aFirst < bEnd - GS_PAGES;
}

void markRectPages(u64 bitmap[8], u32 basePage, u32 fbw, u32 psm, u32 x0, u32 y0, u32 x1, u32 y1) {
  if (x1 <= x0 || y1 <= y0) return;
  u32 pageWidth = 0, pageHeight = 0;
  pageDimensions(psm, pageWidth, pageHeight);
  const u64 across = (u64(std::max(fbw, 1u)) * 64 + pageWidth - 1) / pageWidth;
  for (u64 row = y0 / pageHeight; row <= (y1 - 1) / pageHeight; ++row)
    markDirtyPages(bitmap, u32((basePage + row * across + x0 / pageWidth) % GS_PAGES),
                   (x1 - 1) / pageWidth - x0 / pageWidth + 1);
}

void markDirtyPages(u64 bitmap[8], u32 firstPage, u32 count) {
  if (count >= GS_PAGES) {
    std::fill(bitmap, bitmap + 8, ~u64(0));
    return;
  }
  for (u32 i = 0; i < count; ++i) {
    const u32 page = (firstPage + i) % GS_PAGES;
    bitmap[page / 64] |= u64(1) << (page % 64);
  }
}

bool testDirtyPages(const u64 bitmap[8], u32 firstPage, u32 endPage) {
  if (endPage <= firstPage) return false;
  if (endPage - firstPage >= GS_PAGES) return std::any_of(bitmap, bitmap + 8, [](u64 w) { return w != 0; });
  // A word at a time: this runs for every target on every draw that loads one.
  for (u32 page = firstPage % GS_PAGES, count = endPage - firstPage; count != 0;) {
    // Each step stops at the end of its word. A full word needs its own mask because shifting a
    // u64 by 64 is undefined.
    const u32 bit = page % 64, n = std::min(count, 64 - bit);
    const u64 mask = (n == 64 ? ~u64(0) : (u64(1) << n) - 1) << bit;
    if (bitmap[page / 64] & mask) return true;
    count -= n;
    page = (page + n) % GS_PAGES;
  }
  return false;
}
