/*
 * Turns pixel coordinates of each GS format into places in swizzled local memory, and reads and
 * writes pixels there. A table per block arrangement gives the unit offset for a block offset,
 * page row and column; adding the base of the page yields the unit address, which is wrapped only
 * when memory is accessed. The templated accessors and GsAddressWalker do the same sum, so a
 * layout change must reach both. rowOf reads the tables without building them, so the public entry
 * points that lead to it call ensureTables first.
 */
#include "gs/gs_local_memory.h"

#include <atomic>
#include <mutex>

namespace {

// The low six bits of psm select the layout. The formats kept in bits 24-31 use the CT32
// arrangement with a byte bias of 3, since they share words with 24-bit pixels. Being constexpr,
// the result also picks branches inside readT and writeT at compile time.
constexpr GSFormatGeometry geometryFor(u32 psm) {
  switch (psm & 63) {
    case PSMCT32: case PSMCT24: return {GSArrangement::CT32, 64, 32, 8, 8, 64, 6, 32, 0};
    case PSMT8H: case PSMT4HL: case PSMT4HH: return {GSArrangement::CT32, 64, 32, 8, 8, 64, 6, 32, 3};
    case PSMZ32: case PSMZ24: return {GSArrangement::Z32, 64, 32, 8, 8, 64, 6, 32, 0};
    case PSMCT16: return {GSArrangement::CT16, 64, 64, 16, 8, 128, 7, 16, 0};
    case PSMCT16S: return {GSArrangement::CT16S, 64, 64, 16, 8, 128, 7, 16, 0};
    case PSMZ16: return {GSArrangement::Z16, 64, 64, 16, 8, 128, 7, 16, 0};
    case PSMZ16S: return {GSArrangement::Z16S, 64, 64, 16, 8, 128, 7, 16, 0};
    case PSMT8: return {GSArrangement::T8, 128, 64, 16, 16, 256, 8, 8, 0};
    case PSMT4: return {GSArrangement::T4, 128, 128, 32, 16, 512, 9, 4, 0};
    default: return {};
  }
}

struct GeometryTable {
  GSFormatGeometry entries[64];
  constexpr GeometryTable() : entries{} {
    for (u32 i = 0; i < 64; ++i) entries[i] = geometryFor(i);
  }
};
constexpr GeometryTable kGeometry;
#define g_geometry kGeometry.entries

inline u32 bit(u32 n, u32 i) { return (n >> i) & 1; }

// Interleaves the bits of the block column and row, column first. Block (5, 2) gives 1 + 8 + 16 =
// 25.
u32 blockCt32(u32 bx, u32 by) { return bit(bx, 0) | bit(by, 0) << 1 | bit(bx, 1) << 2 | bit(by, 1) << 3 | bit(bx, 2) << 4; }
u32 blockCt16(u32 bx, u32 by) { return bit(by, 0) | bit(bx, 0) << 1 | bit(by, 1) << 2 | bit(bx, 1) << 3 | bit(by, 2) << 4; }
// Same bits as blockCt16 in another order, so the two agree on the first two block rows and then
// part: block (0, 2) is 4 there and 8 here.
u32 blockCt16s(u32 bx, u32 by) { return bit(by, 0) | bit(bx, 0) << 1 | bit(by, 2) << 2 | bit(by, 1) << 3 | bit(bx, 1) << 4; }

// Two pixel rows form a run of 16 words, in which pairs of columns alternate between the rows.
// Pixel (3, 1) gives 2 + 1 + 4 = 7.
u32 offset32(u32 u, u32 v) { return 16 * (v / 2) + 2 * (v % 2) + (u % 2) + 4 * (u / 2); }
u32 offset16(u32 u, u32 v) { return 32 * (v / 2) + 4 * (v % 2) + u / 8 + 2 * (u % 2) + 8 * ((u / 2) % 4); }
// Exchanges neighbouring groups of four columns in half of the rows: rows 2 and 3 of even four-row
// strips, rows 0 and 1 of odd ones. So column 0 becomes 4 in row 2 and again in row 4.
u32 swapT(u32 u, u32 v) {
  const u32 k = v / 4, r = v % 4;
  return ((k % 2) != (r / 2)) ? (u ^ 4) : u;
}
// Pixel (0, 2) is swapped to w = 4, which gives 1 + 16 * 2 = 33.
u32 offset8(u32 u, u32 v) {
  const u32 k = v / 4, r = v % 4, w = swapT(u, v);
  return 64 * k + 8 * (r % 2) + r / 2 + 4 * (w % 2) + 16 * ((w / 2) % 4) + 2 * (w / 8);
}
// Counts in nibbles: pixel (0, 2) has w = 4 and gives 1 + 32 * 2 = 65, the high nibble of byte 32.
u32 offset4(u32 u, u32 v) {
  const u32 k = v / 4, r = v % 4, w = swapT(u, v);
  return 128 * k + 16 * (r % 2) + r / 2 + 8 * (w % 2) + 32 * ((w / 2) % 4) + 2 * ((w / 8) % 4);
}

struct TableDef {
  u32 pw, ph, bw, bh, units;
  u32 (*block)(u32, u32);
  u32 xorMask;
  u32 (*offset)(u32, u32);
};

constexpr u32 kArrangements = 8;
// Indexed by the value of GSArrangement, so the order here and in kTableData must follow that
// enum; None lies past the end. An xorMask of 24 flips the two top bits of the block number, which
// puts the first Z32 block at 24.
const TableDef kTables[kArrangements] = {
    {64, 32, 8, 8, 64, blockCt32, 0, offset32},      // CT32
    {64, 32, 8, 8, 64, blockCt32, 24, offset32},     // Z32
    {64, 64, 16, 8, 128, blockCt16, 0, offset16},    // CT16
    {64, 64, 16, 8, 128, blockCt16s, 0, offset16},   // CT16S
    {64, 64, 16, 8, 128, blockCt16, 24, offset16},   // Z16
    {64, 64, 16, 8, 128, blockCt16s, 24, offset16},  // Z16S
    {128, 64, 16, 16, 256, blockCt32, 0, offset8},   // T8
    {128, 128, 32, 16, 512, blockCt16, 0, offset4},  // T4
};

// Global: the swizzle tables and their lookup, built once per process
// (std::call_once) and read-only afterwards, so every backend and
// rasterizer worker reads them without locks.
u16 g_ct32[32 * 32 * 64];
u16 g_z32[32 * 32 * 64];
u16 g_ct16[32 * 64 * 64];
u16 g_ct16s[32 * 64 * 64];
u16 g_z16[32 * 64 * 64];
u16 g_z16s[32 * 64 * 64];
u16 g_t8[32 * 64 * 128];
u16 g_t4[32 * 128 * 128];
u16* const kTableData[kArrangements] = {g_ct32, g_z32, g_ct16, g_ct16s, g_z16, g_z16s, g_t8, g_t4};

std::once_flag g_tablesOnce;
// Separate from g_tablesOnce because buildLookupNow calls ensureTables, and entering the same once
// flag from inside its own call would deadlock.
std::once_flag g_lookupOnce;
GsSwizzleLookup g_lookup;

void buildTablesNow() {
  for (u32 a = 0; a < kArrangements; ++a) {
    const TableDef& d = kTables[a];
    u16* out = kTableData[a];
    for (u32 o = 0; o < 32; ++o)
      for (u32 py = 0; py < d.ph; ++py)
        for (u32 px = 0; px < d.pw; ++px) {
          const u32 b = d.block(px / d.bw, py / d.bh) ^ d.xorMask;
          // b + o is not wrapped at 32, so an entry may reach into the following page, as it must
          // when bp is not page aligned. The largest entry, 512 * (31 + 31) + 511 = 32255, still
          // fits 16 bits.
          out[(o * d.ph + py) * d.pw + px] = u16(d.units * (b + o) + d.offset(px % d.bw, py % d.bh));
        }
  }
}

// The flag spares the per-row callers the once-call's library call.
std::atomic<bool> g_tablesBuilt{false};
// The release store pairs with the acquire load, so a thread that sees true also sees the filled
// tables.
void ensureTables() {
  if (g_tablesBuilt.load(std::memory_order_acquire)) return;
  std::call_once(g_tablesOnce, buildTablesNow);
  g_tablesBuilt.store(true, std::memory_order_release);
}

// Masking o lets callers pass a whole bp. The row must already be below the page height and the
// arrangement must not be None.
inline const u16* rowOf(GSArrangement a, u32 o, u32 row) {
  const TableDef& d = kTables[u32(a)];
  return kTableData[u32(a)] + ((o & 31) * d.ph + row) * d.pw;
}

// Unit address before wrapping.
template <u32 PSM>
inline u64 unitAddress(u32 bp, u32 bw, u32 x, u32 y) {
  constexpr GSFormatGeometry g = geometryFor(PSM);
  // bw counts 64 pixels, but 8-bit and 4-bit pages are 128 wide, so the stride in pages is half;
  // bw 1 gives 0 and all page rows then overlap.
  const u32 stride = g.bitsPerUnit <= 8 ? bw / 2 : bw;
  const u64 page = u64(bp >> 5) + x / g.pageWidth + u64(stride) * (y / g.pageHeight);
  // A page is 32 blocks, hence the extra shift of 5. For PSMCT32 with bp 0, page 1 starts at word
  // 2048, byte 8192.
  return (page << (g.unitShift + 5)) + rowOf(g.arrangement, bp, y % g.pageHeight)[x % g.pageWidth];
}

template <u32 PSM>
u32 readT(const u8* m, u32 bp, u32 bw, u32 x, u32 y) {
  constexpr GSFormatGeometry g = geometryFor(PSM);
  const u64 ua = unitAddress<PSM>(bp, bw, x, y);
  if constexpr (g.bitsPerUnit == 32) {
    const u32 w = gsLoad32(m, u32(ua));
    if constexpr (PSM == PSMCT24 || PSM == PSMZ24) return w & 0xFFFFFF;
    if constexpr (PSM == PSMT8H) return w >> 24;
    if constexpr (PSM == PSMT4HL) return (w >> 24) & 0xF;
    if constexpr (PSM == PSMT4HH) return w >> 28;
    return w;
  } else if constexpr (g.bitsPerUnit == 16) {
    u16 h;
    std::memcpy(&h, m + ((ua << 1) & (GS_LOCAL_MEMORY_BYTES - 1)), 2);
    return h;
  } else if constexpr (g.bitsPerUnit == 8) {
    return m[ua & (GS_LOCAL_MEMORY_BYTES - 1)];
  } else {
    const u8 b = m[(ua >> 1) & (GS_LOCAL_MEMORY_BYTES - 1)];
    return (ua & 1) ? (b >> 4) : (b & 0xF);
  }
}

// Formats narrower than their unit read it, replace their own bits and store it back, so pixels of
// another format in the same word survive: writing 0xFF123456 as PSMCT24 over 0xAB000000 leaves
// 0xAB123456.
template <u32 PSM>
void writeT(u8* m, u32 bp, u32 bw, u32 x, u32 y, u32 value) {
  constexpr GSFormatGeometry g = geometryFor(PSM);
  const u64 ua = unitAddress<PSM>(bp, bw, x, y);
  if constexpr (g.bitsPerUnit == 32) {
    if constexpr (PSM == PSMCT32 || PSM == PSMZ32) {
      gsStore32(m, u32(ua), value);
    } else {
      u32 keep, put;
      if constexpr (PSM == PSMCT24 || PSM == PSMZ24) { keep = 0xFF000000u; put = value & 0xFFFFFF; }
      else if constexpr (PSM == PSMT8H) { keep = 0x00FFFFFFu; put = (value & 0xFF) << 24; }
      else if constexpr (PSM == PSMT4HL) { keep = 0xF0FFFFFFu; put = (value & 0xF) << 24; }
      else { keep = 0x0FFFFFFFu; put = (value & 0xF) << 28; }
      gsStore32(m, u32(ua), (gsLoad32(m, u32(ua)) & keep) | put);
    }
  } else if constexpr (g.bitsPerUnit == 16) {
    const u16 h = u16(value);
    std::memcpy(m + ((ua << 1) & (GS_LOCAL_MEMORY_BYTES - 1)), &h, 2);
  } else if constexpr (g.bitsPerUnit == 8) {
    m[ua & (GS_LOCAL_MEMORY_BYTES - 1)] = u8(value);
  } else {
    u8& b = m[(ua >> 1) & (GS_LOCAL_MEMORY_BYTES - 1)];
    b = (ua & 1) ? u8((b & 0x0F) | ((value & 0xF) << 4)) : u8((b & 0xF0) | (value & 0xF));
  }
}

u32 readNone(const u8*, u32, u32, u32, u32) { return 0; }
void writeNone(u8*, u32, u32, u32, u32, u32) {}

struct PixelTables {
  GSPixelReader readers[64];
  GSPixelWriter writers[64];
  PixelTables() {
    // Fills all codes first, so a lookup never yields a null pointer.
    for (u32 i = 0; i < 64; ++i) { readers[i] = readNone; writers[i] = writeNone; }
#define GS_PIXEL_ENTRY(P) readers[P] = readT<P>; writers[P] = writeT<P>;
    GS_PIXEL_ENTRY(PSMCT32) GS_PIXEL_ENTRY(PSMCT24) GS_PIXEL_ENTRY(PSMCT16) GS_PIXEL_ENTRY(PSMCT16S)
    GS_PIXEL_ENTRY(PSMT8) GS_PIXEL_ENTRY(PSMT4) GS_PIXEL_ENTRY(PSMT8H) GS_PIXEL_ENTRY(PSMT4HL)
    GS_PIXEL_ENTRY(PSMT4HH) GS_PIXEL_ENTRY(PSMZ32) GS_PIXEL_ENTRY(PSMZ24) GS_PIXEL_ENTRY(PSMZ16)
    GS_PIXEL_ENTRY(PSMZ16S)
#undef GS_PIXEL_ENTRY
  }
};
// Global: constant per-PSM pixel readers and writers.
const PixelTables g_pixelTables;

void buildLookupNow() {
  ensureTables();
  for (u32 o = 0; o < 32; ++o) {
    for (u32 y = 0; y < 64; ++y) {
      const u16* row = rowOf(GSArrangement::T8, o, y);
      g_lookup.t8Rows[o][y] = row;
      u32 m4 = 0;
      for (u32 g = 0; g < 32; ++g) {
        const u32 b = 4 * g;
        // Bit g is set when the four columns from 4 * g lie in consecutive bytes. Row 0 at offset
        // 0 starts 0, 4, 16, 20, so its bit 0 stays clear. m8 then needs two such runs that also
        // join.
        if (row[b + 1] == row[b] + 1 && row[b + 2] == row[b] + 2 && row[b + 3] == row[b] + 3) m4 |= 1u << g;
      }
      u16 m8 = 0;
      for (u32 g = 0; g < 16; ++g)
        if (((m4 >> (2 * g)) & 3) == 3 && row[8 * g + 4] == row[8 * g] + 4) m8 |= u16(1u << g);
      g_lookup.t8Run4Mask[o][y] = m4;
      g_lookup.t8Run8Mask[o][y] = m8;
    }
  }
  // These rows are for block offset 0; for another offset o the entries are larger by 64 * o.
  for (u32 y = 0; y < 32; ++y) {
    g_lookup.ct32Rows[y] = rowOf(GSArrangement::CT32, 0, y);
    g_lookup.z32Rows[y] = rowOf(GSArrangement::Z32, 0, y);
  }
}

}  // namespace

const GSFormatGeometry& gsFormatGeometry(u32 psm) { return g_geometry[psm & 63]; }
bool gsPsmSupported(u32 psm) { return g_geometry[psm & 63].arrangement != GSArrangement::None; }

void buildSwizzleTables() { ensureTables(); }

const u16* gsSwizzleRow(GSArrangement arrangement, u32 blockOffset, u32 row) {
  ensureTables();
  return rowOf(arrangement, blockOffset, row % kTables[u32(arrangement)].ph);
}
// Rows 0..31 are the whole 32-row page of both layouts.
const u16* gsSwizzleRowCt32(u32 bp, u32 y) {
  ensureTables();
  return rowOf(GSArrangement::CT32, bp, y & 31);
}
const u16* gsSwizzleRowZ32(u32 bp, u32 y) {
  ensureTables();
  return rowOf(GSArrangement::Z32, bp, y & 31);
}

const GsSwizzleLookup& gsSwizzleTables() {
  std::call_once(g_lookupOnce, buildLookupNow);
  return g_lookup;
}

// A PSM without a layout leaves row null and width 0, which callers test before using the walker.
// The base includes the page of the given x, so stepping past that page's edge needs a new walker.
GsAddressWalker::GsAddressWalker(u32 psm, u32 bp, u32 bw, u32 x, u32 y) {
  const GSFormatGeometry& g = g_geometry[psm & 63];
  if (g.arrangement == GSArrangement::None) return;
  ensureTables();
  const u32 stride = g.bitsPerUnit <= 8 ? bw / 2 : bw;
  const u64 page = u64(bp >> 5) + x / g.pageWidth + u64(stride) * (y / g.pageHeight);
  base = page << (g.unitShift + 5);
  row = rowOf(g.arrangement, bp, y % g.pageHeight);
  width = g.pageWidth;
  unitShift = g.unitShift;
}

u32 gsPixelBlock(u32 psm, u32 bp, u32 bw, u32 x, u32 y) {
  return GsAddressWalker(psm, bp, bw ? bw : 1, x, y).block(x);
}

// The byte bias moves the address to the top byte: PSMT8H pixel (1, 0) is word 1, byte 4 + 3 = 7.
// Only PSMT4 reports a nibble of 1; PSMT4HL and PSMT4HH report 0. Without a layout it returns 0
// and leaves *nibble untouched.
u32 gsPixelByteAddress(u32 psm, u32 bp, u32 bw, u32 x, u32 y, u32* nibble) {
  const GSFormatGeometry& g = g_geometry[psm & 63];
  GsAddressWalker w(psm, bp, bw, x, y);
  if (!w.row) return 0;
  const u64 ua = w.base + w.row[x % w.width];
  u64 byte;
  switch (g.bitsPerUnit) {
    case 32: byte = (ua << 2) + g.byteBias; break;
    case 16: byte = ua << 1; break;
    case 8: byte = ua; break;
    default: byte = ua >> 1; break;
  }
  if (nibble) *nibble = g.bitsPerUnit == 4 ? u32(ua & 1) : 0;
  return u32(byte & (GS_LOCAL_MEMORY_BYTES - 1));
}

// The accessors do not build the tables themselves, so this must happen before the pointer is
// handed out.
GSPixelReader gsPixelReader(u32 psm) {
  ensureTables();
  return g_pixelTables.readers[psm & 63];
}
GSPixelWriter gsPixelWriter(u32 psm) {
  ensureTables();
  return g_pixelTables.writers[psm & 63];
}

u32 readSwizzledPixel(const u8* memory, u32 psm, u32 bp, u32 bw, u32 x, u32 y) {
  ensureTables();
  switch (psm & 63) {
    case PSMCT32: return readT<PSMCT32>(memory, bp, bw, x, y);
    case PSMCT24: return readT<PSMCT24>(memory, bp, bw, x, y);
    case PSMCT16: return readT<PSMCT16>(memory, bp, bw, x, y);
    case PSMCT16S: return readT<PSMCT16S>(memory, bp, bw, x, y);
    case PSMT8: return readT<PSMT8>(memory, bp, bw, x, y);
    case PSMT4: return readT<PSMT4>(memory, bp, bw, x, y);
    case PSMT8H: return readT<PSMT8H>(memory, bp, bw, x, y);
    case PSMT4HL: return readT<PSMT4HL>(memory, bp, bw, x, y);
    case PSMT4HH: return readT<PSMT4HH>(memory, bp, bw, x, y);
    case PSMZ32: return readT<PSMZ32>(memory, bp, bw, x, y);
    case PSMZ24: return readT<PSMZ24>(memory, bp, bw, x, y);
    case PSMZ16: return readT<PSMZ16>(memory, bp, bw, x, y);
    case PSMZ16S: return readT<PSMZ16S>(memory, bp, bw, x, y);
    default: return 0;
  }
}

// Keeps a copy of one aligned 8 KiB window, tagged by its start address. The tag names neither the
// memory nor its age, so after a write, or with another memory, the owner must reset it to see new
// data. The initial tag is not 8 KiB aligned and so never matches.
u32 readPixelCached(PixelWindowCache* window, const u8* memory, u32 psm, u32 bp, u32 bw, u32 x, u32 y) {
  if (!window) return readSwizzledPixel(memory, psm, bp, bw, x, y);
  const GSFormatGeometry& g = g_geometry[psm & 63];
  if (g.arrangement == GSArrangement::None) return 0;
  u32 nibble = 0;
  const u32 a = gsPixelByteAddress(psm, bp, bw, x, y, &nibble);
  const u32 tag = a & ~8191u;
  if (window->tag != tag) {
    std::memcpy(window->data, memory + tag, 8192);
    window->tag = tag;
  }
  // Address 8199 has tag 8192 and offset 7. Multi-byte loads stay inside the window because their
  // addresses are aligned to their size.
  const u8* p = window->data + (a & 8191);
  switch (g.bitsPerUnit) {
    case 32: {
      if (g.byteBias) {
        const u8 b = *p;
        if ((psm & 63) == PSMT8H) return b;
        return (psm & 63) == PSMT4HL ? (b & 0xF) : (b >> 4);
      }
      u32 w;
      std::memcpy(&w, p, 4);
      return ((psm & 63) == PSMCT24 || (psm & 63) == PSMZ24) ? (w & 0xFFFFFF) : w;
    }
    case 16: {
      u16 h;
      std::memcpy(&h, p, 2);
      return h;
    }
    case 8: return *p;
    default: return nibble ? (*p >> 4) : (*p & 0xF);
  }
}
