// Sprites: axis-aligned rectangles with one colour, depth and fog from the
// second vertex and linearly stepped texture coordinates. Texels come from
// the decode cache, straight from local memory (through the per-backend
// page cache for 32-bit textures) or from the generic texel fetch.
#include "gs/cpu/gs_raster_internal.h"
#include "gs/cpu/gs_raster_pool.h"

#include <chrono>
#include <new>

namespace gs_cpu {

namespace {

constexpr u32 kPageBytes = 8192;
constexpr u32 kSlotHeader = GS_SPRITE_TILE_ENTRY_BYTES - kPageBytes;
constexpr size_t kCacheBytes = size_t(GS_SPRITE_TILE_ENTRIES) * GS_SPRITE_TILE_ENTRY_BYTES;

// Allocated on first use; the draw holds the backend's lock.
u8* pageCacheFor(GSCpuBackend& b) {
  if (b.spriteTiles) return b.spriteTiles.get();
  b.spriteTiles.reset(static_cast<u8*>(::operator new[](kCacheBytes, std::align_val_t(64))));
  b.resetSpriteTileCache();
  return b.spriteTiles.get();
}

inline u32 slotTag(const u8* tiles, u32 slot) {
  u32 t;
  std::memcpy(&t, tiles + size_t(slot) * GS_SPRITE_TILE_ENTRY_BYTES, 4);
  return t;
}
inline const u8* slotData(const u8* tiles, u32 slot) {
  return tiles + size_t(slot) * GS_SPRITE_TILE_ENTRY_BYTES + kSlotHeader;
}
const u8* copyPageToCache(u8* tiles, const u8* memory, u32 page) {
  const u32 slot = page & 0xFF;
  u8* entry = tiles + size_t(slot) * GS_SPRITE_TILE_ENTRY_BYTES;
  if (slotTag(tiles, slot) != page) {
    std::memcpy(entry + kSlotHeader, memory + size_t(page) * kPageBytes, kPageBytes);
    std::memcpy(entry, &page, 4);
  }
  return entry + kSlotHeader;
}

enum class Source : u8 { None, Decoded, Direct32, Direct16, FrameBilinear, Fetch };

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
};

// Frame and depth words of fb32/z32 buffers, addressed through the swizzle rows.
struct RowAddress {
  const u16* frow;
  u32 fpage;
  const u16* zrow;
  u32 zpage;
};

RowAddress rowAddress(const SpriteSetup& s, s32 y) {
  RowAddress a;
  a.frow = s.frameZ32Layout ? gsSwizzleRowZ32(0, u32(y)) : gsSwizzleRowCt32(0, u32(y));
  a.fpage = u32(y >> 5) * s.bw + (s.frameBase >> 5);
  a.zrow = gsSwizzleRowZ32(0, u32(y));
  a.zpage = u32(y >> 5) * s.bw + (s.depthBase >> 5);
  return a;
}

// The general per-pixel path: the generic band's pipeline with the sprite's single depth and fog.
// The common sprite pixel: fb32 frame, Z32/Z24 depth, nothing masked.
inline void spritePixelDirect(const SpriteSetup& s, const RowAddress& ra, s32 x, s32 r, s32 g, s32 b, s32 a) {
  u8* mem = s.memory;
  if (s.fge) {
    r = fogChannel(r, s.f, s.state->fcr);
    g = fogChannel(g, s.f, s.state->fcg);
    b = fogChannel(b, s.f, s.state->fcb);
  }
  u32 zi = 0;
  if (s.ztst >= 2 || s.depthWriteOn) zi = gsCt32WordIndex(ra.zrow, ra.zpage, x);
  if (s.ztst >= 2) {
    const u32 stored = gsLoad32(mem, zi) & (s.z24 ? 0xFFFFFFu : ~0u);
    if (s.ztst == 2 ? !(s.z >= stored) : !(s.z > stored)) return;
  }
  const u32 fi = gsCt32WordIndex(ra.frow, ra.fpage, x);
  if (s.abe) {
    const u32 cd = gsLoad32(mem, fi);
    const s32 factor = s.alpha.c == 0 ? a : (s.alpha.c == 1 ? s32(cd >> 24) : s.alpha.fix);
    r = blendChannel(r, cd & 0xFF, s.alpha.a, s.alpha.b, s.alpha.d, factor);
    g = blendChannel(g, (cd >> 8) & 0xFF, s.alpha.a, s.alpha.b, s.alpha.d, factor);
    b = blendChannel(b, (cd >> 16) & 0xFF, s.alpha.a, s.alpha.b, s.alpha.d, factor);
  }
  gsStore32(mem, fi, packRgba(r, g, b, s.fbaActive ? (a | 0x80) : a));
  if (s.depthWriteOn) gsStore32(mem, zi, s.z24 ? ((gsLoad32(mem, zi) & 0xFF000000u) | (s.z & 0xFFFFFF)) : s.z);
}

void spritePixel(const SpriteSetup& s, const RowAddress& ra, s32 x, s32 y, s32 r, s32 g, s32 b, s32 a) {
  if (s.direct) {
    spritePixelDirect(s, ra, x, r, g, b, a);
    return;
  }
  u8* mem = s.memory;
  // fb32 frames and Z32/Z24 depth are addressed through the row tables,
  // other formats through their pixel operations.
  const u32 fi = s.fb32 ? gsCt32WordIndex(ra.frow, ra.fpage, x) : 0;
  const u32 zi = s.z32 ? gsCt32WordIndex(ra.zrow, ra.zpage, x) : 0;
  if (s.fge) {
    r = fogChannel(r, s.f, s.state->fcr);
    g = fogChannel(g, s.f, s.state->fcg);
    b = fogChannel(b, s.f, s.state->fcb);
  }
  PixelWriteMask mask{1, 1, 1};
  if (!s.alwaysPasses) mask = alphaTestOutcome(s.state->context.test, u32(a), s.psm);
  if (!mask.rgb && !mask.alpha && !mask.depth) return;
  const bool wColour = mask.rgb || mask.alpha;
  const bool keepAlpha = mask.rgb && !mask.alpha;
  u32 raw = 0, cd = 0;
  if (s.dateActive || (wColour && (s.fbmsk != 0 || s.abe || keepAlpha))) {
    raw = s.fb32 ? gsLoad32(mem, fi) : s.frameRead(mem, s.frameBase, s.bw, u32(x), u32(y));
    cd = s.frame16 ? widen16(raw) : (s.frameCt24 ? (raw | 0x80000000u) : raw);
  }
  if (s.dateActive && (s.frame16 ? ((raw >> 15) & 1) : (raw >> 31)) != s.test.datm) return;
  if (s.ztst >= 2) {
    const u32 stored = s.z32 ? (gsLoad32(mem, zi) & (s.z24 ? 0xFFFFFFu : ~0u))
                             : s.depthRead(mem, s.depthBase, s.bw, u32(x), u32(y));
    if (s.ztst == 2 ? !(s.z >= stored) : !(s.z > stored)) return;
  }
  if (wColour) {
    if (s.abe && (!s.pabe || a >= 128)) {
      const s32 factor = s.alpha.c == 0 ? a : (s.alpha.c == 1 ? s32(cd >> 24) : s.alpha.fix);
      r = blendChannel(r, cd & 0xFF, s.alpha.a, s.alpha.b, s.alpha.d, factor);
      g = blendChannel(g, (cd >> 8) & 0xFF, s.alpha.a, s.alpha.b, s.alpha.d, factor);
      b = blendChannel(b, (cd >> 16) & 0xFF, s.alpha.a, s.alpha.b, s.alpha.d, factor);
    }
    if (mask.alpha && s.fbaActive) a |= 0x80;
    u32 word = packRgba(r, g, b, a);
    if (s.fbmsk) word = (cd & s.fbmsk) | (word & ~s.fbmsk);
    if (keepAlpha) word = (word & 0xFFFFFF) | (cd & 0xFF000000u);
    if (s.frame16) word = narrow16(word);
    if (s.fb32) gsStore32(mem, fi, word);
    else s.frameWrite(mem, s.frameBase, s.bw, u32(x), u32(y), word);
  }
  if (mask.depth && s.depthWriteOn) {
    if (!s.z32) s.depthWrite(mem, s.depthBase, s.bw, u32(x), u32(y), s.z);
    else gsStore32(mem, zi, s.z24 ? ((gsLoad32(mem, zi) & 0xFF000000u) | (s.z & 0xFFFFFF)) : s.z);
  }
}

void storeDepth(const SpriteSetup& s, const RowAddress& ra, s32 x) {
  const u32 zi = gsCt32WordIndex(ra.zrow, ra.zpage, x);
  if (s.z24) gsStore32(s.memory, zi, (gsLoad32(s.memory, zi) & 0xFF000000u) | (s.z & 0xFFFFFF));
  else gsStore32(s.memory, zi, s.z);
}

// Simple sprites: fb32 frame, no fog, DATE, PABE, FBA or FBMSK, no depth test.
void spritePixelSimple(const SpriteSetup& s, const RowAddress& ra, s32 x, u32 texel) {
  u32 c;
  if (s.texelUnchanged) c = s.tf.tcc ? texel : ((texel & 0xFFFFFF) | u32(s.a) << 24);
  else c = applyTextureFunction(s.tf, s.r, s.g, s.b, s.a, texel);
  const u32 as = c >> 24;
  if (!s.alwaysPasses && !alphaTestPasses(s.test.atst, s.test.aref, as)) return;
  const u32 fi = gsCt32WordIndex(ra.frow, ra.fpage, x);
  if (s.abe) {
    const u32 cd = gsLoad32(s.memory, fi);
    const s32 factor = s.alpha.c == 0 ? s32(as) : (s.alpha.c == 1 ? s32(cd >> 24) : s.alpha.fix);
    c = packRgba(blendChannel(c & 0xFF, cd & 0xFF, s.alpha.a, s.alpha.b, s.alpha.d, factor),
                 blendChannel((c >> 8) & 0xFF, (cd >> 8) & 0xFF, s.alpha.a, s.alpha.b, s.alpha.d, factor),
                 blendChannel((c >> 16) & 0xFF, (cd >> 16) & 0xFF, s.alpha.a, s.alpha.b, s.alpha.d, factor), s32(as));
  }
  gsStore32(s.memory, fi, c);
  if (s.depthWriteOn) storeDepth(s, ra, x);
}

void spriteTexelPixel(const SpriteSetup& s, const RowAddress& ra, s32 x, s32 y, u32 texel) {
  if (s.copy) {
    gsStore32(s.memory, gsCt32WordIndex(ra.frow, ra.fpage, x), s.tf.tcc ? texel : ((texel & 0xFFFFFF) | u32(s.a) << 24));
    return;
  }
  if (s.simple) {
    spritePixelSimple(s, ra, x, texel);
    return;
  }
  const u32 c = applyTextureFunction(s.tf, s.r, s.g, s.b, s.a, texel);
  spritePixel(s, ra, x, y, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24);
}

void spriteBandFlat(const void* ctx, s32 y0, s32 y1) {
  const SpriteSetup& s = *static_cast<const SpriteSetup*>(ctx);
  // Fill case: the colour word (fogged, FBA applied) for every pixel.
  s32 r = s.r, g = s.g, b = s.b, a = s.a;
  if (s.fge) {
    r = fogChannel(r, s.f, s.state->fcr);
    g = fogChannel(g, s.f, s.state->fcg);
    b = fogChannel(b, s.f, s.state->fcb);
  }
  const bool fill = s.fb32 && !s.dateActive && !s.pabe && s.fbmsk == 0 && s.ztst <= 1 && s.alwaysPasses &&
                    (!s.depthWriteOn || s.z32);
  const bool lerpFill = fill && s.abe && s.lerp && s.alpha.c != 1;
  // Eight-pixel groups: fb32, no DATE or PABE, and Z32/Z24 depth unless
  // depth is neither tested nor written (the groups read depth as Z32 words).
  PixelWriteMask mask{1, 1, 1};
  if (!s.alwaysPasses) mask = alphaTestOutcome(s.state->context.test, u32(s.a), s.psm);
  const SpriteSpan8Fn span8 = spriteSpan8Kernel();
  const bool eightWide = span8 && s.fb32 && !s.dateActive && !s.pabe && (s.z32 || (!s.depthWriteOn && s.ztst <= 1));
  SpriteGroup8 grp;
  if (eightWide) {
    const bool alphaWritten = mask.alpha;
    grp.memory = s.memory;
    grp.alphaOr = (s.fbaActive && alphaWritten) ? 0x80000000u : 0;
    grp.colour = packRgba(r, g, b, a) | grp.alphaOr;
    grp.keep = (mask.rgb ? 0 : 0xFFFFFFu) | (alphaWritten ? 0 : 0xFF000000u) | s.fbmsk;
    grp.z = s.z;
    grp.r = r, grp.g = g, grp.b = b, grp.as = a;
    grp.ztst = u8(s.ztst);
    grp.z24 = s.z24;
    grp.writeDepth = s.depthWriteOn && mask.depth;
    grp.abe = s.abe;
    grp.blendA = s.alpha.a, grp.blendB = s.alpha.b, grp.blendC = s.alpha.c, grp.blendD = s.alpha.d, grp.fix = s.alpha.fix;
  }
  for (s32 y = y0; y <= y1; ++y) {
    const RowAddress ra = rowAddress(s, y);
    if (fill && !s.abe) {
      const u32 word = packRgba(r, g, b, s.fbaActive ? (a | 0x80) : a);
      for (s32 x = s.xs; x <= s.xe; ++x) {
        gsStore32(s.memory, gsCt32WordIndex(ra.frow, ra.fpage, x), word);
        if (s.depthWriteOn) storeDepth(s, ra, x);
      }
    } else if (lerpFill) {
      const s32 factor = s.alpha.c == 0 ? a : s.alpha.fix;
      const s32 outA = s.fbaActive ? (a | 0x80) : a;
      for (s32 x = s.xs; x <= s.xe; ++x) {
        const u32 fi = gsCt32WordIndex(ra.frow, ra.fpage, x);
        const u32 cd = gsLoad32(s.memory, fi);
        const s32 dr = cd & 0xFF, dg = (cd >> 8) & 0xFF, db = (cd >> 16) & 0xFF;
        gsStore32(s.memory, fi,
                  packRgba(clamp255(dr + (((r - dr) * factor) >> 7)), clamp255(dg + (((g - dg) * factor) >> 7)),
                           clamp255(db + (((b - db) * factor) >> 7)), outA));
        if (s.depthWriteOn) storeDepth(s, ra, x);
      }
    } else if (eightWide && s.xe - s.xs + 1 >= 4) {
      // Groups of the 8-aligned columns; heads and tails of 1 or 2 pixels
      // go through the per-pixel path.
      for (s32 gx = s.xs & ~7; gx <= s.xe; gx += 8) {
        const s32 lo = std::max(gx, s.xs), hi = std::min(gx + 7, s.xe);
        if (hi - lo + 1 < 3) {
          for (s32 x = lo; x <= hi; ++x) spritePixel(s, ra, x, y, s.r, s.g, s.b, s.a);
          continue;
        }
        const u32 lanes = ((1u << (hi - lo + 1)) - 1) << (lo - gx);
        span8(grp, gsCt32WordIndex(ra.frow, ra.fpage, gx), gsCt32WordIndex(ra.zrow, ra.zpage, gx), lanes);
      }
    } else {
      for (s32 x = s.xs; x <= s.xe; ++x) spritePixel(s, ra, x, y, s.r, s.g, s.b, s.a);
    }
  }
}

u32 bilinearOf(u32 tl, u32 tr, u32 bl, u32 br, s32 fu, s32 fv) {
  const u32 wTL = u32(((256 - fu) * (256 - fv)) >> 8), wBL = u32(((256 - fu) * fv) >> 8);
  const u32 wTR = u32((fu * (256 - fv)) >> 8), wBR = 256 - wTL - wBL - wTR;
  const u32 rb = (tl & 0x00FF00FF) * wTL + (tr & 0x00FF00FF) * wTR + (bl & 0x00FF00FF) * wBL + (br & 0x00FF00FF) * wBR;
  const u32 ga = ((tl >> 8) & 0x00FF00FF) * wTL + ((tr >> 8) & 0x00FF00FF) * wTR + ((bl >> 8) & 0x00FF00FF) * wBL +
                 ((br >> 8) & 0x00FF00FF) * wBR;
  return ((rb >> 8) & 0x00FF00FF) | (ga & 0xFF00FF00);
}

// One pixel of an eight-wide row's head or tail, from the same texels.
u32 rowTexel(const SpriteSetup& s, const SpriteTexelRow8& row, s32 x, float u) {
  const ClampFields& cl = s.clamp;
  const s32 W = s32(s.texW);
  auto wrapU = [&](s32 c) { return wrapTexelCoordinate(c, W, cl.wms, cl.minu, cl.maxu); };
  if (s.group8.source == SpriteTexels8::Bilinear) {
    const float up = u - 0.5f;
    const s32 uL = safeFloor(up), fu = s32((up - float(uL)) * 256.0f);
    const s32 c0 = wrapU(uL), c1 = wrapU(uL + 1);
    return bilinearOf(row.row0[c0], row.row0[c1], row.row1[c0], row.row1[c1], fu, row.fv);
  }
  const s32 col = wrapU(s.integerStep ? s.integerColumn + (x - s.xs) : safeFloor(u));
  if (s.group8.source == SpriteTexels8::Nearest) return row.row0[col];
  u32 t;
  std::memcpy(&t, row.pages[col >> 6] + size_t(row.offsets[col & 63]) * 4, 4);
  if (!s.group8.ct24) return t;
  const u32 rgb = t & 0xFFFFFF;
  return (s.aem && rgb == 0) ? 0u : (s.ta0 | rgb);
}

// A textured row in eight-pixel groups; false leaves the row to the
// per-pixel loops. Direct32 rows qualify only when every page of the row is
// already cached, so that no refill moves between the row's writes.
bool texturedRow8(const SpriteSetup& s, const RowAddress& ra, s32 y, float v) {
  if (!s.row8 || s.xe - s.xs + 1 < 4) return false;
  const ClampFields& cl = s.clamp;
  const s32 W = s32(s.texW), H = s32(s.texH);
  auto wrapV = [&](s32 c) { return wrapTexelCoordinate(c, H, cl.wmt, cl.minv, cl.maxv); };
  SpriteTexelRow8 row;
  row.frow = ra.frow, row.fpage = ra.fpage, row.zrow = ra.zrow, row.zpage = ra.zpage;
  if (s.group8.source == SpriteTexels8::Bilinear) {
    const float vp = v - 0.5f;
    const s32 vT = safeFloor(vp);
    row.fv = s32((vp - float(vT)) * 256.0f);
    row.row0 = s.texels + size_t(wrapV(vT)) * W;
    row.row1 = s.texels + size_t(wrapV(vT + 1)) * W;
  } else if (s.group8.source == SpriteTexels8::Nearest) {
    row.row0 = s.texels + size_t(wrapV(safeFloor(v))) * W;
  } else {
    const s32 trow = wrapV(safeFloor(v));
    const u32 pageRow = u32(trow >> 5) * std::max<u32>(s.tbw, 1) + s.tbp / 32;
    row.offsets = s.texPsm == PSMZ32 ? gsSwizzleRowZ32(0, u32(trow)) : gsSwizzleRowCt32(0, u32(trow));
    for (u32 pc = 0; pc < (s.texW + 63) >> 6; ++pc) {
      const u32 page = (pc + pageRow) & 0x1FF;
      if (!s.snapshot && slotTag(s.pageCache, page & 0xFF) != page) return false;
      row.pages[pc] = slotData(s.pageCache, page & 0xFF);
    }
  }
  // Heads and tails of 1 or 2 pixels go per pixel, the rest in groups.
  float u = s.uStart;
  auto perPixel = [&](s32 from, s32 to) {
    for (s32 x = from; x <= to; ++x, u += s.du) spriteTexelPixel(s, ra, x, y, rowTexel(s, row, x, u));
  };
  s32 lo = s.xs;
  const s32 hi = s.xe, headEnd = std::min(lo | 7, hi);
  if (headEnd - lo + 1 < 3) {
    perPixel(lo, headEnd);
    lo = headEnd + 1;
  }
  s32 tail = hi + 1;
  if (lo <= hi && (hi & ~7) >= lo && hi - (hi & ~7) + 1 < 3) tail = hi & ~7;
  if (lo < tail) u = s.row8(s.group8, row, lo, tail - 1, u);
  perPixel(tail, hi);
  return true;
}

void spriteBandTextured(const void* ctx, s32 y0, s32 y1) {
  const SpriteSetup& s = *static_cast<const SpriteSetup*>(ctx);
  const s32 W = s32(s.texW), H = s32(s.texH);
  const ClampFields& cl = s.clamp;
  auto wrapU = [&](s32 c) { return wrapTexelCoordinate(c, W, cl.wms, cl.minu, cl.maxu); };
  auto wrapV = [&](s32 c) { return wrapTexelCoordinate(c, H, cl.wmt, cl.minv, cl.maxv); };
  const u32 tbw = std::max<u32>(s.tbw, 1);
  auto texa = [&](u32 c, bool ct24) {
    if (!ct24) return c;
    const u32 rgb = c & 0xFFFFFF;
    return (s.aem && rgb == 0) ? 0u : (s.ta0 | rgb);
  };
  const float uStart = std::fmaf(s.du, s.fst ? std::max(float(s.xs) - s.x0, 0.0f) : float(s.xs) + 0.5f - s.x0, s.uLeft);
  TextureSampleContext sc;
  sc.bilinear = 1;
  sc.texels = s.texels;
  sc.width = W;
  sc.height = H;
  sc.widthMask = W - 1;
  sc.heightMask = H - 1;
  sc.wms = cl.wms;
  sc.wmt = cl.wmt;
  sc.minU = cl.minu;
  sc.maxU = cl.maxu;
  sc.minV = cl.minv;
  sc.maxV = cl.maxv;

  for (s32 y = y0; y <= y1; ++y) {
    const RowAddress ra = rowAddress(s, y);
    const float v = std::fmaf(s.dv, s.fst ? std::max(float(y) - s.y0, 0.0f) : float(y) + 0.5f - s.y0, s.vTop);
    if (texturedRow8(s, ra, y, v)) continue;
    float u = uStart;
    switch (s.source) {
      case Source::Decoded: {
        if (s.bilinear) {
          for (s32 x = s.xs; x <= s.xe; ++x, u += s.du) spriteTexelPixel(s, ra, x, y, sampleTexel(sc, u, v));
        } else {
          const u32* row = s.texels + size_t(wrapV(safeFloor(v))) * W;
          if (s.direct && !s.copy && (s.tf.tfx == 0 || s.tf.tfx == 1) && cl.wms <= 1) {
            // The common textured sprite, fused: MODULATE or DECAL into a
            // 32-bit frame with Z32/Z24 depth.
            const bool repeat = cl.wms == 0;
            for (s32 x = s.xs; x <= s.xe; ++x, u += s.du) {
              s32 col = s.integerStep ? s.integerColumn + (x - s.xs) : safeFloor(u);
              col = repeat ? (col & (W - 1)) : std::clamp(col, 0, W - 1);
              const u32 t = row[col];
              s32 cr = t & 0xFF, cg = (t >> 8) & 0xFF, cb = (t >> 16) & 0xFF, ca = s.tf.tcc ? s32(t >> 24) : s.a;
              if (s.tf.tfx == 0 && !s.texelUnchanged) {
                cr = std::min((cr * s.r) >> 7, 255);
                cg = std::min((cg * s.g) >> 7, 255);
                cb = std::min((cb * s.b) >> 7, 255);
                if (s.tf.tcc) ca = std::min((ca * s.a) >> 7, 255);
              }
              spritePixelDirect(s, ra, x, cr, cg, cb, ca);
            }
            break;
          }
          for (s32 x = s.xs; x <= s.xe; ++x, u += s.du) {
            const s32 col = s.integerStep ? s.integerColumn + (x - s.xs) : safeFloor(u);
            spriteTexelPixel(s, ra, x, y, row[wrapU(col)]);
          }
        }
        break;
      }
      case Source::Direct32: {
        const s32 trow = wrapV(safeFloor(v));
        const u32 pageRow = u32(trow >> 5) * tbw + s.tbp / 32;
        const u16* offs = s.texPsm == PSMZ32 ? gsSwizzleRowZ32(0, u32(trow)) : gsSwizzleRowCt32(0, u32(trow));
        const bool ct24 = s.texPsm == PSMCT24;
        for (s32 x = s.xs; x <= s.xe; ++x, u += s.du) {
          const s32 col = wrapU(s.integerStep ? s.integerColumn + (x - s.xs) : safeFloor(u));
          const u32 page = ((u32(col) >> 6) + pageRow) & 0x1FF;
          const u8* data;
          if (s.snapshot) data = slotData(s.pageCache, page & 0xFF);
          else if (s.pageCache) data = copyPageToCache(s.pageCache, s.memory, page);
          else data = s.memory + size_t(page) * kPageBytes;
          u32 t;
          std::memcpy(&t, data + size_t(offs[col & 63]) * 4, 4);
          spriteTexelPixel(s, ra, x, y, texa(t, ct24));
        }
        break;
      }
      case Source::Direct16: {
        const s32 trow = wrapV(safeFloor(v));
        for (s32 x = s.xs; x <= s.xe; ++x, u += s.du) {
          const s32 col = wrapU(s.integerStep ? s.integerColumn + (x - s.xs) : safeFloor(u));
          const u32 h = readSwizzledPixel(s.memory, s.texPsm, s.tbp, tbw, u32(col), u32(trow));
          const u32 rgb = widen16(h) & 0xFFFFFF;
          const u32 t = (h & 0x8000) ? (s.ta1 | rgb) : ((s.aem && rgb == 0) ? 0u : (s.ta0 | rgb));
          spriteTexelPixel(s, ra, x, y, t);
        }
        break;
      }
      case Source::FrameBilinear: {
        const bool ct24 = s.texPsm == PSMCT24;
        const float vp = v - 0.5f;
        const s32 vT = safeFloor(vp), fv = s32((vp - float(vT)) * 256.0f);
        const s32 r0 = wrapV(vT), r1 = wrapV(vT + 1);
        auto texel = [&](s32 c, s32 r) {
          return texa(readSwizzledPixel(s.memory, PSMCT32, s.tbp, tbw, u32(c), u32(r)), ct24);
        };
        for (s32 x = s.xs; x <= s.xe; ++x, u += s.du) {
          const float up = u - 0.5f;
          const s32 uL = safeFloor(up), fu = s32((up - float(uL)) * 256.0f);
          const s32 c0 = wrapU(uL), c1 = wrapU(uL + 1);
          spriteTexelPixel(s, ra, x, y, bilinearOf(texel(c0, r0), texel(c1, r0), texel(c0, r1), texel(c1, r1), fu, fv));
        }
        break;
      }
      default: {
        for (s32 x = s.xs; x <= s.xe; ++x, u += s.du) {
          u32 t;
          if (s.fst) {
            const u16 U = u16(std::clamp(truncToInt(u * 16.0f + 0.5f), 0, 65535));
            const u16 V = u16(std::clamp(truncToInt(v * 16.0f + 0.5f), 0, 65535));
            t = sampleTexture(*s.backend, *s.state, 0.0f, 0.0f, 1.0f, U, V);
          } else {
            t = sampleTexture(*s.backend, *s.state, u / float(W), v / float(H), 1.0f, 0, 0);
          }
          const u32 c = applyTextureFunction(s.tf, s.r, s.g, s.b, s.a, t);
          spritePixel(s, ra, x, y, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24);
        }
        break;
      }
    }
  }
}

void takeSnapshot(SpriteSetup& s) {
  const s32 W = s32(s.texW), H = s32(s.texH);
  const u32 tbw = std::max<u32>(s.tbw, 1);
  const u32 pagesX = (s.texW + 63) >> 6, pagesY = (s.texH + 31) >> 5;
  const float uEnd = std::fmaf(s.du, float(s.xe - s.xs), std::fmaf(s.du, s.fst ? std::max(float(s.xs) - s.x0, 0.0f)
                                                                                  : float(s.xs) + 0.5f - s.x0, s.uLeft));
  const float uBegin = std::fmaf(s.du, s.fst ? std::max(float(s.xs) - s.x0, 0.0f) : float(s.xs) + 0.5f - s.x0, s.uLeft);
  auto vAt = [&](s32 y) {
    return std::fmaf(s.dv, s.fst ? std::max(float(y) - s.y0, 0.0f) : float(y) + 0.5f - s.y0, s.vTop);
  };
  // Mirrored sprites step backwards: take the range between both ends.
  s32 c0 = safeFloor(std::min(uBegin, uEnd)), c1 = safeFloor(std::max(uBegin, uEnd));
  if (s.integerStep) {
    c0 = std::min(s.integerColumn, s.integerColumn + (s.xe - s.xs));
    c1 = std::max(s.integerColumn, s.integerColumn + (s.xe - s.xs));
  }
  const s32 r0 = safeFloor(std::min(vAt(s.ys), vAt(s.ye))), r1 = safeFloor(std::max(vAt(s.ys), vAt(s.ye)));
  u32 pc0 = 0, pc1 = pagesX - 1, pr0 = 0, pr1 = pagesY - 1;
  if (s.clamp.wms == 1 || (c0 >= 0 && c1 <= W - 1)) {
    pc0 = u32(std::clamp(c0, 0, W - 1)) >> 6;
    pc1 = u32(std::clamp(c1, 0, W - 1)) >> 6;
  }
  if (s.clamp.wmt == 1 || (r0 >= 0 && r1 <= H - 1)) {
    pr0 = u32(std::clamp(r0, 0, H - 1)) >> 5;
    pr1 = u32(std::clamp(r1, 0, H - 1)) >> 5;
  }
  for (u32 pr = pr0; pr <= pr1; ++pr)
    for (u32 pc = pc0; pc <= pc1; ++pc) copyPageToCache(s.pageCache, s.memory, (pc + pr * tbw + s.tbp / 32) & 0x1FF);
}

// The value of the lowest set bit of f's significand (0 for 0).
double lowestBit(float f) {
  int e = 0;
  const double m = std::frexp(double(f), &e);
  if (m == 0.0) return 0.0;
  u32 bits = u32(std::fabs(std::ldexp(m, 24)));
  return std::ldexp(1.0, e - 24 + __builtin_ctz(bits));
}

// Chooses the eight-wide textured rows when the sprite has the fast texture
// flags and a source the kernels read without changing the result: decoded
// texels, or direct32 pages through the page cache.
void setUpTexelGroups(SpriteSetup& s) {
  const SpriteTexelRow8Fn kernel = spriteTexelRow8Kernel();
  const bool fastTexture = s.fb32 && !s.dateActive && !s.pabe && !s.fge && (s.z32 || (!s.depthWriteOn && s.ztst <= 1)) &&
                           (s.alwaysPasses || s.test.afail == 0) && s.tf.tfx <= 1 && s.clamp.wms <= 1 &&
                           s.clamp.wmt <= 1;
  if (!kernel || !fastTexture) return;
  SpriteTexelGroup8& k = s.group8;
  if (s.source == Source::Decoded) k.source = s.bilinear ? SpriteTexels8::Bilinear : SpriteTexels8::Nearest;
  else if (s.source == Source::Direct32 && s.pageCache && s.texW <= 1024) k.source = SpriteTexels8::Pages;
  else return;
  if (!s.integerStep) {
    // Lane columns come from floors of u: keep u where they are exact
    // integers and no conversion saturates. Steps are exact when u and du
    // share a grid that every u of the row fits at single precision.
    const double first = s.uStart, last = double(s.uStart) + double(s.du) * double(s.xe - s.xs + 1);
    const double reach = std::max(std::fabs(first), std::fabs(last));
    if (!(reach < 8388608.0)) return;
    double grid = lowestBit(s.du);
    if (s.uStart != 0.0f) grid = grid == 0.0 ? lowestBit(s.uStart) : std::min(grid, lowestBit(s.uStart));
    k.exactSteps = grid == 0.0 || reach < std::ldexp(grid, 24);
  }
  k.memory = s.memory;
  k.texW = s32(s.texW), k.texH = s32(s.texH);
  k.clampU = s.clamp.wms == 1;
  k.du = s.du;
  k.integerStep = s.integerStep, k.xs = s.xs, k.integerColumn = s.integerColumn;
  k.z = s.z, k.fbmsk = s.fbmsk, k.alphaOr = s.fbaActive ? 0x80000000u : 0, k.ta0 = s.ta0;
  k.r = s.r, k.g = s.g, k.b = s.b, k.a = s.a;
  k.ztst = u8(s.ztst), k.z24 = s.z24, k.writeDepth = s.depthWriteOn, k.writeColour = s.fbmsk != 0xFFFFFFFFu;
  k.abe = s.abe;
  k.blendA = s.alpha.a, k.blendB = s.alpha.b, k.blendC = s.alpha.c, k.blendD = s.alpha.d, k.fix = s.alpha.fix;
  k.alphaTest = !s.alwaysPasses, k.atst = s.test.atst, k.aref = s.test.aref;
  k.tcc = s.tf.tcc, k.modulate = s.tf.tfx == 0, k.texelUnchanged = s.texelUnchanged, k.copy = s.copy;
  k.rgbUnchanged = s.tf.tfx == 1 || (s.r == 0x80 && s.g == 0x80 && s.b == 0x80);
  k.ct24 = s.texPsm == PSMCT24, k.aem = s.aem;
  s.row8 = kernel;
}

}  // namespace

void drawSprite(GSCpuBackend& backend, const GSPrimitiveRecord& rec) {
  const GSDrawState& st = rec.state;
  const GSDrawContext& c = st.context;
  const bool profiling = rasterProfiling();
  const auto start = profiling ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  const GSVertex& v0 = rec.vertices[0];
  const GSVertex& v1 = rec.vertices[1];
  SpriteSetup s{};
  s.backend = &backend;
  s.state = &st;
  s.memory = backend.memory;
  s.texW = st.textureWidth;
  s.texH = st.textureHeight;
  s.fst = st.prim.fst;
  const bool tme = st.prim.tme;
  // Corners and texture coordinates.
  s.x0 = v0.x - float(c.ofx) / 16.0f;
  s.x1 = v1.x - float(c.ofx) / 16.0f;
  s.y0 = v0.y - float(c.ofy) / 16.0f;
  s.y1 = v1.y - float(c.ofy) / 16.0f;
  float u0 = 0, u1 = 0, tv0 = 0, tv1 = 0;
  if (tme) {
    if (s.fst) {
      u0 = float(v0.u) / 16.0f;
      u1 = float(v1.u) / 16.0f;
      tv0 = float(v0.v) / 16.0f;
      tv1 = float(v1.v) / 16.0f;
    } else {
      auto rq = [](float q) { return 1.0f / (std::fabs(q) > 1e-20f ? q : 1.0f); };
      const float r0 = rq(v0.q), r1 = rq(v1.q);
      u0 = (v0.s * r0) * float(s.texW);
      u1 = (v1.s * r1) * float(s.texW);
      tv0 = (v0.t * r0) * float(s.texH);
      tv1 = (v1.t * r1) * float(s.texH);
    }
  }
  if (s.x0 > s.x1) {
    std::swap(s.x0, s.x1);
    std::swap(u0, u1);
  }
  if (s.y0 > s.y1) {
    std::swap(s.y0, s.y1);
    std::swap(tv0, tv1);
  }
  s.uLeft = u0;
  s.uRight = u1;
  s.vTop = tv0;
  s.vBottom = tv1;
  // Covered pixels, clipped to the scissor.
  s.xs = truncToInt(std::ceil(s.x0 - 0.5f));
  s.xe = std::max(truncToInt(std::ceil(s.x1 - 0.5f)) - 1, s.xs);
  s.ys = truncToInt(std::ceil(s.y0 - 0.5f));
  s.ye = std::max(truncToInt(std::ceil(s.y1 - 0.5f)) - 1, s.ys);
  if (s.xe < c.scax0 || s.xs > c.scax1 || s.ye < c.scay0 || s.ys > c.scay1) return;
  s.xs = std::max<s32>(s.xs, c.scax0);
  s.ys = std::max<s32>(s.ys, c.scay0);
  s.xe = std::min<s32>(s.xe, c.scax1);
  s.ye = std::min<s32>(s.ye, c.scay1);
  const s32 rows = s.ye - s.ys + 1;
  const s64 area = s64(s.xe - s.xs + 1) * rows;
  // Depth and tests that draw nothing.
  s.z = u32(u64(s64(v1.z)));
  s.test = decodeTest(c.test);
  s.ztst = s.test.zte ? s.test.ztst : 1;
  if (s.ztst == 0) return;
  if (s.test.ate && s.test.atst == 0 && s.test.afail == 0) return;
  // Flags fixed for the whole sprite.
  s.r = v1.r;
  s.g = v1.g;
  s.b = v1.b;
  s.a = v1.a;
  s.f = v1.fog;
  s.psm = c.frame.psm;
  s.zpsm = c.zpsm;
  s.fbmsk = c.frame.fbmsk;
  s.frameBase = c.frame.fbp * 32;
  s.depthBase = c.zbp * 32;
  s.bw = std::max<u32>(c.frame.fbw, 1);
  s.tbp = c.tex0.tbp0;
  s.tbw = c.tex0.tbw;
  s.texPsm = c.tex0.psm & 63;
  s.clamp = decodeClamp(c.clamp);
  s.tf = {c.tex0.tcc, c.tex0.tfx};
  s.ta0 = u32(st.ta0) << 24;
  s.ta1 = u32(st.ta1) << 24;
  s.aem = st.aem;
  s.alpha = decodeAlpha(c.alpha);
  s.frameRead = backend.pixelReaders[s.psm & 63];
  s.frameWrite = backend.pixelWriters[s.psm & 63];
  s.depthRead = backend.pixelReaders[s.zpsm & 63];
  s.depthWrite = backend.pixelWriters[s.zpsm & 63];
  s.abe = st.prim.abe;
  s.pabe = st.pabe;
  s.fge = st.prim.fge;
  s.bilinear = st.bilinear;
  s.dateActive = s.test.date && (s.psm == PSMCT32 || s.psm == PSMCT16 || s.psm == PSMCT16S);
  s.fbaActive = (c.fba & 1) && s.psm != PSMCT24;
  s.depthWriteOn = c.zmsk == 0;
  s.alwaysPasses = !s.test.ate || s.test.atst == 1;
  s.frameZ32Layout = s.psm == PSMZ32 && s.alwaysPasses;
  s.fb32 = s.psm == PSMCT32 || s.frameZ32Layout;
  s.z32 = s.zpsm == PSMZ32 || s.zpsm == PSMZ24;
  s.z24 = s.zpsm == PSMZ24;
  s.frame16 = bitsPerPixel(s.psm) == 16;
  s.frameCt24 = s.psm == PSMCT24;
  s.simple = s.fb32 && !s.dateActive && !s.pabe && !s.fge && !s.fbaActive && s.fbmsk == 0 && s.ztst <= 1 &&
             (s.alwaysPasses || s.test.afail == 0) && (!s.depthWriteOn || s.z32);
  const bool grey = s.r == 0x80 && s.g == 0x80 && s.b == 0x80;
  s.texelUnchanged = s.tf.tfx == 1 || (s.tf.tfx == 0 && grey && (!s.tf.tcc || s.a == 0x80));
  s.lerp = s.alpha.a == 0 && s.alpha.b == 1 && s.alpha.d == 1;
  s.copy = s.simple && s.texelUnchanged && !s.abe && s.alwaysPasses && !s.depthWriteOn;
  s.direct = s.fb32 && (s.z32 || (!s.depthWriteOn && s.ztst <= 1)) && !s.dateActive && !s.pabe && s.fbmsk == 0 &&
             s.alwaysPasses;

  RasterProfileCounters& prof = rasterProfileCounters();
  // 4-bit frames are written nibble by nibble into shared bytes: serial.
  const bool parallelSize = rows >= 32 && area >= 0x4000 && !serialDrawing() && bitsPerPixel(s.psm) != 4;
  if (!tme) {
    // An alpha test that writes nothing draws nothing.
    if (!s.alwaysPasses) {
      const PixelWriteMask m = alphaTestOutcome(c.test, u32(s.a), s.psm);
      if (!m.rgb && !m.alpha && !m.depth) return;
    }
    if (parallelSize) RasterWorkerPool::instance().parallelFor(s.ys, s.ye, RasterJob{&s, spriteBandFlat});
    else spriteBandFlat(&s, s.ys, s.ye);
  } else {
    // Texture steps.
    s.du = (s.uRight - s.uLeft) / std::max(s.x1 - s.x0, 1.0f);
    s.dv = (s.vBottom - s.vTop) / std::max(s.y1 - s.y0, 1.0f);
    s.integerStep = s.fst && !s.bilinear && s.du == 1.0f && s.texW > 0;
    if (s.integerStep) s.integerColumn = safeFloor(std::fmaf(s.du, std::max(float(s.xs) - s.x0, 0.0f), s.uLeft));
    // Texture source.
    const u32 texels = s.texW * s.texH;
    const u32 tp = s.texPsm;
    const bool indexed = tp == PSMT8 || tp == PSMT4 || tp == PSMT8H || tp == PSMT4HL || tp == PSMT4HH;
    const bool largeDirect = !indexed && texels > 0x10000 && !s.bilinear &&
                             (tp == PSMCT32 || tp == PSMCT24 || tp == PSMCT16 || tp == PSMCT16S || tp == PSMZ32);
    bool decode = false;
    if (s.tbp != s.frameBase && s.texW > 0 && s.texH > 0 && s.texW <= 1024 && s.texH <= 1024 && !largeDirect) {
      if (indexed) decode = texels <= 0x10000 || area >= s64(texels / 8);
      else decode = area >= std::max<s64>(texels / 8, 2048);
    }
    if (decode) s.texels = decodeTexture(backend, st);
    bool parallel = false;
    if (s.texels) {
      s.source = Source::Decoded;
      parallel = parallelSize;
    } else if (!s.bilinear && (tp == PSMCT32 || tp == PSMCT24 || tp == PSMZ32) && (s.tbp & 31) == 0 && s.tbw >= 1) {
      s.source = Source::Direct32;
      // Live frame-buffer reads might see rows another band is writing: serial.
      if (s.tbp != s.frameBase) {
        s.pageCache = pageCacheFor(backend);
        const u32 tbw = std::max<u32>(s.tbw, 1);
        const u32 pagesX = (s.texW + 63) >> 6, pagesY = (s.texH + 31) >> 5;
        if (parallelSize && s.clamp.wms <= 1 && s.clamp.wmt <= 1 && pagesX <= tbw && pagesY * tbw <= 256) {
          takeSnapshot(s);
          s.snapshot = 1;
          parallel = true;
        }
      }
    } else if (!s.bilinear && (tp == PSMCT16 || tp == PSMCT16S)) {
      s.source = Source::Direct16;
    } else if (s.fb32 && s.bilinear && (tp == PSMCT32 || tp == PSMCT24) && s.tbp == s.frameBase &&
               (s.tbp & 31) == 0) {
      s.source = Source::FrameBilinear;
    } else {
      s.source = Source::Fetch;
    }
    if (s.source == Source::Direct32 || s.source == Source::Direct16 || s.source == Source::FrameBilinear) {
      // These sources read texels in the texture's own layout; guard the sizes.
      if (s.texW == 0 || s.texH == 0) s.source = Source::Fetch;
    }
    s.uStart = std::fmaf(s.du, s.fst ? std::max(float(s.xs) - s.x0, 0.0f) : float(s.xs) + 0.5f - s.x0, s.uLeft);
    setUpTexelGroups(s);
    if (profiling) {
      (s.source == Source::Decoded && !s.bilinear ? prof.spriteDecoded
       : s.source == Source::Direct32            ? prof.spriteDirect32
       : s.source == Source::Direct16            ? prof.spriteDirect16
                                                 : prof.spriteOther)
          .fetch_add(1, std::memory_order_relaxed);
    }
    if (parallel) RasterWorkerPool::instance().parallelFor(s.ys, s.ye, RasterJob{&s, spriteBandTextured});
    else spriteBandTextured(&s, s.ys, s.ye);
  }
  // Mark the drawn rectangle written.
  const u32 width = u32(s.xe - s.xs + 1);
  if (s.fbmsk != 0xFFFFFFFFu) backend.markDirtyRect(s.psm, s.frameBase, s.bw, u32(s.xs), u32(s.ys), width, u32(rows));
  if (s.depthWriteOn) backend.markDirtyRect(s.zpsm, s.depthBase, s.bw, u32(s.xs), u32(s.ys), width, u32(rows));
  // Profile.
  if (profiling) {
    const u64 us = u64(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()) / 1000;
    prof.spriteMicros.fetch_add(us, std::memory_order_relaxed);
    prof.spriteCount.fetch_add(1, std::memory_order_relaxed);
    prof.spritePixels.fetch_add(u64(area), std::memory_order_relaxed);
    if (rows >= 48 && area >= 0x6000) prof.spriteLarge.fetch_add(1, std::memory_order_relaxed);
    if (!tme) prof.spriteUntextured.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace gs_cpu
