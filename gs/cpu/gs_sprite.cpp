// Sprites: axis-aligned rectangles with one colour, depth and fog from the
// second vertex and linearly stepped texture coordinates. This file sets a
// sprite up (corners, tests, flags, texture source, page snapshot, eight-
// wide groups) and hands its rows to the bands of gs_sprite_band.cpp.
// Texels come from the decode cache, straight from local memory (through
// the per-backend page cache for 32-bit textures) or from the generic
// texel fetch.
#include "gs/cpu/gs_raster_pool.h"
#include "gs/cpu/gs_sprite_internal.h"

#include <chrono>
#include <new>

namespace gs_cpu {

using namespace sprites;

namespace {

constexpr size_t kCacheBytes = size_t(GS_SPRITE_TILE_ENTRIES) * GS_SPRITE_TILE_ENTRY_BYTES;

// Allocated on first use; the draw holds the backend's lock.
u8* pageCacheFor(GSCpuBackend& b) {
  if (b.spriteTiles) return b.spriteTiles.get();
  b.spriteTiles.reset(static_cast<u8*>(::operator new[](kCacheBytes, std::align_val_t(64))));
  b.resetSpriteTileCache();
  return b.spriteTiles.get();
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

// For each group of eight columns of a decoded texture, the eight-texel
// window holding its active lanes' columns, when there is one inside the row.
void setUpWindows(SpriteSetup& s, const s32* table, s32 base, s32 end) {
  for (s32 gx = base; gx <= end; gx += 8) {
    s32 lo = INT32_MAX, hi = INT32_MIN;
    for (s32 x = std::max(gx, s.xs); x <= std::min(gx + 7, s.xe); ++x)
      lo = std::min(lo, table[x - base]), hi = std::max(hi, table[x - base]);
    s.windowTable[(gx - base) >> 3] = hi - lo <= 7 && lo + 7 <= s32(s.texW) - 1 ? lo : -1;
  }
  s.group8.windows = s.windowTable;
}

// Every row of a sprite reads the same texel columns: take them once from
// the per-pixel chain of u into the column table (when there is one and the
// row fits), and the page columns a Pages row reads from them.
void setUpColumns(SpriteSetup& s) {
  const s32 base = s.xs & ~7, end = s.xe | 7;
  s32* table = s.columnTable && end - base + 1 <= kColumnTableSize ? s.columnTable : nullptr;
  float u = s.uStart;
  s.pageColumns = 0;
  for (s32 x = base; x <= end; ++x) {
    s32 col = 0;
    if (x >= s.xs && x <= s.xe) {
      col = wrapTexelCoordinate(s.integerStep ? s.integerColumn + (x - s.xs) : safeFloor(u), s32(s.texW), s.clamp.wms,
                                s.clamp.minu, s.clamp.maxu);
      s.pageColumns |= 1u << (col >> 6);
      u += s.du;
    }
    if (table) table[x - base] = col;
  }
  s.group8.columns = table;
  s.group8.columnBase = base;
  if (table && s.source == Source::Decoded) setUpWindows(s, table, base, end);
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
  if (k.source != SpriteTexels8::Bilinear) setUpColumns(s);
  k.memory = s.memory;
  k.texW = s32(s.texW);
  k.clampU = s.clamp.wms == 1;
  k.du = s.du;
  k.integerStep = s.integerStep, k.xs = s.xs, k.integerColumn = s.integerColumn;
  k.z = s.z, k.fbmsk = s.fbmsk, k.alphaOr = s.fbaActive ? 0x80000000u : 0, k.ta0 = s.ta0;
  k.r = s.r, k.g = s.g, k.b = s.b, k.a = s.a;
  k.ztst = u8(s.ztst), k.z24 = s.z24, k.writeDepth = s.depthWriteOn, k.writeColour = s.fbmsk != 0xFFFFFFFFu;
  k.abe = s.abe;
  k.blendA = s.alpha.a, k.blendB = s.alpha.b, k.blendC = s.alpha.c, k.blendD = s.alpha.d, k.fix = s.alpha.fix;
  k.alphaTest = !s.alwaysPasses, k.atst = s.test.atst, k.aref = s.test.aref;
  k.tcc = s.tf.tcc, k.modulate = s.tf.tfx == 0, k.copy = s.copy;
  k.rgbUnchanged = s.tf.tfx == 1 || (s.r == 0x80 && s.g == 0x80 && s.b == 0x80);
  k.ct24 = s.texPsm == PSMCT24, k.aem = s.aem;
  s.row8 = kernel;
  // The common shape takes rows without the general tests.
  k.lerp = k.abe && k.blendA == 0 && k.blendB == 1 && k.blendD == 1;
  const bool lerp = k.lerp;
  const bool texelsAsTheyAre = k.rgbUnchanged && !(k.tcc && k.modulate && k.a != 0x80);
  if (k.columns && !k.alphaTest && k.ztst <= 1 && (!k.writeDepth || !k.z24) && k.writeColour && k.fbmsk == 0 &&
      (texelsAsTheyAre || k.modulate) && (!k.abe || lerp))
    s.row8 = kSpriteTexelRow8Plain[4 * !texelsAsTheyAre + 2 * lerp + k.writeDepth];
}

// Corners with XYOFFSET removed, ordered, and the texture coordinates at them.
void setCorners(SpriteSetup& s, const GSPrimitiveRecord& rec, bool tme) {
  const GSDrawContext& c = rec.state.context;
  const GSVertex& v0 = rec.vertices[0];
  const GSVertex& v1 = rec.vertices[1];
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
}

// The covered pixels clipped to the scissor; false when none are left.
bool clipToScissor(SpriteSetup& s, const GSDrawContext& c) {
  s.xs = truncToInt(std::ceil(s.x0 - 0.5f));
  s.xe = std::max(truncToInt(std::ceil(s.x1 - 0.5f)) - 1, s.xs);
  s.ys = truncToInt(std::ceil(s.y0 - 0.5f));
  s.ye = std::max(truncToInt(std::ceil(s.y1 - 0.5f)) - 1, s.ys);
  if (s.xe < c.scax0 || s.xs > c.scax1 || s.ye < c.scay0 || s.ys > c.scay1) return false;
  s.xs = std::max<s32>(s.xs, c.scax0);
  s.ys = std::max<s32>(s.ys, c.scay0);
  s.xe = std::min<s32>(s.xe, c.scax1);
  s.ye = std::min<s32>(s.ye, c.scay1);
  return true;
}

// Colour, buffers, texture fields and the flags fixed for the whole sprite.
void setSpriteFlags(SpriteSetup& s, const GSCpuBackend& backend, const GSDrawState& st, const GSVertex& v1) {
  const GSDrawContext& c = st.context;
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
}

// Where the texels come from: decoded, read from local memory in place
// (through a page snapshot when bands may run in parallel) or fetched one
// by one. True when the bands may run on the worker pool.
bool chooseTextureSource(SpriteSetup& s, GSCpuBackend& backend, const GSDrawState& st, s64 area, bool parallelSize) {
  const u32 texels = s.texW * s.texH;
  const u32 tp = s.texPsm;
  const bool indexed = tp == PSMT8 || tp == PSMT4 || tp == PSMT8H || tp == PSMT4HL || tp == PSMT4HH;
  const bool largeDirect = !indexed && texels > 0x10000 && !s.bilinear &&
                           (tp == PSMCT32 || tp == PSMCT24 || tp == PSMCT16 || tp == PSMCT16S || tp == PSMZ32);
  bool decode = false;
  if (s.tbp != s.frameBase && s.texW > 0 && s.texH > 0 && s.texW <= 1024 && s.texH <= 1024 && !largeDirect) {
    if (indexed)
      decode = texels <= 0x10000 || area >= s64(texels / 8);
    else
      decode = area >= std::max<s64>(texels / 8, 2048);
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
  } else if (s.fb32 && s.bilinear && (tp == PSMCT32 || tp == PSMCT24) && s.tbp == s.frameBase && (s.tbp & 31) == 0) {
    s.source = Source::FrameBilinear;
  } else {
    s.source = Source::Fetch;
  }
  if (s.source == Source::Direct32 || s.source == Source::Direct16 || s.source == Source::FrameBilinear) {
    // These sources read texels in the texture's own layout; guard the sizes.
    if (s.texW == 0 || s.texH == 0) s.source = Source::Fetch;
  }
  return parallel;
}

void countSpriteSource(RasterProfileCounters& prof, const SpriteSetup& s) {
  (s.source == Source::Decoded && !s.bilinear ? prof.spriteDecoded
   : s.source == Source::Direct32             ? prof.spriteDirect32
   : s.source == Source::Direct16             ? prof.spriteDirect16
                                              : prof.spriteOther)
      .fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void drawSprite(GSCpuBackend& backend, const GSPrimitiveRecord& rec) {
  const GSDrawState& st = rec.state;
  const GSDrawContext& c = st.context;
  const bool profiling = rasterProfiling();
  const auto start = profiling ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  SpriteSetup s{};
  alignas(32) s32 columns[kColumnTableSize], windows[kColumnTableSize / 8];  // filled only where used
  s.columnTable = columns;
  s.windowTable = windows;
  s.backend = &backend;
  s.state = &st;
  s.memory = backend.memory;
  s.texW = st.textureWidth;
  s.texH = st.textureHeight;
  s.fst = st.prim.fst;
  const bool tme = st.prim.tme;
  setCorners(s, rec, tme);
  if (!clipToScissor(s, c)) return;
  const s32 rows = s.ye - s.ys + 1;
  const s64 area = s64(s.xe - s.xs + 1) * rows;
  // Depth and tests that draw nothing.
  s.z = u32(u64(s64(rec.vertices[1].z)));
  s.test = decodeTest(c.test);
  s.ztst = s.test.zte ? s.test.ztst : 1;
  if (s.ztst == 0) return;
  if (s.test.ate && s.test.atst == 0 && s.test.afail == 0) return;
  setSpriteFlags(s, backend, st, rec.vertices[1]);

  RasterProfileCounters& prof = rasterProfileCounters();
  // 4-bit frames are written nibble by nibble into shared bytes: serial.
  const bool parallelSize = rows >= 32 && area >= 0x4000 && !serialDrawing() && bitsPerPixel(s.psm) != 4 &&
                            !depthMayShareFramePages(s, s.ys, s.ye);
  if (!tme) {
    // An alpha test that writes nothing draws nothing.
    if (!s.alwaysPasses) {
      const PixelWriteMask m = alphaTestOutcome(c.test, u32(s.a), s.psm);
      if (!m.rgb && !m.alpha && !m.depth) return;
    }
    // A plain fill is a stream of whole-line stores that one core drives
    // near its store rate: split, it gains little and leaves the lines in
    // other cores' caches for the draws that follow it on this thread.
    if (parallelSize && !plainFill(s))
      RasterWorkerPool::instance().parallelFor(s.ys, s.ye, RasterJob{&s, spriteBandFlat, u64(area)});
    else spriteBandFlat(&s, s.ys, s.ye);
  } else {
    // Texture steps.
    s.du = (s.uRight - s.uLeft) / std::max(s.x1 - s.x0, 1.0f);
    s.dv = (s.vBottom - s.vTop) / std::max(s.y1 - s.y0, 1.0f);
    s.integerStep = s.fst && !s.bilinear && s.du == 1.0f && s.texW > 0;
    if (s.integerStep) s.integerColumn = safeFloor(std::fmaf(s.du, std::max(float(s.xs) - s.x0, 0.0f), s.uLeft));
    const bool parallel = chooseTextureSource(s, backend, st, area, parallelSize);
    s.uStart = std::fmaf(s.du, s.fst ? std::max(float(s.xs) - s.x0, 0.0f) : float(s.xs) + 0.5f - s.x0, s.uLeft);
    setUpTexelGroups(s);
    if (profiling) countSpriteSource(prof, s);
    if (parallel) RasterWorkerPool::instance().parallelFor(s.ys, s.ye, RasterJob{&s, spriteBandTextured, u64(area)});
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
