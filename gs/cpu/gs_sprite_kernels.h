// The eight-wide sprite kernels' records and entry points (compiled with
// AVX2 in gs_sprite_avx2.cpp), and the whole-page fill the clears share.
#pragma once

#include "gs/cpu/gs_rasterizer.h"

namespace gs_cpu {

// One untextured sprite's constants for its eight-pixel groups.
struct SpriteGroup8 {
  u8* memory = nullptr;
  u32 colour = 0;  // fogged RGB, As with FBA applied
  u32 keep = 0;    // destination bits kept: unwritten channels and FBMSK
  u32 z = 0;
  s32 r = 0, g = 0, b = 0, as = 0;  // fogged colour, alpha before FBA
  u32 alphaOr = 0;                   // 0x80000000 when FBA applies
  u8 ztst = 1, z24 = 0, writeDepth = 0, abe = 0, lerp = 0, blendA = 0, blendB = 0, blendC = 0, blendD = 0, fix = 0;
};
// Eight pixels of one group at frame word fw and depth word zw; lanes
// outside laneMask (bit i = lane i) are left untouched. Null without AVX2.
using SpriteSpan8Fn = void (*)(const SpriteGroup8&, u32 fw, u32 zw, u32 laneMask);
extern const SpriteSpan8Fn kSpriteSpan8;
SpriteSpan8Fn spriteSpan8Kernel();

// Fills the whole 8 x 8 blocks of columns gx0..gx1 - 1 (multiples of 8) in
// the block row that swizzle row `row` and page row `page` address, with
// 32-byte stores. Null without AVX2.
using BlockRowFillFn = void (*)(u8* memory, const u16* row, u32 page, s32 gx0, s32 gx1, u32 value);
extern const BlockRowFillFn kFillBlockRow8;
BlockRowFillFn blockRowFillKernel();

// Stores value into every 32-bit word of the 8 KiB pages first ..
// first + count - 1 (first + count <= GS_PAGE_COUNT). A page of CT32 or
// Z32 pixels is 2048 contiguous words, so a fill that covers whole pages
// is one string store per run of pages, with no swizzle lookups.
void fillWholePages(u8* memory, u32 first, u32 count, u32 value);

// One textured sprite's constants for its eight-pixel groups. Only sprites
// with an fb32 frame, Z32/Z24 depth (or none used), no DATE, PABE or fog,
// MODULATE or DECAL, REPEAT or CLAMP, and an alpha test that passes or
// keeps, come here.
enum class SpriteTexels8 : u8 { Nearest, Bilinear, Pages };
struct SpriteTexelGroup8 {
  u8* memory = nullptr;
  SpriteTexels8 source = SpriteTexels8::Nearest;
  s32 texW = 1;
  u8 clampU = 0;
  // u: per-lane chain of single-precision adds (as the per-pixel path),
  // or, when every step is exact, lane k = u + k * du; integer stepping
  // takes the column at xs plus the offset.
  float du = 0;
  u8 exactSteps = 0, integerStep = 0;
  s32 xs = 0, integerColumn = 0;
  // Nearest and Pages: when set, the wrapped column of pixel x, taken once
  // per sprite from the per-pixel chain, at columns[x - columnBase] for
  // (xs & ~7) <= x <= (xe | 7); lanes outside xs..xe read column 0.
  const s32* columns = nullptr;
  s32 columnBase = 0;
  // Nearest with the column table: per group of eight, at index
  // (gx - columnBase) / 8, the first of eight texels in one row that hold
  // every active lane's column (read as one load and a lane permute), or -1.
  const s32* windows = nullptr;
  u32 z = 0, fbmsk = 0, alphaOr = 0, ta0 = 0;  // alphaOr: 0x80000000 with FBA
  s32 r = 0, g = 0, b = 0, a = 0;              // vertex colour
  u8 ztst = 1, z24 = 0, writeDepth = 0, writeColour = 1, abe = 0, blendA = 0, blendB = 0, blendC = 0, blendD = 0,
     fix = 0;
  u8 lerp = 0;  // abe with the translucent blend lerpBlendPixels8 takes
  u8 alphaTest = 0, atst = 1, aref = 0;
  u8 tcc = 0, modulate = 0, rgbUnchanged = 0, copy = 0, ct24 = 0, aem = 0;
};
// One row: frame and depth addressing and the row's texels. Nearest reads
// row0; Bilinear row0 and row1 with the vertical fraction fv; Pages reads
// column c at pages[c >> 6][offsets[c & 63]] (CT32 or Z32 words) for the
// columns the row draws.
struct SpriteTexelRow8 {
  const u16* frow = nullptr;
  u32 fpage = 0;
  const u16* zrow = nullptr;
  u32 zpage = 0;
  const u32* row0 = nullptr;
  const u32* row1 = nullptr;
  s32 fv = 0;
  const u16* offsets = nullptr;
  const u8* pages[16] = {};
};
// Columns lo..hi of one row (at most one partial group at each end), u
// being the value at lo; returns u after hi (u itself when the columns come
// from the sprite's column table). Null without AVX2.
using SpriteTexelRow8Fn = float (*)(const SpriteTexelGroup8&, const SpriteTexelRow8&, s32 lo, s32 hi, float u);
extern const SpriteTexelRow8Fn kSpriteTexelRow8;
// The same rows for the common shape, chosen once per sprite:
// columns from the table, texels as they are or MODULATEd, no alpha or
// depth test, no FBMSK, Z32 depth or none; index 4 * (MODULATE) + 2 *
// (blended (Cs - Cd) * factor / 128 + Cd) + (depth written).
extern const SpriteTexelRow8Fn kSpriteTexelRow8Plain[8];
SpriteTexelRow8Fn spriteTexelRow8Kernel();

}  // namespace gs_cpu
