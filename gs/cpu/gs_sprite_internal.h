// Sprite internals shared by the set-up (gs_sprite.cpp) and the band
// renderers (gs_sprite_band.cpp): the read-only set-up block and the
// per-backend texture page cache's slots.
#pragma once

#include "gs/cpu/gs_raster_internal.h"

namespace gs_cpu::sprites {

constexpr u32 kPageBytes = 8192;
constexpr u32 kSlotHeader = GS_SPRITE_TILE_ENTRY_BYTES - kPageBytes;

// Page cache slots: a tag (the page, 0xFFFFFFFF when empty) and its copy.
inline u32 slotTag(const u8* tiles, u32 slot) {
  u32 t;
  std::memcpy(&t, tiles + size_t(slot) * GS_SPRITE_TILE_ENTRY_BYTES, 4);
  return t;
}
inline const u8* slotData(const u8* tiles, u32 slot) {
  return tiles + size_t(slot) * GS_SPRITE_TILE_ENTRY_BYTES + kSlotHeader;
}
inline const u8* copyPageToCache(u8* tiles, const u8* memory, u32 page) {
  const u32 slot = page & 0xFF;
  u8* entry = tiles + size_t(slot) * GS_SPRITE_TILE_ENTRY_BYTES;
  if (slotTag(tiles, slot) != page) {
    std::memcpy(entry + kSlotHeader, memory + size_t(page) * kPageBytes, kPageBytes);
    std::memcpy(entry, &page, 4);
  }
  return entry + kSlotHeader;
}


enum class Source : u8 { None, Decoded, Direct32, Direct16, FrameBilinear, Fetch };

// Column table entries: the widest scissored row (2048 pixels) widened to
// whole groups of eight at both ends.
constexpr s32 kColumnTableSize = 2048 + 16;

struct SpriteSetup {
  GSCpuBackend* backend;
  const GSDrawState* state;
  u8* memory;
  float x0, x1, y0, y1, uLeft, uRight, vTop, vBottom;
  s32 xs, xe, ys, ye;
  u32 z;
  s32 r, g, b, a, f;
  float du, dv;
  u32 frameBase, depthBase, bw, psm, zpsm, fbmsk;
  u32 tbp, tbw, texW, texH, texPsm;
  ClampFields clamp;
  TextureFunction tf;
  u32 ta0, ta1;
  u8 aem;
  TestFields test;
  s32 ztst;
  AlphaFields alpha;
  GSPixelReader frameRead, depthRead;
  GSPixelWriter frameWrite, depthWrite;
  const u32* texels;
  u8* pageCache;
  Source source;
  u8 dateActive, fbaActive, depthWriteOn, alwaysPasses, fb32, frameZ32Layout, z32, z24, frame16, frameCt24;
  u8 direct;  // fb32, z32 (or no depth use), no DATE/PABE/FBMSK, alpha always passes
  u8 simple, texelUnchanged, lerp, copy, bilinear, integerStep, snapshot, fst, abe, pabe, fge;
  s32 integerColumn;
  float uStart;  // u at xs
  SpriteTexelRow8Fn row8;  // eight-wide textured rows, or null
  SpriteTexelGroup8 group8;
  s32* columnTable;  // kColumnTableSize entries for group8.columns, or null
  s32* windowTable;  // kColumnTableSize / 8 entries for group8.windows
  u32 pageColumns;  // direct32 eight-wide rows: bit c for each page column a row reads
};

// Frame and depth words of fb32/z32 buffers, addressed through the swizzle rows.
struct RowAddress {
  const u16* frow;
  u32 fpage;
  const u16* zrow;
  u32 zpage;
};


// Rows first..last of an untextured or a textured sprite (RasterJob bands).
void spriteBandFlat(const void* setup, s32 first, s32 last);
void spriteBandTextured(const void* setup, s32 first, s32 last);
// A plain fill: fb32 frame, Z32 depth or none, nothing tested, blended or
// masked, and no word both frame and depth, so that the order of the
// stores does not matter.
bool plainFill(const SpriteSetup& s);
// Rows first..last of a plain fill with the colour word.
void fillSpriteBand(const SpriteSetup& s, u32 word, s32 first, s32 last);
// True when rows first..last may store depth into a page their frame
// uses: then only one thread in the per-pixel order gives the result.
bool depthMayShareFramePages(const SpriteSetup& s, s32 first, s32 last);

}  // namespace gs_cpu::sprites
