// Shared set-up records and per-pixel rules of the rasterizer's paths.
// Everything here is header-inline so that the span kernels, the generic
// band, sprites and the eight-wide kernels use one definition of each rule.
#pragma once

#include "gs/cpu/gs_rasterizer.h"
#include "gs/cpu/gs_sprite_kernels.h"

#include <algorithm>
#include <cmath>

namespace gs_cpu {

// Value at the bounding box corner (xmin, ymin) plus its change per column and per row.
// PlaneCursor evaluates it as v + dy * (y - ymin) + dx * (x - xmin), so v must be taken at that
// corner and not at a vertex or at the screen origin.
struct Plane {
  float v = 0, dx = 0, dy = 0;
};

// Change of an edge value per column and per row. invDx only speeds up the search in
// clipSpanToEdge: it is used when its sign matches dx, and a zero makes the search walk pixel by
// pixel to the same answer.
struct EdgeStep {
  float dx = 0, dy = 0, invDx = 0;
};

struct TextureFunction {
  u8 tcc = 0, tfx = 0;
};

// Read-only block the sixteen triangle kernels receive.
struct TriangleSetup {
  s32 xmin = 0, xmax = 0, ymin = 0;
  // e0, e1 and e2 are the edge values at (xmin, ymin). Entry k of edges and the matching tie flag
  // belong to the same edge, so all three must be reordered together.
  float e0 = 0, e1 = 0, e2 = 0;
  EdgeStep edges[3];
  // A nonzero flag makes a pixel whose edge value is exactly zero count as inside that edge.
  u8 tie0 = 0, tie1 = 0, tie2 = 0;
  double z = 0, dzdx = 0, dzdy = 0;
  Plane r, g, b, a;
  Plane u, v;
  Plane s, t, q;
  Plane f;
  u8* localMemory = nullptr;
  const u32* texels = nullptr;
  GSTex0Record tex0;
  u32 frameBase = 0, frameWidth = 1, depthBase = 0, fbmsk = 0;
  s32 ztst = 1, atst = 0;
  s32 texWidth = 1, texHeight = 1, texWidthLog2 = 0;
  s32 uMask = 0, vMask = 0;
  u16 minU = 0, maxU = 0, minV = 0, maxV = 0;
  u8 wms = 0, wmt = 0, aref = 0, afail = 0;
  u8 blendA = 0, blendB = 0, blendC = 0, blendD = 0, fix = 0;
  u8 flatR = 0, flatG = 0, flatB = 0, flatA = 0;
  s32 fogR = 0, fogG = 0, fogB = 0, constantFog = 0;
  u8 z24 = 0, depthWrite = 0, tme = 0, affine = 0, gouraud = 0, texelIsColour = 0, modulate = 0, tcc = 0;
  u8 repeatMasks = 0, powerOfTwoWrap = 0, clampU = 0, clampV = 0, bilinear = 0, fogConstant = 0, lerpBlend = 0,
     fba = 0;
};

// What the generic band needs beyond the kernels' set-up block.
struct TriangleBandContext {
  const TriangleSetup* setup = nullptr;
  GSCpuBackend* backend = nullptr;
  const GSDrawState* state = nullptr;
  u8 frameIsCt32 = 0, depthIsZ32 = 0, frame16 = 0, frameCt24 = 0;
  u32 psm = 0, zpsm = 0;
  GSPixelReader frameRead = nullptr, depthRead = nullptr;
  GSPixelWriter frameWrite = nullptr, depthWrite = nullptr;
  u8 dateActive = 0, datm = 0, earlyDepth = 0, alphaAlwaysPasses = 0;
  u8 abe = 0, pabe = 0, fge = 0, fst = 0;
};

using TriangleKernelFn = void (*)(const TriangleSetup&, s32, s32);

// Sixteen span kernels (scalar) and sixteen eight-wide kernels (null when
// the processor cannot run them).
extern const TriangleKernelFn kTriangleSpanKernels[16];
extern const TriangleKernelFn kTriangleEightWideKernels[16];
const TriangleKernelFn* eightWideKernels();
void genericTriangleBand(const TriangleBandContext& context, s32 y0, s32 y1);

void drawTriangle(GSCpuBackend& backend, const GSPrimitiveRecord& record);
void drawSprite(GSCpuBackend& backend, const GSPrimitiveRecord& record);

// --- register fields -------------------------------------------------------
struct TestFields {
  u8 ate, atst, aref, afail, date, datm, zte, ztst;
};
inline TestFields decodeTest(u64 test) {
  return {u8(test & 1),          u8((test >> 1) & 7),  u8((test >> 4) & 0xFF), u8((test >> 12) & 3),
          u8((test >> 14) & 1), u8((test >> 15) & 1), u8((test >> 16) & 1),   u8((test >> 17) & 3)};
}
struct AlphaFields {
  u8 a, b, c, d, fix;
};
// fix lies above bit 31, so the whole 64-bit register value has to be passed in; a value cut to 32
// bits would give a fix of 0.
inline AlphaFields decodeAlpha(u64 alpha) {
  return {u8(alpha & 3), u8((alpha >> 2) & 3), u8((alpha >> 4) & 3), u8((alpha >> 6) & 3), u8((alpha >> 32) & 0xFF)};
}
struct ClampFields {
  u8 wms, wmt;
  u16 minu, maxu, minv, maxv;
};
// minv spans bits 24 to 33 and so crosses the 32-bit boundary, which is why the shifts must be
// done on the 64-bit value.
inline ClampFields decodeClamp(u64 clamp) {
  return {u8(clamp & 3),
          u8((clamp >> 2) & 3),
          u16((clamp >> 4) & 0x3FF),
          u16((clamp >> 14) & 0x3FF),
          u16((clamp >> 24) & 0x3FF),
          u16((clamp >> 34) & 0x3FF)};
}

// Formats not listed count as 32 bits. That includes the 24-bit ones, whose pixels each take up a
// whole 32-bit word.
inline int bitsPerPixel(u32 psm) {
  switch (psm & 63) {
    case PSMCT16: case PSMCT16S: case PSMZ16: case PSMZ16S: return 16;
    case PSMT8: case PSMT8H: return 8;
    case PSMT4: case PSMT4HL: case PSMT4HH: return 4;
    default: return 32;
  }
}

struct PixelWriteMask {
  u8 rgb, alpha, depth;
};

inline bool alphaTestPasses(s32 atst, u32 aref, u32 alpha) {
  switch (atst) {
    case 0: return false;
    case 1: return true;
    case 2: return alpha < aref;
    case 3: return alpha <= aref;
    case 4: return alpha == aref;
    case 5: return alpha >= aref;
    case 6: return alpha > aref;
    case 7: return alpha != aref;
    default: return true;
  }
}

// Says which parts of a pixel may be written. A passing or disabled test allows all three; a
// failing one follows afail: 0 keeps everything, 1 writes the frame only, 2 depth only, 3 colour
// without depth.
inline PixelWriteMask alphaTestOutcome(u64 test, u32 alpha, u32 framePsm) {
  const TestFields t = decodeTest(test);
  if (!t.ate || alphaTestPasses(t.atst, t.aref, alpha & 0xFF)) return {1, 1, 1};
  switch (t.afail) {
    case 0: return {0, 0, 0};
    case 1: return {1, 1, 0};
    case 2: return {0, 0, 1};
    // On a CT32 frame afail 3 preserves the stored alpha. For every other format the alpha flag
    // stays 1, so there it acts just like afail 1.
    default: return {1, u8(framePsm != PSMCT32), 0};
  }
}

// d is the raw frame word before any widening, since the tested bit is 31 for CT32 but 15 for the
// 16-bit formats. Formats without a case here pass whatever datm is.
inline bool destinationAlphaPasses(u64 test, u32 framePsm, u32 d) {
  const TestFields t = decodeTest(test);
  if (!t.date) return true;
  if (framePsm == PSMCT32) return ((d >> 31) & 1) == t.datm;
  if (framePsm == PSMCT16 || framePsm == PSMCT16S) return ((d >> 15) & 1) == t.datm;
  return true;
}

// --- colour helpers -----------------------------------------------------------
inline s32 clamp255(s32 c) { return c < 0 ? 0 : (c > 255 ? 255 : c); }
// Truncation toward zero, clamped to a byte; NaN gives 0.
inline s32 floatToByte(float f) {
  // The negated comparison is what catches NaN, as every ordered comparison with it is false. Both
  // range checks come before the cast because converting an out-of-range float to an integer is
  // undefined.
  if (!(f > 0.0f)) return 0;
  if (f >= 255.0f) return 255;
  return s32(f);
}
// The low three bits of each channel stay zero, so 31 becomes 248 and not 255. The single alpha
// bit becomes 0x80 or 0.
inline u32 widen16(u32 d) {
  return ((d & 0x1F) << 3) | (((d >> 5) & 0x1F) << 11) | (((d >> 10) & 0x1F) << 19) | ((d & 0x8000) ? 0x80000000u : 0);
}
// Drops the low three bits of each colour channel and keeps only the top bit of alpha. It undoes
// widen16 exactly for any 16-bit value.
inline u32 narrow16(u32 p) {
  return ((p >> 3) & 0x1F) | (((p >> 11) & 0x1F) << 5) | (((p >> 19) & 0x1F) << 10) | ((p >> 31) << 15);
}
// Each channel must already be within 0 to 255; a larger or negative one would spill into its
// neighbours.
inline u32 packRgba(s32 r, s32 g, s32 b, s32 a) { return u32(r) | u32(g) << 8 | u32(b) << 16 | u32(a) << 24; }

// A vertex value of 128 stands for one: a texel of 200 with 128 gives 200 * 128 >> 7 = 200, while
// 255 with 255 gives 508 and is cut to 255. Modes 2 and 3 also add the vertex alpha to the colour
// and differ only in the alpha they return. Without tcc the texel's alpha is ignored.
inline u32 applyTextureFunction(TextureFunction tf, s32 vr, s32 vg, s32 vb, s32 va, u32 texel) {
  const s32 tr = texel & 0xFF, tg = (texel >> 8) & 0xFF, tb = (texel >> 16) & 0xFF, ta = texel >> 24;
  s32 r, g, b, a;
  switch (tf.tfx) {
    case 0:
      r = std::min((tr * vr) >> 7, 255);
      g = std::min((tg * vg) >> 7, 255);
      b = std::min((tb * vb) >> 7, 255);
      a = tf.tcc ? std::min((ta * va) >> 7, 255) : va;
      break;
    case 2:
    case 3:
      r = std::min(((tr * vr) >> 7) + va, 255);
      g = std::min(((tg * vg) >> 7) + va, 255);
      b = std::min(((tb * vb) >> 7) + va, 255);
      a = tf.tcc ? (tf.tfx == 2 ? std::min(ta + va, 255) : ta) : va;
      break;
    default:
      r = tr;
      g = tg;
      b = tb;
      a = tf.tcc ? ta : va;
      break;
  }
  return packRgba(r, g, b, a);
}

// f is the share of the pixel's own colour, 255 meaning no fog. With c 200, f 128 and fogC 100 the
// result is 100 + 49 = 149. Each half is truncated separately, so even f 255 turns 255 into 254,
// and byte inputs can't exceed a byte.
inline s32 fogChannel(s32 c, s32 f, s32 fogC) { return ((c * f) >> 8) + (((255 - f) * fogC) >> 8); }

// One channel of the GS blend (A - B) * C >> 7 + D with selectors 0 Cs, 1 Cd, else 0.
inline s32 blendChannel(s32 cs, s32 cd, u8 a, u8 b, u8 d, s32 factor) {
  const s32 av = a == 0 ? cs : (a == 1 ? cd : 0);
  const s32 bv = b == 0 ? cs : (b == 1 ? cd : 0);
  const s32 dv = d == 0 ? cs : (d == 1 ? cd : 0);
  // The difference may be negative, and its shift rounds down: -1 * 64 >> 7 is -1, not 0. Clamping
  // comes only after D is added. For source 200 over destination 100 with factor 64, (200 - 100) *
  // 64 >> 7 + 100 gives 150.
  return clamp255((((av - bv) * factor) >> 7) + dv);
}

// --- texture addressing ---------------------------------------------------------
// Region modes can leave the decoded texture when the CLAMP bounds exceed
// it; the final index is clamped so no read lands outside.
inline s32 wrapTexelCoordinate(s32 c, s32 size, u32 mode, s32 minimum, s32 maximum) {
  switch (mode & 3) {
    // The mask works only for a power-of-two size. It also wraps negative coordinates, so -1 in a
    // texture 64 wide becomes 63.
    case 0: return c & (size - 1);
    case 1: return c < 0 ? 0 : (c > size - 1 ? size - 1 : c);
    // The upper bound is applied last, so it wins when minimum is greater than maximum.
    case 2: c = std::max(c, minimum); c = std::min(c, maximum); break;
    // Here the bounds aren't limits: minimum is a mask of the bits to keep and maximum holds bits
    // to set. With 15 and 32, coordinate 20 becomes (20 & 15) | 32 = 36.
    default: c = s32((u32(c) & u32(minimum)) | u32(maximum)); break;
  }
  return c < 0 ? 0 : (c > size - 1 ? size - 1 : c);
}

// With repeatMasks set, sampleTexel uses only the two masks and ignores the wrap modes and bounds;
// otherwise it goes through wrapTexelCoordinate and the masks are unused.
struct TextureSampleContext {
  u8 bilinear = 0, repeatMasks = 0;
  const u32* texels = nullptr;
  s32 heightMask = 0, width = 1, widthMask = 0;
  u8 wms = 0;
  s32 minU = 0, maxU = 0;
  s32 height = 1;
  u8 wmt = 0;
  s32 minV = 0, maxV = 0;
};

inline TextureSampleContext sampleContextOf(const TriangleSetup& s) {
  TextureSampleContext c;
  c.bilinear = s.bilinear;
  c.repeatMasks = s.repeatMasks;
  c.texels = s.texels;
  c.heightMask = s.vMask;
  c.width = s.texWidth;
  c.widthMask = s.uMask;
  c.wms = s.wms;
  c.minU = s.minU;
  c.maxU = s.maxU;
  c.height = s.texHeight;
  c.wmt = s.wmt;
  c.minV = s.minV;
  c.maxV = s.maxV;
  return c;
}

// The cast truncates toward zero, so negative fractions are moved down by one: -1.25 gives -1,
// then -2. The value must fit in an s32.
inline s32 floorToInt(float f) {
  const s32 t = s32(f);
  return float(t) > f ? t - 1 : t;
}
// Float to int without undefined behaviour for huge or NaN values.
inline s32 truncToInt(float f) {
  // 2147483520 is the largest float below 2^31. NaN fails the first comparison and is told apart
  // inside that branch, so the final cast only sees values that fit.
  if (!(f > -2147483520.0f)) return f != f ? 0 : -2147483647 - 1;
  if (f >= 2147483520.0f) return 2147483647;
  return s32(f);
}
inline s32 safeFloor(float f) {
  const s32 t = truncToInt(f);
  return float(t) > f ? t - 1 : t;
}

inline u32 sampleTexel(const TextureSampleContext& c, float u, float v) {
  auto wrapU = [&](s32 x) {
    return c.repeatMasks ? (x & c.widthMask) : wrapTexelCoordinate(x, c.width, c.wms, c.minU, c.maxU);
  };
  auto wrapV = [&](s32 y) {
    return c.repeatMasks ? (y & c.heightMask) : wrapTexelCoordinate(y, c.height, c.wmt, c.minV, c.maxV);
  };
  if (!c.bilinear) return c.texels[wrapV(truncToInt(v)) * c.width + wrapU(truncToInt(u))];
  // Texel centres lie at .5, so the half-texel shift makes a centre hit return that texel alone.
  // For u = 10.75, up is 10.25, which blends columns 10 and 11 with fu = 64, a quarter of the
  // second.
  const float up = u - 0.5f, vp = v - 0.5f;
  const s32 uL = safeFloor(up), vT = safeFloor(vp);
  const s32 fu = s32((up - float(uL)) * 256.0f), fv = s32((vp - float(vT)) * 256.0f);
  // Each neighbour is wrapped on its own, so in repeat mode the last column blends with the first
  // and no read runs past the row.
  const s32 x0 = wrapU(uL), x1 = wrapU(uL + 1), y0 = wrapV(vT), y1 = wrapV(vT + 1);
  const u32 tl = c.texels[y0 * c.width + x0], tr = c.texels[y0 * c.width + x1];
  const u32 bl = c.texels[y1 * c.width + x0], br = c.texels[y1 * c.width + x1];
  const u32 wTL = u32(((256 - fu) * (256 - fv)) >> 8), wBL = u32(((256 - fu) * fv) >> 8);
  // The last weight is the remainder, which keeps the sum at exactly 256 despite the truncated
  // shifts. With fu = fv = 1 the others are 254, 0 and 0, leaving 2; a flat area therefore keeps
  // its colour.
  const u32 wTR = u32((fu * (256 - fv)) >> 8), wBR = 256 - wTL - wBL - wTR;
  // Two channels are weighted in one multiply, 16 bits apart. As the weights sum to 256, a lane
  // reaches at most 255 * 256 = 65280 and can't carry into the next.
  const u32 rb = ((tl & 0x00FF00FF) * wTL + (tr & 0x00FF00FF) * wTR + (bl & 0x00FF00FF) * wBL +
                  (br & 0x00FF00FF) * wBR);
  // Green and alpha are shifted down first to get the same headroom. Their results end up in the
  // high byte of each lane, where they belong, so the return masks them without shifting back.
  const u32 ga = (((tl >> 8) & 0x00FF00FF) * wTL + ((tr >> 8) & 0x00FF00FF) * wTR +
                  ((bl >> 8) & 0x00FF00FF) * wBL + ((br >> 8) & 0x00FF00FF) * wBR);
  return ((rb >> 8) & 0x00FF00FF) | (ga & 0xFF00FF00);
}

// --- span search ---------------------------------------------------------------
inline bool edgeInside(float e, bool tie) { return e > 0.0f || (e == 0.0f && tie); }

// Narrows the inclusive span to the pixels inside one edge. The value changes in one direction
// along a row, so dx > 0 can only move start and dx < 0 only end. The exact fused test always
// decides; rcp merely picks where the search begins. A zero or NaN dx changes nothing, since
// triangleRowSpan has already tested it.
inline void clipSpanToEdge(s32& start, s32& end, s32 origin, float erow, float dx, float rcp, bool tie) {
  auto inside = [&](s32 x) { return edgeInside(std::fmaf(dx, float(x - origin), erow), tie); };
  if (dx > 0.0f) {
    // The value rises to the right, so if the rightmost pixel is outside, the whole row is. An
    // empty span is returned as start beyond end.
    if (end < origin || !inside(end)) {
      start = end + 1;
      return;
    }
    if (inside(start)) return;
    s32 k = start - origin;
    const s32 last = end - origin;
    if (rcp > 0.0f) {
      const float c = -(erow * rcp);
      if (c > 1.0f) {
        // Starts just before the estimated crossing to absorb rounding in the reciprocal: a
        // crossing at 10.5 starts at 9 and walks to 11. Comparing with last as a float first keeps
        // the cast in range.
        const s32 m = (c >= float(last + 2)) ? last : s32(c) - 1;
        k = std::max(k, m);
      }
    }
    for (; k <= last; ++k)
      if (inside(origin + k)) {
        start = origin + k;
        return;
      }
    start = end + 1;
  } else if (dx < 0.0f) {
    if (!inside(start)) {
      start = end + 1;
      return;
    }
    if (inside(end)) return;
    s32 k = end - origin;
    const s32 first = start - origin;
    if (rcp < 0.0f) {
      const float c = -(erow * rcp);
      if (c < float(k)) {
        // Mirror of the rising case: a crossing at 10.5 starts at 12 and walks down to 10.
        const s32 m = (c > -1.0f) ? s32(c) + 2 : first - 1;
        k = std::min(k, m);
      }
    }
    for (; k >= first; --k)
      if (inside(origin + k)) {
        end = origin + k;
        return;
      }
    end = start - 1;
  }
}

// The span of row y inside all three edges; false when empty.
inline bool triangleRowSpan(const TriangleSetup& s, s32 y, s32& start, s32& end) {
  const float L = float(y - s.ymin);
  const float E[3] = {s.e0, s.e1, s.e2};
  const bool ties[3] = {s.tie0 != 0, s.tie1 != 0, s.tie2 != 0};
  float er[3];
  for (int k = 0; k < 3; ++k) {
    er[k] = std::fmaf(s.edges[k].dy, L, E[k]);
    const float dx = s.edges[k].dx;
    // Such an edge has no usable slope along the row, so one test settles it for every pixel.
    if ((dx == 0.0f || dx != dx) && !edgeInside(er[k], ties[k])) return false;
  }
  start = s.xmin;
  end = s.xmax;
  for (int k = 0; k < 3 && start <= end; ++k)
    clipSpanToEdge(start, end, s.xmin, er[k], s.edges[k].dx, s.edges[k].invDx, ties[k]);
  return start <= end;
}

// CT32 frame and Z32 depth column-offset rows and page rows.
struct RowAddressing {
  const u16* frow;
  const u16* zrow;
  u32 fpage, zpage;
};
RowAddressing triangleRowAddressing(const TriangleSetup& s, s32 y);

// Live interpolants of one row and their per-column advance.
// uvPlanes selects U, V over S, T, Q for the texture coordinates.
struct PlaneCursor {
  double depth = 0;
  float r = 0, g = 0, b = 0, a = 0, u = 0, v = 0, S = 0, T = 0, Q = 1, F = 0;
  bool uvPlanes = false, fogPlane = false;

  PlaneCursor(const TriangleSetup& s, s32 x, float L, bool uv, bool fog) : uvPlanes(uv), fogPlane(fog) {
    const float X = float(x - s.xmin);
    // Depth is evaluated in double precision, since a float's 24-bit significand can't hold every
    // 32-bit depth value.
    depth = std::fma(s.dzdx, double(X), std::fma(s.dzdy, double(L), s.z));
    auto at = [&](const Plane& p) { return std::fmaf(p.dx, X, std::fmaf(p.dy, L, p.v)); };
    if (s.gouraud) {
      r = at(s.r);
      g = at(s.g);
      b = at(s.b);
      a = at(s.a);
    }
    if (s.tme) {
      if (uvPlanes) {
        u = at(s.u);
        v = at(s.v);
      } else {
        S = at(s.s);
        T = at(s.t);
        Q = at(s.q);
      }
    }
    if (fogPlane) F = at(s.f);
  }

  // Vertex colour: Gouraud lanes truncated and clamped, else the flat colour.
  void vertexColour(const TriangleSetup& s, s32& cr, s32& cg, s32& cb, s32& ca) const {
    if (s.gouraud) {
      cr = floatToByte(r);
      cg = floatToByte(g);
      cb = floatToByte(b);
      ca = floatToByte(a);
    } else {
      cr = s.flatR;
      cg = s.flatG;
      cb = s.flatB;
      ca = s.flatA;
    }
  }

  // Texel coordinates, with the 1/Q guard for perspective ones.
  void texelCoordinates(float& tu, float& tv) const {
    if (uvPlanes) {
      tu = u;
      tv = v;
      return;
    }
    // A Q of zero, near zero or NaN fails the comparison and is replaced by 1, so the division
    // can't blow up.
    const float q = std::fabs(Q) > 1e-20f ? Q : 1.0f;
    const float rq = 1.0f / q;
    tu = S * rq;
    tv = T * rq;
  }

  // Moves one column right, stepping the same planes the constructor filled. Repeated addition
  // rounds at each step, so a stepped cursor can differ in its last bits from one built directly
  // at that column; paths that must agree exactly need the same start column.
  void advance(const TriangleSetup& s) {
    depth += s.dzdx;
    if (s.gouraud) {
      r += s.r.dx;
      g += s.g.dx;
      b += s.b.dx;
      a += s.a.dx;
    }
    if (s.tme) {
      if (uvPlanes) {
        u += s.u.dx;
        v += s.v.dx;
      } else {
        S += s.s.dx;
        T += s.t.dx;
        Q += s.q.dx;
      }
    }
    if (fogPlane) F += s.f.dx;
  }
};

// Depth to the integer the GS compares: round half up, negatives to 0.
inline u64 depthToInteger(double depth) {
  // NaN also fails this comparison and ends as 0, while 10.5 becomes 11. The next line saturates
  // values from 2^64 up, whose cast would be undefined.
  const double d = depth > 0.0 ? depth + 0.5 : 0.5;
  return d < 1.8446744073709552e19 ? u64(d) : ~u64(0);
}

// Deals a row range covering `pixels` to the worker pool unless drawing is serial.
void runBands(s32 y0, s32 y1, void (*band)(const void*, s32, s32), const void* context, u64 pixels);

}  // namespace gs_cpu
