// Triangle set-up: rejection, orientation, clipped box, edges, planes,
// constant folding of alpha test and blend, kernel choice and marking.
#include "gs/cpu/gs_raster_internal.h"
#include "gs/cpu/gs_raster_pool.h"

#include <chrono>

namespace gs_cpu {

namespace {

// The v > 0 guard keeps zero out, since 0 & -1 is 0 and would pass; setTextureParameters relies on
// that before it counts trailing zeros.
bool isPowerOfTwo(s32 v) { return v > 0 && (v & (v - 1)) == 0; }

// Barycentric weights at the first pixel centre of the clipped box, with their steps per pixel and
// per row. The steps of l2 are left out because the weights sum to one, so they are the negated
// sums of the other two.
struct Weights {
  double l0, l1, l2, dl0dx, dl1dx, dl0dy, dl1dy;
};

Plane planeOf(const Weights& w, float a0, float a1, float a2) {
  const float l0 = float(w.l0), l1 = float(w.l1), l2 = float(w.l2);
  const float dl0dx = float(w.dl0dx), dl1dx = float(w.dl1dx), dl0dy = float(w.dl0dy), dl1dy = float(w.dl1dy);
  Plane p;
  p.v = l0 * a0 + l1 * a1 + l2 * a2;
  p.dx = (a0 - a2) * dl0dx + (a1 - a2) * dl1dx;
  p.dy = (a0 - a2) * dl0dy + (a1 - a2) * dl1dy;
  return p;
}

// 1 when every texel alpha is 0x80, 2 when each is 0 or 0x80, else 0;
// kept in the entry for the decode that produced the texels.
u8 classifyTextureAlpha(GSTextureCacheEntry& e) {
  if (e.texels.empty()) return 0;
  // The scan covers the whole texture, so its result is reused until the entry's generation
  // changes.
  if (e.alphaScanGeneration == e.generation) return e.alphaScan;
  bool all80 = true, only0or80 = true;
  for (const u32 texel : e.texels) {
    const u32 a = texel >> 24;
    if (a != 0x80) all80 = false;
    if (a != 0x80 && a != 0) {
      // all80 is already false at this point, so stopping early still yields class 0.
      only0or80 = false;
      break;
    }
  }
  e.alphaScan = all80 ? 1 : (only0or80 ? 2 : 0);
  e.alphaScanGeneration = e.generation;
  return e.alphaScan;
}

void kernelBand(const void* c, s32 y0, s32 y1);

// Borrowed pointers to drawTriangle's locals, passed to the pool as an untyped pointer; the job
// has to outlive every band that uses it.
struct KernelJob {
  const TriangleSetup* setup;
  TriangleKernelFn kernel;
};
// Adapts a kernel to the pool's callback form. The pointer must really be a KernelJob, as the cast
// checks nothing.
void kernelBand(const void* c, s32 y0, s32 y1) {
  const KernelJob& j = *static_cast<const KernelJob*>(c);
  j.kernel(*j.setup, y0, y1);
}
void genericBand(const void* c, s32 y0, s32 y1) {
  genericTriangleBand(*static_cast<const TriangleBandContext*>(c), y0, y1);
}

// Positions with XYOFFSET removed, in counter-clockwise order, and the
// triangle's box clipped to the scissor.
struct TriangleShape {
  // Still carries XYOFFSET in x and y; the corrected positions are in xs and ys. All three arrays
  // share one vertex order, so a swap has to touch each of them.
  GSVertex v[3];
  float xs[3], ys[3];
  float area = 0;  // positive once ordered
  s32 ymax = 0, width = 0, rows = 0;
};

// False when the triangle covers no pixel centre inside the scissor.
bool shapeTriangle(const GSPrimitiveRecord& rec, const GSDrawContext& c, TriangleShape& t, TriangleSetup& s) {
  for (int i = 0; i < 3; ++i) {
    t.v[i] = rec.vertices[i];
    // The offset is in sixteenths of a pixel: an ofx of 32768 moves the triangle left by 2048
    // pixels.
    t.xs[i] = t.v[i].x - float(c.ofx) * 0.0625f;
    t.ys[i] = t.v[i].y - float(c.ofy) * 0.0625f;
  }
  const float* xs = t.xs;
  const float* ys = t.ys;
  // Twice the signed area: (0,0), (10,0), (0,10) gives (-10) * (-10) = 100 for a triangle of 50
  // pixels.
  t.area = (xs[0] - xs[2]) * (ys[1] - ys[2]) + (ys[0] - ys[2]) * (xs[2] - xs[1]);
  // Written as a negated comparison so that a NaN area is rejected too. It also keeps the division
  // by the area in setPlanes away from zero.
  if (!(std::fabs(t.area) >= 0.001f)) return false;

  const float fxmin = std::min({xs[0], xs[1], xs[2]}), fxmax = std::max({xs[0], xs[1], xs[2]});
  const float fymin = std::min({ys[0], ys[1], ys[2]}), fymax = std::max({ys[0], ys[1], ys[2]});
  if (fxmax < c.scax0 || fxmin > float(c.scax1) + 1 || fymax < c.scay0 || fymin > float(c.scay1) + 1) return false;
  // Pixel x has its centre at x + 0.5, and the 0.0001 of slack keeps centres that lie on the
  // border. A minimum of 10.5 gives ceil(9.9999) = 10, while 10.6 gives 11. The edge tie rules
  // then decide who owns a border centre.
  const s32 left = truncToInt(std::ceil(fxmin - 0.5001f)), right = truncToInt(std::floor(fxmax - 0.4999f));
  const s32 top = truncToInt(std::ceil(fymin - 0.5001f)), bottom = truncToInt(std::floor(fymax - 0.4999f));
  if (left > right || top > bottom || right < c.scax0 || left > c.scax1 || bottom < c.scay0 || top > c.scay1)
    return false;

  // Swapping vertices 1 and 2 flips the sign of the area. After this t.v[2] may no longer be the
  // last vertex submitted, so flat colour has to come from the record.
  if (t.area < 0) {
    std::swap(t.v[1], t.v[2]);
    std::swap(t.xs[1], t.xs[2]);
    std::swap(t.ys[1], t.ys[2]);
    t.area = -t.area;
  }
  // The rejections above, and the scissor check in drawTriangle, ensure that the clipped box holds
  // at least one pixel, so width and rows are 1 or more.
  s.xmin = std::max<s32>(left, c.scax0);
  s.xmax = std::min<s32>(right, c.scax1);
  s.ymin = std::max<s32>(top, c.scay0);
  t.ymax = std::min<s32>(bottom, c.scay1);
  t.width = s.xmax - s.xmin + 1;
  t.rows = t.ymax - s.ymin + 1;
  return true;
}

// Edge functions at the first pixel centre, their steps and tie rules.
void setEdges(const TriangleShape& t, TriangleSetup& s) {
  const float* xs = t.xs;
  const float* ys = t.ys;
  const float ox = float(s.xmin) + 0.5f, oy = float(s.ymin) + 0.5f;
  // Edge k lies opposite vertex k. Its function is zero along that edge and equals the doubled
  // area at vertex k, which is why setPlanes can divide e0 and e1 by the area to get weights.
  const float edx[3] = {ys[1] - ys[2], ys[2] - ys[0], ys[0] - ys[1]};
  const float edy[3] = {xs[2] - xs[1], xs[0] - xs[2], xs[1] - xs[0]};
  s.e0 = edx[0] * (ox - xs[2]) + edy[0] * (oy - ys[2]);
  s.e1 = edx[1] * (ox - xs[0]) + edy[1] * (oy - ys[0]);
  s.e2 = edx[2] * (ox - xs[1]) + edy[2] * (oy - ys[1]);
  u8 ties[3];
  for (int k = 0; k < 3; ++k) {
    // An almost horizontal edge hardly changes along a row, so it gets a reciprocal of 0 instead
    // of a huge or infinite one.
    s.edges[k] = {edx[k], edy[k], std::fabs(edx[k]) > 1e-5f ? 1.0f / edx[k] : 0.0f};
    // Left edges, and top edges when exactly horizontal, own the centres lying on them. A
    // neighbour with the same winding walks the shared edge the other way, with both steps
    // negated, so just one of the two draws such a pixel.
    ties[k] = edx[k] > 0 || (edx[k] == 0 && edy[k] > 0);
  }
  s.tie0 = ties[0];
  s.tie1 = ties[1];
  s.tie2 = ties[2];
}

// Has to run before setPlanes and setTextureFunction, which branch on the tme and gouraud values
// set here, and before drawTriangle checks the texture size.
void setTextureParameters(TriangleSetup& s, const GSDrawState& st, const ClampFields& clamp, const GSVertex (&v)[3]) {
  s.texWidth = st.textureWidth;
  s.texHeight = st.textureHeight;
  const bool pow2 = isPowerOfTwo(s.texWidth) && isPowerOfTwo(s.texHeight);
  s.repeatMasks = clamp.wms == 0 && clamp.wmt == 0 && pow2;
  s.powerOfTwoWrap = clamp.wms <= 1 && clamp.wmt <= 1 && pow2;
  // The trailing zero count is undefined for 0, and powerOfTwoWrap rules that out. A width of 256
  // gives 8.
  s.texWidthLog2 = s.powerOfTwoWrap ? __builtin_ctz(u32(s.texWidth)) : 0;
  s.clampU = clamp.wms == 1;
  s.clampV = clamp.wmt == 1;
  // Works as a bit mask only for a power of two, such as 255 for 256; for other sizes it is just
  // the last texel index.
  s.uMask = s.texWidth - 1;
  s.vMask = s.texHeight - 1;
  s.minU = clamp.minu;
  s.maxU = clamp.maxu;
  s.minV = clamp.minv;
  s.maxV = clamp.maxv;
  s.wms = clamp.wms;
  s.wmt = clamp.wmt;
  // Three equal vertex colours count as flat even with iip set, which saves the colour planes.
  s.gouraud = st.prim.iip && (v[0].r != v[1].r || v[0].r != v[2].r || v[0].g != v[1].g || v[0].g != v[2].g ||
                              v[0].b != v[1].b || v[0].b != v[2].b || v[0].a != v[1].a || v[0].a != v[2].a);
  s.bilinear = st.bilinear;
  s.tme = st.prim.tme;
}

// Depth, colour, texture and fog planes from the barycentric weights; a
// constant Q turns S and T into affine U and V.
void setPlanes(TriangleSetup& s, const TriangleShape& t, const GSDrawState& st, bool haveTexels) {
  const GSVertex* v = t.v;
  const double invArea = 1.0 / double(t.area);
  Weights w;
  w.l0 = double(s.e0) * invArea;
  w.l1 = double(s.e1) * invArea;
  // Taken as the remainder so that the three weights sum to one.
  w.l2 = 1.0 - w.l0 - w.l1;
  w.dl0dx = double(s.edges[0].dx) * invArea;
  w.dl1dx = double(s.edges[1].dx) * invArea;
  w.dl0dy = double(s.edges[0].dy) * invArea;
  w.dl1dy = double(s.edges[1].dy) * invArea;
  // Worked out in double because a float holds 24 significant bits: a depth of 16777217 would
  // already round to 16777216.
  s.z = w.l0 * v[0].z + w.l1 * v[1].z + w.l2 * v[2].z;
  s.dzdx = (v[0].z - v[2].z) * w.dl0dx + (v[1].z - v[2].z) * w.dl1dx;
  s.dzdy = (v[0].z - v[2].z) * w.dl0dy + (v[1].z - v[2].z) * w.dl1dy;
  if (s.gouraud) {
    s.r = planeOf(w, v[0].r, v[1].r, v[2].r);
    s.g = planeOf(w, v[0].g, v[1].g, v[2].g);
    s.b = planeOf(w, v[0].b, v[1].b, v[2].b);
    s.a = planeOf(w, v[0].a, v[1].a, v[2].a);
  }
  s.q.v = 1.0f;
  if (s.tme) {
    if (st.prim.fst) {
      // U and V come in sixteenths of a texel. Decoded texels are addressed in whole texels, so
      // 168 becomes 10.5; without them the raw value is kept, because the generic band passes it
      // on as an integer.
      const float k = haveTexels ? 1.0f / 16.0f : 1.0f;
      s.u = planeOf(w, v[0].u * k, v[1].u * k, v[2].u * k);
      s.v = planeOf(w, v[0].v * k, v[1].v * k, v[2].v * k);
    } else {
      // S and T are normalised, so with decoded texels they are scaled to the texture size: 0.5 on
      // a width of 256 becomes 128, still to be divided by Q.
      const float kw = haveTexels ? float(s.texWidth) : 1.0f, kh = haveTexels ? float(s.texHeight) : 1.0f;
      s.s = planeOf(w, v[0].s * kw, v[1].s * kw, v[2].s * kw);
      s.t = planeOf(w, v[0].t * kh, v[1].t * kh, v[2].t * kh);
      s.q = planeOf(w, v[0].q, v[1].q, v[2].q);
    }
  }
  const bool fge = st.prim.fge;
  s.fogConstant = fge && v[0].fog == v[1].fog && v[0].fog == v[2].fog;
  s.constantFog = v[0].fog;
  if (fge && !s.fogConstant) s.f = planeOf(w, v[0].fog, v[1].fog, v[2].fog);

  s.affine = st.prim.fst;
  // The steps must be exactly zero, since any slope in Q needs a division per pixel.
  if (s.tme && !st.prim.fst && s.q.dx == 0.0f && s.q.dy == 0.0f) {
    float q = s.q.v;
    // Replaces a Q that is zero, tiny or NaN, so the divisions below can't blow up.
    if (!(std::fabs(q) > 1e-20f)) q = 1.0f;
    s.u = {s.s.v / q, s.s.dx / q, s.s.dy / q};
    s.v = {s.t.v / q, s.t.dx / q, s.t.dy / q};
    s.affine = 1;
  }
}

// Flat colour (the last vertex's) and the texture function's shortcuts.
void setTextureFunction(TriangleSetup& s, const GSVertex& last, const GSTex0Record& tex0) {
  // The caller passes the record's third vertex, because shapeTriangle may have moved it within
  // its own array.
  s.flatR = last.r;
  s.flatG = last.g;
  s.flatB = last.b;
  s.flatA = last.a;
  // The fields below stay untouched for untextured triangles; their readers check s.tme first.
  if (!s.tme) return;
  // Two cases give the texel unchanged: decal with texture alpha, and modulation by a flat 0x80 in
  // all four channels, as (200 * 128) >> 7 is 200 again.
  s.texelIsColour = (tex0.tfx == 1 && tex0.tcc) || (!s.gouraud && last.r == 0x80 && last.g == 0x80 && last.b == 0x80 &&
                                                    last.a == 0x80 && tex0.tfx == 0 && tex0.tcc);
  s.modulate = tex0.tfx == 0;
  s.tcc = tex0.tcc;
}

// On the fast path: an alpha test every source alpha passes and a blend
// that leaves every pixel as drawn (a source alpha of 0x80 in a lerp)
// are dropped, so a cheaper kernel runs.
void dropNeutralTestAndBlend(GSCpuBackend& backend, const TriangleSetup& s, const TestFields& test,
                             const AlphaFields& alpha, const GSTex0Record& tex0, bool& alphaTestNeeded, bool& abe) {
  const bool vertexAlpha128 = s.gouraud ? (s.a.v == 128.0f && s.a.dx == 0.0f && s.a.dy == 0.0f) : s.flatA == 0x80;
  u8 textureAlphaClass = 0;
  // The last cache entry is used only if its texel pointer matches this triangle's, so the alpha
  // class can't come from another texture.
  if (s.tme && s.tcc && s.texels && backend.lastTextureEntry < GS_TEXTURE_CACHE_ENTRIES) {
    GSTextureCacheEntry& e = backend.textureCache[backend.lastTextureEntry];
    if (e.valid && e.texels.data() == s.texels) textureAlphaClass = classifyTextureAlpha(e);
  }
  // survivors128 means that alpha 0 fails the test and is discarded, so whatever gets through has
  // 0x80. It needs unfiltered texels, as bilinear mixing of 0 and 0x80 can give values in between.
  bool sourceAlpha128 = false, survivors128 = false;
  if (s.tme && s.tcc) {
    if (tex0.tfx == 1 || (tex0.tfx == 0 && vertexAlpha128)) {
      if (textureAlphaClass == 1)
        sourceAlpha128 = true;
      else if (!s.bilinear && textureAlphaClass == 2 && test.ate && test.afail == 0 &&
               !alphaTestPasses(test.atst, test.aref, 0) && alphaTestPasses(test.atst, test.aref, 128))
        survivors128 = true;
    }
  } else if (s.tme && !s.tcc && tex0.tfx > 1) {
    // neither
  } else {
    sourceAlpha128 = vertexAlpha128;
  }
  // survivors128 doesn't count here: in that case the test is what removes the pixels with alpha
  // 0, so it has to stay.
  if (sourceAlpha128 && alphaTestNeeded && alphaTestPasses(test.atst, test.aref, 128)) alphaTestNeeded = false;
  // A factor of 128 turns the lerp into the source: with source 200 and destination 50, ((150 *
  // 128) >> 7) + 50 is 200.
  if (abe && s.lerpBlend && ((alpha.c == 2 && alpha.fix == 0x80) || (alpha.c == 0 && (sourceAlpha128 || survivors128))))
    abe = false;
}

void setKernelFields(TriangleSetup& s, const GSCpuBackend& backend, const GSDrawState& st, const TestFields& test,
                     const AlphaFields& alpha, s32 ztst) {
  const GSDrawContext& c = st.context;
  s.localMemory = backend.memory;
  s.tex0 = c.tex0;
  // Page number to block address, at 32 blocks a page: page 2 starts at block 64. This is the unit
  // of tbp0, so the two can be compared.
  s.frameBase = c.frame.fbp * 32;
  // A width of 0 would put every row of pages on the same addresses, so it counts as 1.
  s.frameWidth = std::max<u32>(c.frame.fbw, 1);
  s.depthBase = c.zbp * 32;
  s.fbmsk = c.frame.fbmsk;
  s.ztst = ztst;
  s.atst = test.atst;
  s.aref = test.aref;
  s.afail = test.afail;
  s.blendA = alpha.a;
  s.blendB = alpha.b;
  s.blendC = alpha.c;
  s.blendD = alpha.d;
  s.fix = alpha.fix;
  s.fogR = st.fcr;
  s.fogG = st.fcg;
  s.fogB = st.fcb;
}

// How the triangle is drawn: the kernels or the generic band, serial or in
// bands on the worker pool.
struct TriangleRoute {
  bool fast = false, parallel = false;
  bool dateActive = false, frameCt32 = false, depthZ32 = false, haveTexels = false;
  u64 pixels = 0;  // covered: half the doubled area, at most the box
  s32 widestRow = 0;  // the middle vertex's row, where the triangle is widest
};

// Runs only while profiling, after setKernelFields, whose frameBase, ztst and fbmsk it reads.
// Sizes are judged by the clipped box, not by covered pixels.
void countTriangle(RasterProfileCounters& prof, const TriangleSetup& s, const TriangleShape& t, const GSDrawState& st,
                   const TestFields& test, const TriangleRoute& route, bool abe) {
  const s64 px = s64(t.rows) * t.width;
  (px < 128 ? prof.sizeSmall : px < 2048 ? prof.sizeMedium : prof.sizeLarge).fetch_add(1, std::memory_order_relaxed);
  if (abe) prof.abe.fetch_add(1, std::memory_order_relaxed);
  if (st.prim.iip) prof.iip.fetch_add(1, std::memory_order_relaxed);
  if (route.fast) return;
  // The counts below overlap, since one triangle can raise several. Some of them, such as fog or a
  // frame mask, describe the state and don't by themselves rule out the kernels.
  auto bump = [](std::atomic<u64>& a, bool cond) {
    if (cond) a.fetch_add(1, std::memory_order_relaxed);
  };
  bump(prof.failAte, test.ate && test.atst != 1);
  bump(prof.failZtst, s.ztst < 2);
  bump(prof.failDate, route.dateActive);
  bump(prof.failFge, st.prim.fge);
  bump(prof.failPabe, st.pabe);
  bump(prof.failFba, s.fba);
  bump(prof.failFbmsk, s.fbmsk != 0);
  bump(prof.failFb32, !route.frameCt32);
  bump(prof.failZ32, !route.depthZ32);
  bump(prof.failZmsk, !s.depthWrite);
  bump(prof.failNoTex, s.tme && !route.haveTexels);
  bump(prof.failTexEqFb, s.tme && !route.haveTexels && st.context.tex0.tbp0 == s.frameBase);
}

void drawGeneric(GSCpuBackend& backend, const GSDrawState& st, const TriangleSetup& s, const TestFields& test,
                 const TriangleRoute& route, bool alwaysPasses, s32 ymax) {
  const GSDrawContext& c = st.context;
  const u32 psm = c.frame.psm, zpsm = c.zpsm;
  TriangleBandContext g;
  g.setup = &s;
  g.backend = &backend;
  g.state = &st;
  g.frameIsCt32 = route.frameCt32;
  g.depthIsZ32 = route.depthZ32;
  g.frame16 = bitsPerPixel(psm) == 16;
  g.frameCt24 = psm == PSMCT24;
  g.psm = psm;
  g.zpsm = zpsm;
  // The mask keeps the format number within 0 to 63 for the table lookup.
  g.frameRead = backend.pixelReaders[psm & 63];
  g.frameWrite = backend.pixelWriters[psm & 63];
  g.depthRead = backend.pixelReaders[zpsm & 63];
  g.depthWrite = backend.pixelWriters[zpsm & 63];
  g.dateActive = route.dateActive;
  g.datm = test.datm;
  // DATE has to see the destination pixel first, so it moves the depth test behind it; ztst 1 has
  // no test to run early.
  g.earlyDepth = !route.dateActive && s.ztst >= 2;
  g.alphaAlwaysPasses = alwaysPasses;
  // Takes the register's own flag, since the blend is dropped only on the fast path.
  g.abe = st.prim.abe;
  g.pabe = st.pabe;
  g.fge = st.prim.fge;
  g.fst = st.prim.fst;
  if (route.parallel)
    RasterWorkerPool::instance().parallelFor(s.ymin, ymax, RasterJob{&g, genericBand, route.pixels, route.widestRow});
  else
    genericTriangleBand(g, s.ymin, ymax);
}

}  // namespace

// Leaves early when nothing can be drawn, then builds the set-up in a fixed order: shape, edges,
// texture fields, decoded texels, planes, texture function, kernel fields. Each step reads results
// of earlier ones. The triangle then goes to a span kernel or to the generic band, on this thread
// or in bands on the pool, and the written box is marked dirty at the end.
void drawTriangle(GSCpuBackend& backend, const GSPrimitiveRecord& rec) {
  const GSDrawState& st = rec.state;
  const GSDrawContext& c = st.context;
  const TestFields test = decodeTest(c.test);
  const AlphaFields alpha = decodeAlpha(c.alpha);
  const u32 psm = c.frame.psm, zpsm = c.zpsm;

  // Tests and scissor that draw nothing.
  const s32 ztst = test.zte ? test.ztst : 1;
  // A disabled depth test counts as 1, which always passes; 0 never passes, so no pixel survives.
  if (ztst == 0) return;
  if (test.ate && test.atst == 0 && test.afail == 0) return;
  if (c.scax0 > c.scax1 || c.scay0 > c.scay1) return;

  TriangleSetup s;
  TriangleShape t;
  if (!shapeTriangle(rec, c, t, s)) return;
  setEdges(t, s);

  // Alpha tests that always pass or always fail.
  bool alwaysPasses =
      !test.ate || test.atst == 1 || (test.atst == 5 && test.aref == 0) || (test.atst == 3 && test.aref == 255);
  // No alpha is below 0, so each pixel fails and is discarded. Leaving here also saves the texture
  // decode.
  if (test.ate && test.afail == 0 && test.atst == 2 && test.aref == 0) return;

  TriangleRoute route;
  route.dateActive = test.date && (psm == PSMCT32 || psm == PSMCT16 || psm == PSMCT16S);
  s.fba = (c.fba & 1) && psm != PSMCT24;
  s.depthWrite = c.zmsk == 0;
  s.z24 = zpsm == PSMZ24;
  route.frameCt32 = psm == PSMCT32;
  route.depthZ32 = zpsm == PSMZ32 || zpsm == PSMZ24;
  setTextureParameters(s, st, decodeClamp(c.clamp), t.v);

  const u32 frameBase = c.frame.fbp * 32;
  // A texture that starts at the frame base is not decoded up front, because drawing may change it
  // on the way; the generic band then fetches its texels from local memory.
  if (s.tme && c.tex0.tbp0 != frameBase && s.texWidth >= 1 && s.texWidth <= 1024 && s.texHeight >= 1 &&
      s.texHeight <= 1024)
    s.texels = decodeTexture(backend, st);
  route.haveTexels = s.texels != nullptr;
  setPlanes(s, t, st, route.haveTexels);

  const bool texOk = route.haveTexels || !s.tme;
  // 4-bit frames are written nibble by nibble into shared bytes: serial.
  route.parallel = texOk && t.rows >= 32 && s64(t.rows) * t.width >= 0x4000 && t.area >= 16384.0f &&
                   bitsPerPixel(psm) != 4 && !serialDrawing();
  // t.area belongs to the unclipped triangle, so the clipped box caps the estimate.
  route.pixels = u64(std::min(double(t.area) * 0.5, double(t.rows) * double(t.width)));
  // The median of the three rows: for 10, 50 and 30 it is max(10, min(50, 30)) = 30. It isn't
  // clipped, so it can lie outside the rows drawn.
  route.widestRow = truncToInt(std::max(std::min(t.ys[0], t.ys[1]), std::min(std::max(t.ys[0], t.ys[1]), t.ys[2])));
  route.fast = !route.dateActive && !st.pabe && route.frameCt32 && route.depthZ32 && texOk &&
               trianglePath() != TrianglePath::Generic;
  const GSTex0Record& tex0 = c.tex0;
  setTextureFunction(s, rec.vertices[2], tex0);

  // Constant alpha folds the alpha test.
  if (!alwaysPasses && !s.gouraud && (!s.tme || (!tex0.tcc && (tex0.tfx == 0 || tex0.tfx == 1)))) {
    if (alphaTestPasses(test.atst, test.aref, s.flatA))
      alwaysPasses = true;
    else if (test.afail == 0)
      return;
  }
  s.lerpBlend = alpha.a == 0 && alpha.b == 1 && alpha.d == 1;
  bool alphaTestNeeded = !alwaysPasses;
  bool abe = st.prim.abe;
  if (route.fast && (abe || alphaTestNeeded))
    dropNeutralTestAndBlend(backend, s, test, alpha, tex0, alphaTestNeeded, abe);

  setKernelFields(s, backend, st, test, alpha, ztst);
  // The even-numbered kernels assume all of this: no frame mask, depth written, and a depth test
  // of 2 or 3.
  const bool fastDepth = s.fbmsk == 0 && s.depthWrite && (ztst == 2 || ztst == 3);
  // The bits must match those the kernel template decodes. Alpha test, fog, no blend and general
  // depth give 8 + 4 + 0 + 1 = 13.
  const int kernel = 8 * alphaTestNeeded + 4 * st.prim.fge + 2 * abe + (fastDepth ? 0 : 1);

  const bool profiling = rasterProfiling();
  RasterProfileCounters& prof = rasterProfileCounters();
  std::chrono::steady_clock::time_point start;
  if (profiling) {
    countTriangle(prof, s, t, st, test, route, abe);
    start = std::chrono::steady_clock::now();
  }

  if (route.fast) {
    // Null means that no eight-wide kernels are in use, and the scalar table serves instead. Both
    // tables are indexed by the same number.
    const TriangleKernelFn* eight = trianglePath() == TrianglePath::Auto ? eightWideKernels() : nullptr;
    KernelJob job{&s, eight ? eight[kernel] : kTriangleSpanKernels[kernel]};
    if (route.parallel)
      RasterWorkerPool::instance().parallelFor(s.ymin, t.ymax, RasterJob{&job, kernelBand, route.pixels, route.widestRow});
    else
      job.kernel(s, s.ymin, t.ymax);
  } else {
    drawGeneric(backend, st, s, test, route, alwaysPasses, t.ymax);
  }

  // Mark the box written.
  const u32 width = u32(t.width), rows = u32(t.rows);
  // A mask of all ones leaves each frame bit as it was, so there is nothing to mark.
  if (s.fbmsk != 0xFFFFFFFFu)
    backend.markDirtyRect(psm, frameBase, s.frameWidth, u32(s.xmin), u32(s.ymin), width, rows);
  if (s.depthWrite) backend.markDirtyRect(zpsm, s.depthBase, s.frameWidth, u32(s.xmin), u32(s.ymin), width, rows);

  if (profiling) {
    // Covers drawing and dirty marking, not set-up or texture decoding. Whole microseconds only:
    // 900 ns adds 0.
    const u64 us = u64(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()) / 1000;
    prof.trianglePixels.fetch_add(u64(rows) * u64(width), std::memory_order_relaxed);
    if (route.parallel) prof.parallelTriangles.fetch_add(1, std::memory_order_relaxed);
    (route.fast ? prof.fastMicros : prof.slowMicros).fetch_add(us, std::memory_order_relaxed);
    (route.fast ? prof.fastCount : prof.slowCount).fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace gs_cpu
