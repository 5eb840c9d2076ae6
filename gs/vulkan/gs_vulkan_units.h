// Local memory as 65536 units of 64 bytes. A unit is one column of a block
// in every format (8 x 2 pixels of a 32-bit buffer, 16 x 2 of a 16-bit one,
// 16 x 4 for T8, 32 x 4 for T4), so a rectangle covers whole units except
// along its edges. A target tracks the units it owns in its own layout, one
// bit per column cell, which makes marking a drawn rectangle a few word
// operations per cell row.
#pragma once

#include "gs/gs_types.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

constexpr u32 GS_UNITS = 65536, GS_UNITS_PER_PAGE = 128;
constexpr u64 kWholeUnit = ~u64(0);

// A pixel rectangle [x0, x1) x [y0, y1).
struct PixelRect {
  u32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A rectangle the local-memory side reads or writes: base in 256-byte
// blocks, width in 64-pixel units, PSM, position and size in pixels.
struct LocalAccess {
  u32 bp = 0, bw = 1, psm = 0, x = 0, y = 0, width = 0, height = 0;
};

// The texels of a whole texture (2^TW x 2^TH at TBP0).
LocalAccess textureAccess(const GSTex0Record& tex0);

// The rectangles (at most three) pixels [first, end) of a transfer into
// local memory cover.
std::vector<LocalAccess> transferPieces(const GSTransferRegisters& transfer, u32 first, u32 end);
// At most the pixels `bytes` of image data in the PSM complete.
u32 pixelsInBytes(u32 psm, u32 bytes);

// A unit whose bytes in `bytes` local memory keeps across a readback.
struct PreservedUnit {
  u32 unit = 0;
  u64 bytes = 0;
  u8 data[64];
};

// Column size in pixels of a format; 0 x 0 for a PSM without a layout.
void unitCellSize(u32 psm, u32& width, u32& height);
// The bytes of a unit a format's pixels occupy when all of it is covered
// (three of every four for 24-bit, the high byte for T8H and T4HL/HH).
u64 wholeCellBytes(u32 psm);
// The unit a rectangle cell of a buffer lies in: page-relative, by cell
// coordinates inside the page (both below the page's cells).
u32 unitInPage(u32 psm, u32 cellX, u32 cellY);
// The inverse: the cell of a page a unit (0..127) is.
void cellOfUnit(u32 psm, u32 unit, u32& cellX, u32& cellY);

// Calls visit(unit, bytes) for each unit the rectangle touches, with the
// mask of the bytes of it the rectangle covers; false (nothing visited)
// for a PSM without a layout.
template <typename Visit>
bool forEachUnit(u32 psm, u32 bp, u32 bw, u32 x, u32 y, u32 width, u32 height, Visit visit);
u32 unitOfPixel(u32 psm, u32 bp, u32 bw, u32 x, u32 y, u64& bytes);

// The units whose newest bytes a target holds on the GPU, in the target's
// layout (cell column, cell row), less the bytes the local-memory side
// wrote after the target's last draw over them.
class UnitOwnership {
 public:
  // Sized for a target of `width` x `rows` pixels of `psm`; owns nothing.
  void reset(u32 psm, u32 width, u32 rows);
  void clear();
  // Keeps the cells of the first `rows` pixel rows (a grown target).
  void resizeRows(u32 rows);
  bool empty() const { return !any_; }
  // A draw covers the pixel rectangle [x0, x1) x [y0, y1): all its cells are the GPU's again.
  void take(u32 x0, u32 y0, u32 x1, u32 y1);
  bool owns(u32 cellX, u32 cellY) const;
  // The local-memory side wrote `bytes` of the cell; true when that leaves
  // none of its bytes the GPU's (the cell is released).
  bool release(u32 cellX, u32 cellY, u64 bytes);
  // Bytes of an owned cell written from the local-memory side (0: none).
  u64 cpuBytes(u32 cellX, u32 cellY) const;
  u32 columns() const { return columns_; }
  u32 cellRows() const { return rows_; }

 private:
  u32 index(u32 cx, u32 cy) const { return cy * columns_ + cx; }
  u32 columns_ = 0, rows_ = 0, words_ = 0;  // words per cell row
  u32 cellWidth_ = 8, cellHeight_ = 2;
  u64 whole_ = kWholeUnit;
  bool any_ = false;
  std::vector<u64> bits_;
  PixelRect last_;  // cells (not pixels) every one of which is owned whole; empty: none
  std::unordered_map<u32, u64> cpuBytes_;
};

template <typename Visit>
bool forEachUnit(u32 psm, u32 bp, u32 bw, u32 x, u32 y, u32 width, u32 height, Visit visit) {
  u32 cw = 0, ch = 0;
  unitCellSize(psm, cw, ch);
  if (cw == 0) return false;
  const u32 x1 = x + width, y1 = y + height;
  const u64 whole = wholeCellBytes(psm);
  for (u32 cy = y / ch * ch; cy < y1; cy += ch)
    for (u32 cx = x / cw * cw; cx < x1; cx += cw) {
      u64 bytes = 0;
      if (cx >= x && cy >= y && cx + cw <= x1 && cy + ch <= y1) {
        const u32 unit = unitOfPixel(psm, bp, bw, cx, cy, bytes);
        visit(unit, whole);
        continue;
      }
      u32 unit = 0;
      for (u32 py = std::max(cy, y); py < std::min(cy + ch, y1); ++py)
        for (u32 px = std::max(cx, x); px < std::min(cx + cw, x1); ++px) {
          u64 pixel = 0;
          unit = unitOfPixel(psm, bp, bw, px, py, pixel);
          bytes |= pixel;
        }
      visit(unit, bytes);
    }
  return true;
}
