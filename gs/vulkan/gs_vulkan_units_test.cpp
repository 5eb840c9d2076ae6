/*
 * Checks the unit mapping and the ownership rules against results built one pixel at a time.
 * bytesByPixel gathers the masks of unitOfPixel and serves as the reference for forEachUnit and
 * for the column sizes. The ownership test is one sequence on a single object, so its steps depend
 * on their order.
 */
#include "gs/vulkan/gs_vulkan_units.h"

#include "gs/gs_local_memory.h"

#include <gtest/gtest.h>

#include <map>

namespace {

constexpr u32 kLaidOut[] = {PSMCT32, PSMCT24, PSMCT16, PSMCT16S, PSMT8,  PSMT4,   PSMT8H,
                            PSMT4HL, PSMT4HH, PSMZ32,  PSMZ24,   PSMZ16, PSMZ16S};

// The bytes each pixel of the rectangle occupies, unit by unit, from the swizzle alone.
std::map<u32, u64> bytesByPixel(u32 psm, u32 bp, u32 bw, u32 x, u32 y, u32 w, u32 h) {
  std::map<u32, u64> out;
  for (u32 py = y; py < y + h; ++py)
    for (u32 px = x; px < x + w; ++px) {
      u64 bytes = 0;
      const u32 unit = unitOfPixel(psm, bp, bw, px, py, bytes);
      out[unit] |= bytes;
    }
  return out;
}

TEST(VulkanUnits, RectanglesVisitEachUnitOnceWithTheBytesTheirPixelsHold) {
  // The cases mix whole cells, edges that cut through cells, and a base inside a page (block 228).
  // The last starts at the final 8 KiB page, block 16352.
  struct Case {
    u32 bp, bw, x, y, w, h;
  } cases[] = {{0, 1, 0, 0, 8, 2},      {0, 10, 3, 1, 5, 3},   {32 * 7 + 4, 2, 17, 9, 40, 23},
               {0, 4, 120, 60, 16, 8},  {0, 1, 0, 0, 64, 64},  {511 * 32, 1, 0, 0, 64, 40}};
  for (u32 psm : kLaidOut)
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "psm " << psm << " at " << c.x << "," << c.y << " " << c.w << "x" << c.h);
      std::map<u32, u64> visited;
      ASSERT_TRUE(forEachUnit(psm, c.bp, c.bw, c.x, c.y, c.w, c.h, [&](u32 unit, u64 bytes) {
        // Has to be checked before the store below, which would overwrite the first mask and hide
        // a second visit.
        EXPECT_EQ(visited.count(unit), 0u);
        visited[unit] = bytes;
      }));
      EXPECT_EQ(visited, bytesByPixel(psm, c.bp, c.bw, c.x, c.y, c.w, c.h));
    }
  EXPECT_FALSE(forEachUnit(0x3F, 0, 1, 0, 0, 8, 8, [](u32, u64) { ADD_FAILURE(); }));
}

TEST(VulkanUnits, AWholeColumnIsOneUnitAndCellsMapOntoUnitsOneToOne) {
  struct Case {
    u32 psm, cellWidth, cellHeight;
    u64 bytes;
  } cases[] = {{PSMCT32, 8, 2, kWholeUnit},          {PSMCT24, 8, 2, 0x7777777777777777ull},
               {PSMCT16, 16, 2, kWholeUnit},         {PSMT8, 16, 4, kWholeUnit},
               {PSMT4, 32, 4, kWholeUnit},           {PSMT8H, 8, 2, 0x8888888888888888ull},
               {PSMZ16S, 16, 2, kWholeUnit}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.psm);
    u32 w = 0, h = 0;
    unitCellSize(c.psm, w, h);
    EXPECT_EQ(w, c.cellWidth);
    EXPECT_EQ(h, c.cellHeight);
    // Takes the cell at column 1, row 1 rather than the origin, so both cell sizes affect which
    // pixels are read.
    const auto units = bytesByPixel(c.psm, 0, 1, w, h, w, h);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units.begin()->second, c.bytes);
  }
  for (u32 psm : kLaidOut) {
    SCOPED_TRACE(psm);
    bool seen[GS_UNITS_PER_PAGE] = {};
    u32 w = 0, h = 0;
    unitCellSize(psm, w, h);
    const u32 across = gsFormatGeometry(psm).pageWidth / w;
    for (u32 cell = 0; cell < GS_UNITS_PER_PAGE; ++cell) {
      const u32 unit = unitInPage(psm, cell % across, cell / across);
      ASSERT_LT(unit, GS_UNITS_PER_PAGE);
      // 128 cells, each with a unit below 128 and none seen twice, make the mapping one to one.
      EXPECT_FALSE(seen[unit]);
      seen[unit] = true;
      u32 cx = 0, cy = 0;
      cellOfUnit(psm, unit, cx, cy);
      EXPECT_EQ(cy * across + cx, cell);
    }
  }
}

TEST(VulkanUnits, LocalWritesReleaseAUnitOnlyOnceEveryByteIsTheirs) {
  UnitOwnership units;
  units.reset(PSMCT32, 640, 448);
  EXPECT_TRUE(units.empty());
  units.take(3, 1, 20, 6);  // cells 0..2 x 0..2
  EXPECT_TRUE(units.owns(0, 0));
  EXPECT_TRUE(units.owns(2, 2));
  EXPECT_FALSE(units.owns(3, 0));
  EXPECT_FALSE(units.owns(0, 3));
  // 16 pixel writes release a line: each writes 4 of its 64 bytes.
  for (u32 i = 0; i < 16; ++i) {
    u64 bytes = 0;
    // i walks the 8 x 2 cell row by row: i = 9 is pixel (1, 1). Only the sixteenth write completes
    // the mask.
    unitOfPixel(PSMCT32, 0, 10, i % 8, i / 8, bytes);
    EXPECT_EQ(units.release(0, 0, bytes), i == 15) << i;
    EXPECT_EQ(units.owns(0, 0), i < 15);
  }
  EXPECT_EQ(units.cpuBytes(0, 0), 0u);
  // The first take left a memo covering this cell. Had release not emptied it, this call would
  // return early and the cell would stay unowned.
  units.take(0, 0, 8, 2);  // inside the first rectangle: drawn again all the same
  EXPECT_TRUE(units.owns(0, 0));
  EXPECT_TRUE(units.owns(1, 0));
  // 0xF0 is bytes 4 to 7, one 32-bit pixel, so the cell stays owned with those bytes recorded.
  EXPECT_FALSE(units.release(1, 0, 0xF0));
  EXPECT_EQ(units.cpuBytes(1, 0), 0xF0u);
  units.take(8, 0, 16, 2);  // drawn again: all of it is the GPU's
  EXPECT_EQ(units.cpuBytes(1, 0), 0u);
  EXPECT_FALSE(units.release(5, 5, kWholeUnit));  // not owned
  units.resizeRows(1024);
  EXPECT_TRUE(units.owns(2, 2));
  // Pixel row 1000 is cell row 500, which exists only after the resize: 448 rows gave 224 cell
  // rows, 1024 give 512.
  units.take(0, 1000, 8, 1002);
  EXPECT_TRUE(units.owns(0, 500));
  units.clear();
  EXPECT_TRUE(units.empty());
  EXPECT_FALSE(units.owns(2, 2));
}

}  // namespace
