/*
 * Checks the page arithmetic on plain numbers, without a Vulkan device: bitmaps, buffer and
 * rectangle spans, and overlap. Ranges that run past page 511 and empty input get cases of their
 * own.
 */
#include "gs/vulkan/gs_vulkan_pages.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(VulkanPages, BitmapsWrapAtTheEndOfLocalMemory) {
  u64 bits[8] = {};
  markDirtyPages(bits, 500, 20);  // 500..511 and 0..7
  EXPECT_EQ(bits[0], 0xFFull);
  EXPECT_EQ(bits[7], 0xFFF0000000000000ull);
  for (u32 w = 1; w < 7; ++w) EXPECT_EQ(bits[w], 0u);
  EXPECT_TRUE(testDirtyPages(bits, 7, 8));
  // The end page is exclusive, so 8 to 499 is exactly the gap between the two marked parts.
  EXPECT_FALSE(testDirtyPages(bits, 8, 500));
  EXPECT_TRUE(testDirtyPages(bits, 510, 515));
  EXPECT_FALSE(testDirtyPages(bits, 5, 5));
  u64 none[8] = {};
  markDirtyPages(none, 3, 0);
  EXPECT_FALSE(testDirtyPages(none, 0, 512));
  markDirtyPages(none, 3, 600);
  for (u64 w : none) EXPECT_EQ(w, ~u64(0));
}

TEST(VulkanPages, BufferAndRectangleSpans) {
  struct Case {
    u32 psm, fbw, rows, pages;
  };
  // For the first case, 10 units of 64 pixels are 10 pages across and 448 / 32 is 14 rows, hence
  // 140. The last would be 16 * 128 = 2048 pages and is capped at 512.
  const Case buffers[] = {{PSMCT32, 10, 448, 140}, {PSMCT32, 10, 512, 160}, {PSMCT16, 10, 448, 70},
                          {PSMZ16, 4, 256, 16},    {PSMT8, 4, 64, 2},       {PSMT4, 4, 128, 2},
                          {PSMCT32, 0, 1, 1},      {PSMCT32, 16, 4096, 512}};
  for (const Case& c : buffers) EXPECT_EQ(pagesForBuffer(c.fbw, c.rows, c.psm), c.pages) << c.psm << " " << c.fbw;
  const PageSpan pixel = computePageSpan(64 * 32, 4, 1, 1, PSMZ32, 200, 40);
  EXPECT_EQ(pixel.firstPage, 68u);  // page row 1 of a 4-page-wide buffer at page 64
  // One pixel still spans the whole page row, since x does not narrow the result.
  EXPECT_EQ(pixel.pageCount, 4u);
  const PageSpan unaligned = computePageSpan(511 * 32 + 5, 1, 64, 64, PSMCT32, 0, 0);
  EXPECT_EQ(unaligned.firstPage, 511u);
  // Two page rows of one page each, plus one because the base lies 5 blocks into page 511; the
  // span wraps to pages 0 and 1.
  EXPECT_EQ(unaligned.pageCount, 3u);
  EXPECT_EQ(computePageSpan(0, 1, 0, 8, PSMCT32, 0, 0).pageCount, 0u);
}

TEST(VulkanPages, RectanglesMarkThePagesTheyTouch) {
  struct Case {
    u32 base, fbw, psm, x0, y0, x1, y1;
    std::vector<u32> pages;
  };
  // The second rectangle crosses a page border by one pixel in both directions and so touches four
  // pages. The last has x0 equal to x1 and marks nothing.
  const Case cases[] = {{0, 10, PSMCT32, 0, 0, 64, 32, {0}},
                        {0, 10, PSMCT32, 63, 31, 65, 33, {0, 1, 10, 11}},
                        {0, 10, PSMCT16, 100, 70, 101, 71, {11}},  // 64 x 64 pages
                        {510, 4, PSMCT32, 0, 0, 256, 1, {510, 511, 0, 1}},
                        {7, 4, PSMCT32, 10, 10, 10, 20, {}}};
  for (const Case& c : cases) {
    u64 bits[8] = {};
    markRectPages(bits, c.base, c.fbw, c.psm, c.x0, c.y0, c.x1, c.y1);
    u64 expected[8] = {};
    for (u32 page : c.pages) expected[page / 64] |= u64(1) << (page % 64);
    for (u32 w = 0; w < 8; ++w) EXPECT_EQ(bits[w], expected[w]) << "word " << w << " of " << c.x0 << "," << c.y0;
  }
}

TEST(VulkanPages, WrappingRangesOverlap) {
  struct Case {
    PageSpan a, b;
    bool overlap;
  };
  // An empty range overlaps nothing, not even a range of all 512 pages, so the test for zero must
  // precede the test for full coverage.
  const Case cases[] = {{{0, 10}, {9, 1}, true},     {{0, 10}, {10, 5}, false}, {{500, 20}, {3, 1}, true},
                        {{500, 20}, {8, 4}, false},  {{3, 1}, {500, 20}, true}, {{5, 0}, {0, 512}, false},
                        {{100, 1}, {0, 512}, true}};
  for (const Case& c : cases)
    EXPECT_EQ(pageSpansOverlap(c.a, c.b), c.overlap) << c.a.firstPage << "+" << c.a.pageCount << " " << c.b.firstPage
                                                     << "+" << c.b.pageCount;
}

}  // namespace
