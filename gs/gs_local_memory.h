// GS local memory layout: 4 MiB in 256-byte blocks and 8 KiB pages, with the
// per-format swizzles. Every access wraps around local memory. The tables
// are built once per process and read-only afterwards, so the rasterizer
// workers share them without locks.
#pragma once

#include "gs/gs_types.h"

#include <cstring>

constexpr u32 GS_LOCAL_MEMORY_BYTES = 0x400000;
constexpr u32 GS_LOCAL_MEMORY_WORDS = GS_LOCAL_MEMORY_BYTES / 4;
constexpr u32 GS_BLOCK_COUNT = 16384;
constexpr u32 GS_PAGE_COUNT = 512;

// Block arrangements; each has its own swizzle table.
enum class GSArrangement : u8 { CT32, Z32, CT16, CT16S, Z16, Z16S, T8, T4, None };

struct GSFormatGeometry {
  GSArrangement arrangement = GSArrangement::None;
  u32 pageWidth = 0, pageHeight = 0;
  u32 blockWidth = 0, blockHeight = 0;
  u32 unitsPerBlock = 0;  // 64 words, 128 halfwords, 256 bytes, 512 nibbles
  u32 unitShift = 0;      // log2 of units per block
  u32 bitsPerUnit = 0;    // 32, 16, 8, 4
  u32 byteBias = 0;       // 3 for the formats that live in bits 24-31
};

// Geometry of a PSM; arrangement None for codes without a layout.
const GSFormatGeometry& gsFormatGeometry(u32 psm);
bool gsPsmSupported(u32 psm);

// Entry = U * (block + bp mod 32) + unit offset, from the start of the page.
void buildSwizzleTables();
// Table row for block offset o and a row inside the page.
const u16* gsSwizzleRow(GSArrangement arrangement, u32 blockOffset, u32 row);
const u16* gsSwizzleRowCt32(u32 bp, u32 y);
const u16* gsSwizzleRowZ32(u32 bp, u32 y);

struct GsSwizzleLookup {
  u32 t8Run4Mask[32][64];
  u16 t8Run8Mask[32][64];
  const u16* t8Rows[32][64];
  const u16* ct32Rows[32];
  const u16* z32Rows[32];
};
const GsSwizzleLookup& gsSwizzleTables();

// Unit address of (x, y) = base + row[x mod width]; the caller wraps it.
struct GsAddressWalker {
  u64 base = 0;
  const u16* row = nullptr;
  u32 width = 0;
  u32 unitShift = 0;
  GsAddressWalker(u32 psm, u32 bp, u32 bw, u32 x, u32 y);
  // The 256-byte block of column x of the walked row; page widths are
  // powers of two, so the column wraps by mask.
  u32 block(u32 x) const { return u32(((base + row[x & (width - 1)]) >> unitShift) % GS_BLOCK_COUNT); }
};

// The 256-byte block (below GS_BLOCK_COUNT) holding a pixel; bw 0 counts
// as 1. Only for PSMs with a layout.
u32 gsPixelBlock(u32 psm, u32 bp, u32 bw, u32 x, u32 y);

// Host bytes per pixel; 0 for 4-bit formats, -1 for codes without a layout.
inline int hostBytesPerPixel(u32 psm) {
  switch (psm & 63) {
    case PSMCT32: case PSMZ32: return 4;
    case PSMCT24: case PSMZ24: return 3;
    case PSMCT16: case PSMCT16S: case PSMZ16: case PSMZ16S: return 2;
    case PSMT8: case PSMT8H: return 1;
    case PSMT4: case PSMT4HL: case PSMT4HH: return 0;
    default: return -1;
  }
}

// Byte address (wrapped to 4 MiB) of a pixel; for PSMT4 the byte holding the
// nibble (nibble index returned in *nibble when given).
u32 gsPixelByteAddress(u32 psm, u32 bp, u32 bw, u32 x, u32 y, u32* nibble = nullptr);

using GSPixelReader = u32 (*)(const u8* memory, u32 bp, u32 bw, u32 x, u32 y);
using GSPixelWriter = void (*)(u8* memory, u32 bp, u32 bw, u32 x, u32 y, u32 value);

// Per-PSM reader and writer; unsupported codes read 0 and write nothing.
GSPixelReader gsPixelReader(u32 psm);
GSPixelWriter gsPixelWriter(u32 psm);

u32 readSwizzledPixel(const u8* memory, u32 psm, u32 bp, u32 bw, u32 x, u32 y);

struct PixelWindowCache {
  alignas(64) u8 data[8192];
  u32 tag = 0xFFFFFFFFu;
};

u32 readPixelCached(PixelWindowCache* window, const u8* memory, u32 psm, u32 bp, u32 bw, u32 x, u32 y);

// Sets bit i of a page or block bitmap.
inline void gsSetBit(u64* bits, u32 i) { bits[i >> 6] |= u64(1) << (i & 63); }

// Word access; the index wraps around local memory.
inline u32 gsLoad32(const u8* memory, u32 wordIndex) {
  u32 v;
  std::memcpy(&v, memory + (u64(wordIndex & (GS_LOCAL_MEMORY_WORDS - 1)) << 2), 4);
  return v;
}
inline void gsStore32(u8* memory, u32 wordIndex, u32 v) {
  std::memcpy(memory + (u64(wordIndex & (GS_LOCAL_MEMORY_WORDS - 1)) << 2), &v, 4);
}

// CT32/Z32 word of column x in a row whose first page is `page`, with the
// row's swizzle entries `row` (gsSwizzleRowCt32 or gsSwizzleRowZ32).
inline u32 gsCt32WordIndex(const u16* row, u32 page, s32 x) {
  return ((u32(x & ~63) + page * 64) * 32 + row[x & 63]) & (GS_LOCAL_MEMORY_WORDS - 1);
}
