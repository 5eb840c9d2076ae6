/*
 * Maps pixels and column cells of each format onto 64-byte units of local memory, and keeps for a
 * target the cells whose newest bytes are on the GPU. The cell tables are filled once from
 * gsPixelByteAddress and serve unitInPage and cellOfUnit, while unitOfPixel asks the swizzle
 * directly. UnitOwnership needs reset before take can mark anything; release then gathers bytes
 * written from the local-memory side until a cell is given up. The memo last_ ties the two: take
 * skips work by it, so release has to empty it.
 */
#include "gs/vulkan/gs_vulkan_units.h"

#include "gs/gs_local_memory.h"
#include "gs/vulkan/gs_vulkan_pages.h"

#include <array>

namespace {

// At least one: a 4-bit pixel, or one of a code without a layout, touches
// one byte.
u32 pixelBytes(u32 psm) { return static_cast<u32>(std::max(hostBytesPerPixel(psm), 1)); }

// Unit of each cell of a page and the cell of each unit, per format,
// taken from the swizzle itself.
struct CellTables {
  std::array<std::array<u8, GS_UNITS_PER_PAGE>, 64> unitOfCell{}, cellOfUnit{};
  CellTables() {
    for (u32 psm = 0; psm < 64; ++psm) {
      u32 cw = 0, ch = 0, pw = 0, ph = 0;
      unitCellSize(psm, cw, ch);
      // Codes without a layout keep rows of zeros; going on would divide by a zero cell width.
      if (cw == 0) continue;
      pageDimensions(psm, pw, ph);
      const u32 across = pw / cw;
      for (u32 cell = 0; cell < GS_UNITS_PER_PAGE; ++cell) {
        const u32 unit = gsPixelByteAddress(psm, 0, pw / 64, cell % across * cw, cell / across * ch) / 64;
        unitOfCell[psm][cell] = u8(unit);
        cellOfUnit[psm][unit % GS_UNITS_PER_PAGE] = u8(cell);
      }
    }
  }
};

const CellTables& cellTables() {
  static const CellTables tables;
  return tables;
}

}  // namespace

void unitCellSize(u32 psm, u32& width, u32& height) {
  switch (psm & 63) {
    case PSMCT32: case PSMCT24: case PSMZ32: case PSMZ24: case PSMT8H: case PSMT4HL: case PSMT4HH:
      width = 8, height = 2;
      return;
    case PSMCT16: case PSMCT16S: case PSMZ16: case PSMZ16S: width = 16, height = 2; return;
    case PSMT8: width = 16, height = 4; return;
    case PSMT4: width = 32, height = 4; return;
    default: width = height = 0; return;
  }
}

u64 wholeCellBytes(u32 psm) {
  switch (psm & 63) {
    case PSMCT24: case PSMZ24: return 0x7777777777777777ull;
    case PSMT8H: case PSMT4HL: case PSMT4HH: return 0x8888888888888888ull;
    default: return kWholeUnit;
  }
}

u32 unitInPage(u32 psm, u32 cellX, u32 cellY) {
  u32 pw = 0, ph = 0, cw = 0, ch = 0;
  pageDimensions(psm, pw, ph);
  unitCellSize(psm, cw, ch);
  return cellTables().unitOfCell[psm & 63][cellY * (pw / cw) + cellX];
}

void cellOfUnit(u32 psm, u32 unit, u32& cellX, u32& cellY) {
  u32 pw = 0, ph = 0, cw = 0, ch = 0;
  pageDimensions(psm, pw, ph);
  unitCellSize(psm, cw, ch);
  const u32 cell = cellTables().cellOfUnit[psm & 63][unit % GS_UNITS_PER_PAGE];
  cellX = cell % (pw / cw);
  cellY = cell / (pw / cw);
}

u32 unitOfPixel(u32 psm, u32 bp, u32 bw, u32 x, u32 y, u64& bytes) {
  const u32 address = gsPixelByteAddress(psm, bp, bw, x, y);
  const u32 count = pixelBytes(psm);
  // Two bytes at address 70 give unit 1 and mask 3 << 6 = 0xC0. Both 4-bit pixels of a byte yield
  // the same bit.
  bytes = ((count == 4 ? ~u32(0) : (1u << count) - 1) & 0xFull) << (address % 64);
  return address / 64;
}

LocalAccess textureAccess(const GSTex0Record& t) {
  return {t.tbp0, std::max<u32>(t.tbw, 1), t.psm, 0, 0, 1u << std::min<u32>(t.tw, 10), 1u << std::min<u32>(t.th, 10)};
}

u32 pixelsInBytes(u32 psm, u32 bytes) {
  switch (psm & 63) {
    case PSMT4: case PSMT4HL: case PSMT4HH: return bytes * 2;
    case PSMT8: case PSMT8H: return bytes;
    default: return bytes / pixelBytes(psm) + 1;  // one more, completed from a split pixel
  }
}

void UnitOwnership::reset(u32 psm, u32 width, u32 rows) {
  u32 cw = 8, ch = 2;
  unitCellSize(psm, cw, ch);
  // Rounded up: 640 x 448 of PSMCT32 gives 80 columns, 224 cell rows and 2 words a row.
  columns_ = (width + cw - 1) / cw;
  rows_ = (rows + ch - 1) / ch;
  words_ = (columns_ + 63) / 64;
  whole_ = wholeCellBytes(psm);
  bits_.assign(size_t(words_) * rows_, 0);
  cpuBytes_.clear();
  any_ = false;
  last_ = {};
  cellWidth_ = cw, cellHeight_ = ch;
}

void UnitOwnership::clear() {
  last_ = {};
  // With any_ false, bits_ and cpuBytes_ hold nothing. release never lowers any_, so true only
  // means something was taken since the last reset or clear.
  if (!any_) return;
  std::fill(bits_.begin(), bits_.end(), 0);
  cpuBytes_.clear();
  any_ = false;
}

void UnitOwnership::take(u32 x0, u32 y0, u32 x1, u32 y1) {
  if (x1 <= x0 || y1 <= y0 || columns_ == 0) return;
  // Rounds outward, so a partly covered cell is taken whole: x 3 to 20 with 8-pixel cells gives
  // columns 0 to 2.
  const u32 c0 = x0 / cellWidth_, c1 = std::min((x1 + cellWidth_ - 1) / cellWidth_, columns_);
  const u32 r0 = y0 / cellHeight_, r1 = std::min((y1 + cellHeight_ - 1) / cellHeight_, rows_);
  if (c0 >= c1 || r0 >= r1) return;
  // Draws repeat rectangles: one inside the memo, all of whose cells are
  // owned whole, changes nothing.
  const bool memo = last_.x1 > last_.x0;
  if (memo && c0 >= last_.x0 && c1 <= last_.x1 && r0 >= last_.y0 && r1 <= last_.y1) return;
  // The memo only grows: a rectangle that does not contain the old one is marked in bits_ but not
  // remembered.
  if (!memo || (last_.x0 >= c0 && last_.x1 <= c1 && last_.y0 >= r0 && last_.y1 <= r1)) last_ = {c0, r0, c1, r1};
  any_ = true;
  // A count of 64 is a case of its own because shifting a u64 by 64 is undefined.
  const auto bits = [](u32 from, u32 count) { return (count == 64 ? ~u64(0) : (u64(1) << count) - 1) << from; };
  if (c0 / 64 == (c1 - 1) / 64) {  // one word a row, as most draws
    const u64 mask = bits(c0 % 64, c1 - c0);
    for (u32 r = r0; r < r1; ++r) bits_[size_t(r) * words_ + c0 / 64] |= mask;
  } else {
    for (u32 r = r0; r < r1; ++r) {
      u64* row = &bits_[size_t(r) * words_];
      for (u32 c = c0; c < c1;) {
        // Stops at each word's end: columns 60 to 129 go in as 4, 64 and 2 bits.
        const u32 n = std::min(c1 - c, 64 - c % 64);
        row[c / 64] |= bits(c % 64, n);
        c += n;
      }
    }
  }
  if (cpuBytes_.empty()) return;
  // Bytes written earlier in the drawn cells no longer count, so their records go; the key splits
  // back into column and row by columns_.
  for (auto it = cpuBytes_.begin(); it != cpuBytes_.end();) {
    const u32 cx = it->first % columns_, cy = it->first / columns_;
    it = cx >= c0 && cx < c1 && cy >= r0 && cy < r1 ? cpuBytes_.erase(it) : std::next(it);
  }
}

bool UnitOwnership::owns(u32 cx, u32 cy) const {
  if (!any_ || cx >= columns_ || cy >= rows_) return false;
  return (bits_[size_t(cy) * words_ + cx / 64] >> (cx % 64)) & 1;
}

bool UnitOwnership::release(u32 cx, u32 cy, u64 bytes) {
  if (!owns(cx, cy)) return false;
  last_ = {};  // the memo's cells may no longer be owned whole
  u64& written = cpuBytes_[index(cx, cy)];
  // Only bytes the format uses count. For PSMCT24 the fourth byte of each pixel is masked off,
  // else written could never equal whole_.
  written |= bytes & whole_;
  if (written != whole_) return false;
  cpuBytes_.erase(index(cx, cy));
  bits_[size_t(cy) * words_ + cx / 64] &= ~(u64(1) << (cx % 64));
  return true;
}

u64 UnitOwnership::cpuBytes(u32 cx, u32 cy) const {
  if (cpuBytes_.empty()) return 0;
  const auto found = cpuBytes_.find(index(cx, cy));
  return found == cpuBytes_.end() ? 0 : found->second;
}

void UnitOwnership::resizeRows(u32 rows) {
  rows_ = (rows + cellHeight_ - 1) / cellHeight_;
  // Words per row stay the same, so kept rows and the keys of cpuBytes_ remain valid; added rows
  // start unowned.
  bits_.resize(size_t(words_) * rows_, 0);
}
