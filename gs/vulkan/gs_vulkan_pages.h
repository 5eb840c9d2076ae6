// Local memory as 512 pages of 8 KiB: the page spans of buffers and
// rectangles, and page bitmaps. Page ranges wrap at 512.
#pragma once

#include "gs/gs_types.h"

constexpr u32 GS_PAGES = 512;

struct PageSpan {
  u32 firstPage = 0, pageCount = 0;  // pageCount 512 covers everything
};

// Pixels per page of a format: 64 x 64 for 16-bit, 128 x 64 for T8,
// 128 x 128 for T4, 64 x 32 otherwise.
void pageDimensions(u32 psm, u32& width, u32& height);
// Pages that `rows` rows of a buffer FBW wide cover from its base page.
u32 pagesForBuffer(u32 fbw, u32 rows, u32 psm);
// Pages a rectangle of a buffer (base in 256-byte blocks) may touch; whole
// rows of pages, one more when the base is not page-aligned.
PageSpan computePageSpan(u32 bp, u32 bw, u32 width, u32 height, u32 psm, u32 x, u32 y);
constexpr PageSpan allPages() { return {0, GS_PAGES}; }
// Pages of a whole texture (2^TW x 2^TH texels at TBP0).
PageSpan textureSpan(const GSTex0Record& tex0);
// True when the two wrapping ranges share a page.
bool pageSpansOverlap(const PageSpan& a, const PageSpan& b);
// Marks the pages of a buffer (base page, FBW) that the pixel rectangle
// [x0, x1) x [y0, y1) touches.
void markRectPages(u64 bitmap[8], u32 basePage, u32 fbw, u32 psm, u32 x0, u32 y0, u32 x1, u32 y1);
// Bitmap of 512 pages as 8 words.
void markDirtyPages(u64 bitmap[8], u32 firstPage, u32 count);
bool testDirtyPages(const u64 bitmap[8], u32 firstPage, u32 endPage);
