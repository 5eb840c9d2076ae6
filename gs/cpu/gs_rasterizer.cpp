// Draw dispatch, points and lines, and the rasterizer's process-wide switches.
#include "gs/cpu/gs_rasterizer.h"
#include "gs/cpu/gs_profile_text.h"

#include "gs/cpu/gs_raster_internal.h"
#include "gs/cpu/gs_raster_pool.h"
#include "platform/runtime_log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace gs_cpu {

namespace {

// Global: process-wide choices that tests and benchmarks pin (the product
// keeps Auto and parallel); a draw reads them once at set-up.
std::atomic<TrianglePath> g_path{TrianglePath::Auto};
std::atomic<bool> g_serial{false};

struct PointCoords {
  s32 x, y;
  u32 z;
};

// Drops the vertex's fraction and then takes off the window offset, which is held in sixteenths of
// a pixel: an offset of 0x8000 moves the point by 2048. Depth goes through a 64-bit integer so
// that values from 2^31 up to 2^32 - 1 survive, which a direct conversion to s32 could not hold.
PointCoords windowCoords(const GSVertex& v, const GSDrawContext& c) {
  return {truncToInt(v.x) - s32(c.ofx >> 4), truncToInt(v.y) - s32(c.ofy >> 4), u32(u64(s64(v.z)))};
}

// Runs one pixel through the whole pipeline: scissor, fog, alpha test, destination alpha, depth,
// blending, masks, writes. Points and lines share it. It leaves the dirty rectangle to the caller,
// which marks the primitive's whole box with markBox.
void drawPoint(GSCpuBackend& b, const GSDrawState& st, s32 x, s32 y, u32 z, s32 r, s32 g, s32 bl, s32 a, s32 fog) {
  const GSDrawContext& c = st.context;
  if (x < c.scax0 || x > c.scax1 || y < c.scay0 || y > c.scay1) return;
  const u32 psm = c.frame.psm, fbmsk = c.frame.fbmsk;
  const u32 fbase = c.frame.fbp * 32, bw = std::max<u32>(c.frame.fbw, 1);
  if (st.prim.fge) {
    r = fogChannel(r, fog, st.fcr);
    g = fogChannel(g, fog, st.fcg);
    bl = fogChannel(bl, fog, st.fcb);
  }
  // A pixel that fails the alpha test may still write some of colour, alpha and depth, so the
  // result is three separate flags and the pixel ends here only when all of them are off.
  const PixelWriteMask mask = alphaTestOutcome(c.test, u32(a), psm);
  if (!mask.rgb && !mask.alpha && !mask.depth) return;
  const bool keepAlpha = mask.rgb && !mask.alpha && psm == PSMCT32;
  const TestFields t = decodeTest(c.test);
  const bool dateFormat = psm == PSMCT32 || psm == PSMCT16 || psm == PSMCT16S;
  const bool writeColour = mask.rgb || mask.alpha;
  u32 d = 0;
  // The destination is read only when something below depends on it: the destination alpha test, a
  // frame mask, blending or a preserved alpha. Otherwise d stays 0, so a new use of d or wide has
  // to be added to this condition.
  if ((t.date && dateFormat) || (writeColour && (fbmsk != 0 || st.prim.abe || keepAlpha)))
    d = b.readPixelUnlocked(psm, fbase, bw, u32(x), u32(y));
  if (!destinationAlphaPasses(c.test, psm, d)) return;
  // Blending and masking work on 8-bit channels, so the destination is widened first. A 24-bit
  // frame stores no alpha and gets 0x80, which makes a destination-alpha blend factor 128. The
  // destination alpha test above takes the raw value instead.
  u32 wide = d;
  if (bitsPerPixel(psm) == 16) wide = widen16(d);
  else if (psm == PSMCT24) wide = d | 0x80000000u;
  // With the depth test switched off the pixel counts as passing, the same as ztst 1. Of the other
  // values 0 rejects outright, 2 passes on greater or equal and 3 on greater only, so a pixel with
  // the stored depth passes 2 and fails 3.
  const u32 ztst = t.zte ? t.ztst : 1;
  if (ztst == 0) return;
  if (ztst >= 2) {
    // The depth buffer has no width of its own and is addressed with the frame's.
    const u32 stored = b.readPixelUnlocked(c.zpsm, c.zbp * 32, bw, u32(x), u32(y));
    if (ztst == 2 ? !(z >= stored) : !(z > stored)) return;
  }
  if (writeColour) {
    // With pabe set, a source alpha below 0x80 switches blending off for that pixel, and its
    // colour is written as it came.
    if (st.prim.abe && !(st.pabe && a < 0x80)) {
      const AlphaFields al = decodeAlpha(c.alpha);
      const s32 factor = al.c == 0 ? a : (al.c == 1 ? s32(wide >> 24) : al.fix);
      r = blendChannel(r, wide & 0xFF, al.a, al.b, al.d, factor);
      g = blendChannel(g, (wide >> 8) & 0xFF, al.a, al.b, al.d, factor);
      bl = blendChannel(bl, (wide >> 16) & 0xFF, al.a, al.b, al.d, factor);
    }
    // This has to follow blending and the alpha test, as both use the alpha before its top bit is
    // forced on.
    if (mask.alpha && (c.fba & 1) && psm != PSMCT24) a |= 0x80;
    u32 p = packRgba(r, g, bl, a);
    // Set mask bits keep the destination. With p 0x80FF4020, mask 0x00FF0000 and destination
    // 0x80123456 the result is 0x80124020. The mask is laid out for 32-bit colour, so a 16-bit
    // frame is narrowed only afterwards.
    if (fbmsk) p = (p & ~fbmsk) | (wide & fbmsk);
    if (keepAlpha) p = (p & 0x00FFFFFF) | (wide & 0xFF000000u);
    if (bitsPerPixel(psm) == 16) p = narrow16(p);
    b.writePixelTracked(psm, fbase, bw, u32(x), u32(y), p);
  }
  if (mask.depth && c.zmsk == 0) b.writePixelTracked(c.zpsm, c.zbp * 32, bw, u32(x), u32(y), z);
}

// Takes inclusive corners, hence the + 1 in the sizes, and clips them to the scissor. The early
// return matters because an empty box would turn into a huge unsigned width or height. The box is
// an upper bound: pixels rejected by the tests are marked as well.
void markBox(GSCpuBackend& b, const GSDrawContext& c, s32 x0, s32 y0, s32 x1, s32 y1) {
  x0 = std::max<s32>(x0, c.scax0);
  y0 = std::max<s32>(y0, c.scay0);
  x1 = std::min<s32>(x1, c.scax1);
  y1 = std::min<s32>(y1, c.scay1);
  if (x0 > x1 || y0 > y1) return;
  const u32 bw = std::max<u32>(c.frame.fbw, 1);
  if (c.frame.fbmsk != 0xFFFFFFFFu)
    b.markDirtyRect(c.frame.psm, c.frame.fbp * 32, bw, u32(x0), u32(y0), u32(x1 - x0 + 1), u32(y1 - y0 + 1));
  if (c.zmsk == 0) b.markDirtyRect(c.zpsm, c.zbp * 32, bw, u32(x0), u32(y0), u32(x1 - x0 + 1), u32(y1 - y0 + 1));
}

// Walks the line with an integer error term and draws both end pixels. From (0,0) to (4,2) it
// visits (0,0), (1,1), (2,1), (3,2) and (4,2).
void drawLine(GSCpuBackend& b, const GSPrimitiveRecord& rec) {
  const GSDrawState& st = rec.state;
  const GSDrawContext& c = st.context;
  const GSVertex& v0 = rec.vertices[0];
  const GSVertex& v1 = rec.vertices[1];
  const PointCoords p0 = windowCoords(v0, c), p1 = windowCoords(v1, c);
  if (c.scax0 > c.scax1 || c.scay0 > c.scay1) return;
  const s32 bx0 = std::min(p0.x, p1.x), bx1 = std::max(p0.x, p1.x);
  const s32 by0 = std::min(p0.y, p1.y), by1 = std::max(p0.y, p1.y);
  // Rejects only lines whose box misses the scissor. One that crosses it is walked from end to
  // end, and drawPoint drops the pixels outside.
  if (bx1 < c.scax0 || bx0 > c.scax1 || by1 < c.scay0 || by0 > c.scay1) return;
  // The differences are taken in 64 bits, since two distant 32-bit coordinates can be further
  // apart than an s32 can hold.
  const s64 dx = std::abs(s64(p1.x) - p0.x), dy = std::abs(s64(p1.y) - p0.y);
  const s32 sx = p0.x < p1.x ? 1 : -1, sy = p0.y < p1.y ? 1 : -1;
  s64 err2 = 2 * (dx - dy);
  // The longer axis advances on every step, so this is also the step count. The minimum of 1
  // avoids a division by zero when both ends share a pixel; such a line draws that single pixel.
  const s64 n = std::max<s64>(std::max(dx, dy), 1);
  const float step = 1.0f / float(n);
  s32 x = p0.x, y = p0.y;
  const double z0 = v0.z, z1 = v1.z;
  for (s64 i = 0;; ++i) {
    const float t = float(i) * step;
    // Without Gouraud shading the whole line takes the second vertex's colour. Depth and fog are
    // interpolated either way.
    s32 r = v1.r, g = v1.g, bl = v1.b, a = v1.a;
    if (st.prim.iip) {
      auto lerp = [t](u8 c0, u8 c1) { return floatToByte(float(c0) + t * (float(c1) - float(c0))); };
      r = lerp(v0.r, v1.r);
      g = lerp(v0.g, v1.g);
      bl = lerp(v0.b, v1.b);
      a = lerp(v0.a, v1.a);
    }
    // Computed in double because a float's 24-bit mantissa cannot hold every 32-bit depth.
    const double zf = z0 + double(t) * (z1 - z0);
    const u32 z = u32(u64(s64(zf)));
    const s32 fog = floatToByte(float(v0.fog) + t * (float(v1.fog) - float(v0.fog)));
    drawPoint(b, st, x, y, z, r, g, bl, a, fog);
    if (x == p1.x && y == p1.y) break;
    // Both tests must see the error from before this step; testing err2 after the x update would
    // change which pixels are visited.
    const s64 e = err2;
    if (e >= -dy) {
      err2 -= 2 * dy;
      x += sx;
    }
    if (e <= dx) {
      err2 += 2 * dx;
      y += sy;
    }
  }
  markBox(b, c, bx0, by0, bx1, by1);
}

}  // namespace

bool rasterProfiling() { return gsCpuProfilingEnabled(); }

// Global: profile counters summed over every backend; the host's report
// takes them.
RasterProfileCounters& rasterProfileCounters() {
  static RasterProfileCounters counters;
  return counters;
}

// Each counter is taken just once, since a second take would return only what had arrived in
// between. The counters are cleared one by one, so a draw running meanwhile may be split between
// two reports.
RasterProfileReport takeRasterProfileReport() {
  RasterProfileCounters& p = rasterProfileCounters();
  RasterProfileReport r;
  const auto triUs = takeCount(p.triMicros), tri = takeCount(p.triCount);
  const auto fastUs = takeCount(p.fastMicros), fast = takeCount(p.fastCount), slowUs = takeCount(p.slowMicros), slow = takeCount(p.slowCount);
  r.tri = profilePiece("tri=%gms(%llu,fast=%gms/%llu,slow=%gms/%llu,omp=%llu,Mpx=%g)", microsAsMs(triUs), tri, microsAsMs(fastUs), fast,
               microsAsMs(slowUs), slow, takeCount(p.parallelTriangles), double(takeCount(p.trianglePixels)) * 1e-6);
  const auto sprUs = takeCount(p.spriteMicros), spr = takeCount(p.spriteCount);
  r.spr = profilePiece("spr=%gms(%llu,omp=%llu,Mpx=%g)", microsAsMs(sprUs), spr, takeCount(p.spriteLarge),
               double(takeCount(p.spritePixels)) * 1e-6);
  const auto decUs = takeCount(p.texDecodeMicros);
  r.texDec = profilePiece("texDec=%gms(hit=%llu,miss=%llu)", microsAsMs(decUs), takeCount(p.texHits), takeCount(p.texMisses));
  r.triFail = profilePiece("triFail(ate=%llu,z<2=%llu,date=%llu,fge=%llu,pabe=%llu,fba=%llu,fbmsk=%llu,!fb32=%llu,!z32=%llu,"
                   "zmsk=%llu,noTex=%llu,texEqFb=%llu,abe=%llu,iip=%llu,sz=%llu/%llu/%llu)",
                   takeCount(p.failAte), takeCount(p.failZtst), takeCount(p.failDate), takeCount(p.failFge), takeCount(p.failPabe),
                   takeCount(p.failFba), takeCount(p.failFbmsk), takeCount(p.failFb32), takeCount(p.failZ32), takeCount(p.failZmsk),
                   takeCount(p.failNoTex), takeCount(p.failTexEqFb), takeCount(p.abe), takeCount(p.iip), takeCount(p.sizeSmall),
                   takeCount(p.sizeMedium), takeCount(p.sizeLarge));
  const auto t8 = takeCount(p.texT8), t4 = takeCount(p.texT4), t32 = takeCount(p.tex32), t16 = takeCount(p.tex16), oth = takeCount(p.texOther);
  r.texMiss = profilePiece("texMiss(t8=%llu,t4=%llu,32=%llu,16=%llu,oth=%llu,Mpx=%g)", t8, t4, t32, t16, oth,
                   double(takeCount(p.texDecodedTexels)) * 1e-6);
  const auto sc = takeCount(p.spriteDecoded), sd32 = takeCount(p.spriteDirect32), sd16 = takeCount(p.spriteDirect16);
  r.sprites = profilePiece("spr(c=%llu,d32=%llu,d16=%llu,fb=%llu,nt=%llu)", sc, sd32, sd16, takeCount(p.spriteOther),
                   takeCount(p.spriteUntextured));
  return r;
}

void setTrianglePath(TrianglePath path) { g_path.store(path, std::memory_order_relaxed); }
TrianglePath trianglePath() { return g_path.load(std::memory_order_relaxed); }
bool eightWideAvailable() { return eightWideKernels() != nullptr; }

// Sprites take their eight-wide kernels on the Auto path and draw per pixel
// on the others, so that tests and benchmarks can set the two side by side.
SpriteSpan8Fn spriteSpan8Kernel() {
  // The processor check guards the kernel pointer itself, so a caller never receives code that the
  // machine cannot run.
  return eightWideKernels() && trianglePath() == TrianglePath::Auto ? kSpriteSpan8 : nullptr;
}
BlockRowFillFn blockRowFillKernel() {
  return eightWideKernels() && trianglePath() == TrianglePath::Auto ? kFillBlockRow8 : nullptr;
}
SpriteTexelRow8Fn spriteTexelRow8Kernel() {
  return eightWideKernels() && trianglePath() == TrianglePath::Auto ? kSpriteTexelRow8 : nullptr;
}

const TriangleKernelFn* eightWideKernels() {
  // Tested once per process. Both features are required, and a null result is what
  // eightWideAvailable and the kernel getters above go by.
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return supported ? kTriangleEightWideKernels : nullptr;
}
void setSerialDrawing(bool serial) { g_serial.store(serial, std::memory_order_relaxed); }
bool serialDrawing() { return g_serial.load(std::memory_order_relaxed); }

// Rows y0 to y1 are inclusive. A single row runs on the calling thread, and so does an empty
// range, so a band function has to accept y0 > y1.
void runBands(s32 y0, s32 y1, void (*band)(const void*, s32, s32), const void* context, u64 pixels) {
  if (serialDrawing() || y0 >= y1) {
    band(context, y0, y1);
    return;
  }
  RasterWorkerPool::instance().parallelFor(y0, y1, RasterJob{context, band, pixels});
}

namespace {
void drawPrimitiveUnguarded(GSCpuBackend& b, const GSPrimitiveRecord& rec);
}

// A draw never throws into the GS front end: a failed allocation (texture
// texels, the worker pool) drops this primitive and is reported once.
void drawPrimitiveByType(GSCpuBackend& b, const GSPrimitiveRecord& rec) {
  try {
    drawPrimitiveUnguarded(b, rec);
  } catch (const std::exception& e) {
    // Global: reported once per process.
    static std::atomic<bool> reported{false};
    // The exchange returns the previous value, so even with several threads failing together only
    // one sees false and logs.
    if (!reported.exchange(true)) RUNTIME_LOG("[gs] software draw failed: %s\n", e.what());
  }
}

namespace {

// Strips and fans share the cases of single lines and triangles, because a record holds one
// primitive with its own vertices. Unknown types draw nothing.
void drawPrimitiveUnguarded(GSCpuBackend& b, const GSPrimitiveRecord& rec) {
  if (!b.memory || rec.vertexCount == 0) return;
  const GSDrawState& st = rec.state;
  const GSDrawContext& c = st.context;
  switch (st.prim.type) {
    case 0: {
      const GSVertex& v = rec.vertices[0];
      const PointCoords p = windowCoords(v, c);
      drawPoint(b, st, p.x, p.y, p.z, v.r, v.g, v.b, v.a, v.fog);
      if (p.x >= c.scax0 && p.x <= c.scax1 && p.y >= c.scay0 && p.y <= c.scay1) markBox(b, c, p.x, p.y, p.x, p.y);
      break;
    }
    case 1:
    case 2: drawLine(b, rec); break;
    case 3:
    case 4:
    case 5: {
      // With profiling off, a triangle costs no clock reads.
      if (!rasterProfiling()) {
        drawTriangle(b, rec);
        break;
      }
      const auto start = std::chrono::steady_clock::now();
      drawTriangle(b, rec);
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
      RasterProfileCounters& p = rasterProfileCounters();
      // Whole microseconds are added per triangle, so 1,999 ns counts as 1.
      p.triMicros.fetch_add(u64(ns.count()) / 1000, std::memory_order_relaxed);
      p.triCount.fetch_add(1, std::memory_order_relaxed);
      break;
    }
    case 6: drawSprite(b, rec); break;
    default: break;
  }
}

}  // namespace

}  // namespace gs_cpu
