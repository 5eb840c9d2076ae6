// Pieces of the eight-wide triangle kernels: the row span from the edges,
// depth and attribute lanes, texels, colour, fog, alpha test and the frame
// words. Included only by gs_triangle_avx2.cpp (compiled with AVX2 and FMA);
// everything here has internal linkage and is inlined into the kernels.
#pragma once

#include "gs/cpu/gs_avx2_lanes.h"

#include <cmath>

namespace gs_cpu {
namespace {

// An edge function: its value at the anchor corner, its change per column and per row, and the
// reciprocal of gx used to estimate the crossing.
struct EdgeEntry {
  float e, gx, gy, rcp;
  u8 tie;
};

struct RowEdgeSet {
  // Absolute rows, both ends included. origin is the row where the edge values hold, which need
  // not be first.
  s32 first, origin, last;
  EdgeEntry left[3];
  s32 leftCount;
  EdgeEntry right[3];
  s32 rightCount;
};

// A pixel exactly on an edge counts only if the edge owns ties, which lets two triangles sharing
// an edge avoid drawing it twice. NaN is outside.
inline bool inside(float v, u8 tie) { return v > 0.0f || (v == 0.0f && tie); }
inline s32 imax(s32 a, s32 b) { return a > b ? a : b; }
inline s32 imin(s32 a, s32 b) { return a < b ? a : b; }
// Truncation that saturates instead of being undefined.
inline s32 ftrunc(float f) {
  // The negated comparison also catches NaN, which becomes 0; other values here become the lowest
  // integer.
  if (!(f > -2147483520.0f)) return f != f ? 0 : -2147483647 - 1;
  // 2147483520 is the largest float below 2^31, so everything past this line converts without
  // overflow.
  if (f >= 2147483520.0f) return 2147483647;
  return s32(f);
}

inline __m256i gather(const u32* texels, __m256i x, __m256i y, int log2w) {
  // Rows are found by a shift, so the texel array must be a power of two wide. The gather checks
  // no bounds and relies on x and y being wrapped already.
  const __m256i idx = _mm256_add_epi32(_mm256_sll_epi32(y, _mm_cvtsi32_si128(log2w)), x);
  return _mm256_i32gather_epi32(reinterpret_cast<const int*>(texels), idx, 4);
}

// Fetches eight texels at u and v given in texel units, either the nearest or a four-texel mix
// with 8-bit weights. Every lane is fetched, including those the caller masks out later.
__attribute__((always_inline)) inline __m256i sampleTexels8(const u32* texels, s32 stride, s32 log2w, s32 mU, s32 mV,
                                                            u8 clampU, u8 clampV, u8 bilinear, __m256 u, __m256 v) {
  (void)stride;
  const __m256i mu = _mm256_set1_epi32(mU), mv = _mm256_set1_epi32(mV);
  if (!bilinear) {
    const __m256i x = wrap(_mm256_cvttps_epi32(u), mu, clampU);
    const __m256i y = wrap(_mm256_cvttps_epi32(v), mv, clampV);
    return gather(texels, x, y, log2w);
  }
  const __m256 half = _mm256_set1_ps(0.5f);
  // Texel centres lie at half positions: u = 2.5 becomes 2.0 and takes texel 2 alone.
  const __m256 up = _mm256_sub_ps(u, half), vp = _mm256_sub_ps(v, half);
  // Floor instead of truncation keeps the fraction positive left of zero: u = 0.25 gives -0.25, so
  // texel -1 with fraction 0.75, or 192.
  const __m256 fuF = _mm256_floor_ps(up), fvF = _mm256_floor_ps(vp);
  const __m256i iu = _mm256_cvttps_epi32(fuF), iv = _mm256_cvttps_epi32(fvF);
  const __m256 k256 = _mm256_set1_ps(256.0f);
  const __m256i c255 = _mm256_set1_epi32(255), zero = _mm256_setzero_si256();
  // The clamp holds the fraction in 0 to 255 even when a huge or invalid coordinate gives a
  // senseless difference.
  const __m256i fu =
      _mm256_max_epi32(zero, _mm256_min_epi32(c255, _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(up, fuF), k256))));
  const __m256i fv =
      _mm256_max_epi32(zero, _mm256_min_epi32(c255, _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(vp, fvF), k256))));
  const __m256i c256 = _mm256_set1_epi32(256);
  const __m256i ifu = _mm256_sub_epi32(c256, fu), ifv = _mm256_sub_epi32(c256, fv);
  const __m256i wTR = _mm256_srli_epi32(_mm256_mullo_epi32(ifv, fu), 8);
  const __m256i wBL = _mm256_srli_epi32(_mm256_mullo_epi32(ifu, fv), 8);
  const __m256i wBR = _mm256_srli_epi32(_mm256_mullo_epi32(fu, fv), 8);
  // The top left weight takes what rounding dropped, so the four always add up to 256 and a flat
  // area keeps its exact colour. For fu = 192 and fv = 64 they are 144, 16, 48 and 48.
  const __m256i wTL = _mm256_sub_epi32(c256, _mm256_add_epi32(wTR, _mm256_add_epi32(wBL, wBR)));
  const __m256i one = _mm256_set1_epi32(1);
  // The neighbour is wrapped after adding one, so at the texture's edge it repeats or clamps by
  // itself.
  const __m256i x0 = wrap(iu, mu, clampU), x1 = wrap(_mm256_add_epi32(iu, one), mu, clampU);
  const __m256i y0 = wrap(iv, mv, clampV), y1 = wrap(_mm256_add_epi32(iv, one), mv, clampV);
  const __m256i tl = gather(texels, x0, y0, log2w), tr = gather(texels, x1, y0, log2w);
  const __m256i bl = gather(texels, x0, y1, log2w), br = gather(texels, x1, y1, log2w);
  const __m256i m = _mm256_set1_epi32(0x00FF00FF);
  // Each 32-bit lane carries two channels in 16-bit halves, so both halves need the weight.
  auto dup = [](__m256i w) { return _mm256_or_si256(w, _mm256_slli_epi32(w, 16)); };
  const __m256i dTL = dup(wTL), dTR = dup(wTR), dBL = dup(wBL), dBR = dup(wBR);
  auto sum = [&](__m256i a, __m256i b, __m256i c, __m256i d) {
    // The sum is at most 255 * 256 = 65280, which still fits an unsigned 16-bit half.
    return _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a, dTL), _mm256_mullo_epi16(b, dTR)),
                            _mm256_add_epi16(_mm256_mullo_epi16(c, dBL), _mm256_mullo_epi16(d, dBR)));
  };
  const __m256i rb =
      sum(_mm256_and_si256(tl, m), _mm256_and_si256(tr, m), _mm256_and_si256(bl, m), _mm256_and_si256(br, m));
  const __m256i ga = sum(_mm256_and_si256(_mm256_srli_epi32(tl, 8), m), _mm256_and_si256(_mm256_srli_epi32(tr, 8), m),
                         _mm256_and_si256(_mm256_srli_epi32(bl, 8), m), _mm256_and_si256(_mm256_srli_epi32(br, 8), m));
  // Red and blue are shifted down into bytes 0 and 2. Green and alpha already sit in the high byte
  // of their halves and only need masking.
  return _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(rb, 8), m),
                         _mm256_and_si256(ga, _mm256_set1_epi32(s32(0xFF00FF00u))));
}

#define GS_LANE_INLINE __attribute__((always_inline)) inline

// The first covered column of row L at or after `start` from a left edge;
// past xmax when the row has none.
GS_LANE_INLINE s32 leftEdgeStart(const EdgeEntry& en, const TriangleSetup& s, float L, s32 K, s32 start) {
  // The edge value at column xmin of this row; columns below are counted from there.
  const float e = std::fmaf(en.gy, L, en.e);
  const s32 k0 = start - s.xmin;
  s32 k = k0;
  if (en.rcp > 0.0f) {
    const float est = -(en.rcp * e);
    // The crossing lies at least a column before start, so start is already covered and this edge
    // does not narrow the span.
    if (est <= float(k0 - 1)) return start;
    if (est > float(K + 1)) return s.xmax + 1;
    // Begins one column before the estimate and lets the exact test decide. With gx = 2 and e = -5
    // the estimate is 2.5, columns 1 and 2 give -3 and -1, and column 3 is the first inside.
    k = imax(k0, ftrunc(est) - 1);
    if (k > K) return s.xmin + k;
  } else if (k0 > K) {
    return start;
  }
  while (k <= K && !inside(float(k) * en.gx + e, en.tie)) ++k;
  // If the loop found nothing k is K + 1, which gives xmax + 1, the value rowSpan rejects.
  return s.xmin + k;
}

// The last covered column of row L at or before `end` from a right edge;
// `empty` when none lies at or after `start`.
GS_LANE_INLINE s32 rightEdgeEnd(const EdgeEntry& en, const TriangleSetup& s, float L, s32 start, s32 end, bool& empty) {
  const float e = std::fmaf(en.gy, L, en.e);
  const s32 k0 = end - s.xmin, ks = start - s.xmin;
  s32 k = k0;
  if (en.rcp < 0.0f) {
    const float est = -(en.rcp * e);
    if (est >= float(k0 + 1)) return end;
    // The crossing lies more than a column before start, so the span is empty without testing any
    // column.
    if (est < float(ks - 1)) {
      empty = true;
      return end;
    }
    // The mirror of the left search: for gx = -2 and e = 5 it starts at column 3, finds -1 there
    // and 1 at column 2, and ends on 2.
    k = imin(k0, ftrunc(est) + 1);
    if (k < ks) return s.xmin + k;
  }
  while (k >= ks && !inside(float(k) * en.gx + e, en.tie)) --k;
  // With no covered column this is start - 1, which the caller sees as start > end.
  return s.xmin + k;
}

// The covered columns [start, end] of the row; false when there are none.
GS_LANE_INLINE bool rowSpan(const RowEdgeSet& set, const TriangleSetup& s, float L, s32& start, s32& end) {
  const s32 K = s.xmax - s.xmin;
  start = s.xmin;
  end = s.xmax;
  for (s32 i = 0; i < set.leftCount; ++i) {
    // Each edge starts from the previous result, so start only moves right and ends at the
    // tightest left bound.
    start = leftEdgeStart(set.left[i], s, L, K, start);
    if (start > s.xmax) return false;
  }
  // Right edges come second because their empty test needs the final start.
  for (s32 i = 0; i < set.rightCount; ++i) {
    bool empty = false;
    end = rightEdgeEnd(set.right[i], s, L, start, end, empty);
    if (empty || start > end) return false;
  }
  return true;
}

// The eight lanes' depth as stored: Z24 rounded and capped, Z32 rounded
// and saturated to 32 bits.
GS_LANE_INLINE __m256i depthLanes(__m256d z0, __m256d z1, bool z24) {
  const __m256d zero = _mm256_setzero_pd(), halfd = _mm256_set1_pd(0.5);
  // Clamps negative depth to zero; a NaN also becomes zero, because max returns its second operand
  // then.
  const __m256d a0 = _mm256_max_pd(z0, zero), a1 = _mm256_max_pd(z1, zero);
  __m128i i0, i1;
  if (z24) {
    // Stays below 2^31, beyond which the signed conversion would return its invalid marker.
    const __m256d cap = _mm256_set1_pd(2147483000.0);
    i0 = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_min_pd(a0, cap), halfd));
    i1 = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_min_pd(a1, cap), halfd));
  } else {
    // The conversion is signed only, so 2^31 is subtracted before it and the sign bit flipped
    // after it. Depth 3000000000 goes through as 852516352 and comes back unchanged.
    const __m256d cap = _mm256_set1_pd(4294967295.0), bias = _mm256_set1_pd(2147483648.0);
    // Rounding is finished by floor before the bias goes in; truncating a biased negative fraction
    // would round it upwards instead.
    i0 = _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_min_pd(_mm256_floor_pd(_mm256_add_pd(a0, halfd)), cap), bias));
    i1 = _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_min_pd(_mm256_floor_pd(_mm256_add_pd(a1, halfd)), cap), bias));
    i0 = _mm_xor_si128(i0, _mm_set1_epi32(s32(0x80000000u)));
    i1 = _mm_xor_si128(i1, _mm_set1_epi32(s32(0x80000000u)));
  }
  return _mm256_setr_m128i(i0, i1);
}

// The interpolated attributes of eight lanes, stepped eight columns at a time.
struct LaneAttributes {
  // Only the sets in use are filled and stepped: colour for Gouraud, U and V for affine texturing,
  // S, T and Q for perspective, F for a fog plane.
  __m256 R, G, B, A, U, V, S, T, Q, F;
};

// A vector per plane: its lane offsets (dx times the lane index) or its step over eight columns.
struct LaneOffsets {
  __m256 r, g, b, a, u, v, s, t, q, f;
};

// What stays the same over the whole triangle, broadcast once: the kernel
// stores through local memory, which the compiler cannot tell from the
// set-up block, so values read from it inside the loops would be read again.
struct LaneConstants {
  LaneOffsets offsets;
  LaneOffsets steps;  // eight columns of each plane
  // Depth stays in double precision, four lanes to a vector: zOff0 serves lanes 0 to 3 and zOff1
  // lanes 4 to 7.
  __m256d zOff0, zOff1, zStep;
  __m256i flatR, flatG, flatB, flatA, fogR, fogG, fogB, fogK, fogInvK, fbmsk;
};

// Builds the per-triangle vectors. It has to be given the same set-up as the kernel, because the
// offsets and steps extend that set-up's planes.
GS_LANE_INLINE LaneConstants laneConstants(const TriangleSetup& s) {
  const __m256 laneOff = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
  auto offsets = [&](const Plane& p) { return _mm256_mul_ps(_mm256_set1_ps(p.dx), laneOff); };
  LaneConstants k;
  k.offsets = {offsets(s.r), offsets(s.g), offsets(s.b), offsets(s.a), offsets(s.u),
               offsets(s.v), offsets(s.s), offsets(s.t), offsets(s.q), offsets(s.f)};
  auto step = [](const Plane& p) { return _mm256_set1_ps(8.0f * p.dx); };
  k.steps = {step(s.r), step(s.g), step(s.b), step(s.a), step(s.u),
             step(s.v), step(s.s), step(s.t), step(s.q), step(s.f)};
  k.zOff0 = _mm256_setr_pd(0.0, s.dzdx, s.dzdx + s.dzdx, 3.0 * s.dzdx);
  k.zOff1 = _mm256_add_pd(k.zOff0, _mm256_set1_pd(4.0 * s.dzdx));
  k.zStep = _mm256_set1_pd(8.0 * s.dzdx);
  k.flatR = _mm256_set1_epi32(s.flatR);
  k.flatG = _mm256_set1_epi32(s.flatG);
  k.flatB = _mm256_set1_epi32(s.flatB);
  k.flatA = _mm256_set1_epi32(s.flatA);
  k.fogR = _mm256_set1_epi32(s.fogR);
  k.fogG = _mm256_set1_epi32(s.fogG);
  k.fogB = _mm256_set1_epi32(s.fogB);
  k.fogK = _mm256_set1_epi32(s.constantFog);
  k.fogInvK = _mm256_set1_epi32(255 - s.constantFog);
  k.fbmsk = _mm256_set1_epi32(s32(s.fbmsk));
  return k;
}

GS_LANE_INLINE void rowAttributes(const TriangleSetup& s, const LaneOffsets& o, float X, float L, bool fogPlane,
                                  LaneAttributes& a) {
  auto lanes = [&](const Plane& p, __m256 off) {
    // Evaluates the plane afresh at the row's first group, so rounding from repeated steps never
    // carries over from one row to the next.
    return _mm256_add_ps(_mm256_set1_ps(std::fmaf(p.dx, X, std::fmaf(p.dy, L, p.v))), off);
  };
  a.R = a.G = a.B = a.A = a.U = a.V = a.S = a.T = a.F = _mm256_setzero_ps();
  // Q rests at one, a harmless divisor when no perspective is set up.
  a.Q = _mm256_set1_ps(1.0f);
  if (s.gouraud) {
    a.R = lanes(s.r, o.r);
    a.G = lanes(s.g, o.g);
    a.B = lanes(s.b, o.b);
    a.A = lanes(s.a, o.a);
  }
  if (s.tme) {
    if (s.affine) {
      a.U = lanes(s.u, o.u);
      a.V = lanes(s.v, o.v);
    } else {
      a.S = lanes(s.s, o.s);
      a.T = lanes(s.t, o.t);
      a.Q = lanes(s.q, o.q);
    }
  }
  if (fogPlane) a.F = lanes(s.f, o.f);
}

// Advances the same planes that rowAttributes filled, under the same conditions; the two have to
// change together.
GS_LANE_INLINE void stepAttributes(LaneAttributes& a, const TriangleSetup& s, const LaneOffsets& step, bool fogPlane) {
  if (s.gouraud) {
    a.R = _mm256_add_ps(a.R, step.r);
    a.G = _mm256_add_ps(a.G, step.g);
    a.B = _mm256_add_ps(a.B, step.b);
    a.A = _mm256_add_ps(a.A, step.a);
  }
  if (s.tme) {
    if (s.affine) {
      a.U = _mm256_add_ps(a.U, step.u);
      a.V = _mm256_add_ps(a.V, step.v);
    } else {
      a.S = _mm256_add_ps(a.S, step.s);
      a.T = _mm256_add_ps(a.T, step.t);
      a.Q = _mm256_add_ps(a.Q, step.q);
    }
  }
  if (fogPlane) a.F = _mm256_add_ps(a.F, step.f);
}

// The texels under the lanes; perspective divides S and T by Q first.
GS_LANE_INLINE __m256i laneTexels(const TriangleSetup& s, const LaneAttributes& a, bool perspective) {
  __m256 tu = a.U, tv = a.V;
  if (perspective) {
    const __m256 absQ = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a.Q);
    // Lanes with Q near zero or NaN divide by one instead. This also covers masked lanes outside
    // the triangle, where the plane may pass through zero.
    const __m256 ok = _mm256_cmp_ps(absQ, _mm256_set1_ps(1e-20f), _CMP_GT_OQ);
    const __m256 q = _mm256_blendv_ps(_mm256_set1_ps(1.0f), a.Q, ok);
    const __m256 r0 = _mm256_rcp_ps(q);
    // One Newton step sharpens the rough reciprocal. For q = 4 and a guess of 0.2499 the factor is
    // 1.0004 and the result 0.24999996.
    const __m256 r = _mm256_mul_ps(r0, _mm256_fnmadd_ps(q, r0, _mm256_set1_ps(2.0f)));
    tu = _mm256_mul_ps(a.S, r);
    tv = _mm256_mul_ps(a.T, r);
  }
  return sampleTexels8(s.texels, s.texWidth, s.texWidthLog2, s.uMask, s.vMask, s.clampU, s.clampV, s.bilinear, tu, tv);
}

struct LaneColour {
  // One channel per vector, in 32-bit lanes, which leaves headroom for the products below.
  __m256i r, g, b, a;
};

// The source colour: the texel itself, or the vertex colour modulated by it.
GS_LANE_INLINE void sourceColour(const TriangleSetup& s, const LaneConstants& k, const LaneAttributes& a, __m256i texel,
                                 LaneColour& c) {
  const __m256i c255 = _mm256_set1_epi32(255);
  // The texel replaces everything here, alpha included, and the vertex colour is not read.
  if (s.tme && s.texelIsColour) {
    c.r = _mm256_and_si256(texel, c255);
    c.g = _mm256_and_si256(_mm256_srli_epi32(texel, 8), c255);
    c.b = _mm256_and_si256(_mm256_srli_epi32(texel, 16), c255);
    c.a = _mm256_srli_epi32(texel, 24);
    return;
  }
  if (s.gouraud) {
    c.r = floatLanesToByte(a.R);
    c.g = floatLanesToByte(a.G);
    c.b = floatLanesToByte(a.B);
    c.a = floatLanesToByte(a.A);
  } else {
    c.r = k.flatR;
    c.g = k.flatG;
    c.b = k.flatB;
    c.a = k.flatA;
  }
  if (s.tme) {
    auto mod = [&](__m256i t, __m256i v) {
      // 128 stands for one: 200 * 128 >> 7 is 200, while 255 * 255 >> 7 is 508 and is capped at
      // 255. Two bytes multiply to at most 65025, so the 16-bit product is enough.
      return _mm256_min_epu32(_mm256_srli_epi32(_mm256_mullo_epi16(t, v), 7), c255);
    };
    c.r = mod(_mm256_and_si256(texel, c255), c.r);
    c.g = mod(_mm256_and_si256(_mm256_srli_epi32(texel, 8), c255), c.g);
    c.b = mod(_mm256_and_si256(_mm256_srli_epi32(texel, 16), c255), c.b);
    // Without TCC the vertex alpha passes through unmodulated.
    if (s.tcc)
      c.a = _mm256_min_epu32(_mm256_srli_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(texel, 24), c.a), 7), c255);
  }
}

// Mixes the colour with the fog colour by the factor f and leaves alpha alone, so the alpha test
// and blending see the unfogged value.
GS_LANE_INLINE void applyFog(const TriangleSetup& s, const LaneConstants& k, const LaneAttributes& a, LaneColour& c) {
  const __m256i c255 = _mm256_set1_epi32(255);
  __m256i f = k.fogK, fi = k.fogInvK;
  if (!s.fogConstant) {
    f = floatLanesToByte(a.F);
    fi = _mm256_sub_epi32(c255, f);
  }
  auto fog = [&](__m256i v, __m256i fc) {
    // Each product is cut down separately. With f = 128, colour 200 and fog 100 this gives 100 +
    // 49 = 149; with f = 255 a colour of 200 comes out as 199.
    return _mm256_add_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(f, v), 8),
                            _mm256_srli_epi32(_mm256_mullo_epi32(fi, fc), 8));
  };
  c.r = fog(c.r, k.fogR);
  c.g = fog(c.g, k.fogG);
  c.b = fog(c.b, k.fogB);
}

// Which lanes write colour and depth after the alpha test, and the lanes
// whose alpha is kept (AFAIL 3: RGB only).
struct LaneWrites {
  // Lane masks of all ones or all zeros. A lane in keepAlpha is also set in colour, since its RGB
  // is still written.
  __m256i colour, depth, keepAlpha;
};

// Expects colour and depth to hold M already and narrows only what a failed lane may not write.
GS_LANE_INLINE void alphaTested(const TriangleSetup& s, __m256i M, __m256i ca, LaneWrites& w) {
  const __m256i ref = _mm256_set1_epi32(s.aref), allOnes = _mm256_set1_epi32(-1);
  __m256i pass;
  // AVX2 compares integers only for greater and equal, so the other tests swap the operands or
  // invert the result.
  switch (s.atst) {
    case 0: pass = _mm256_setzero_si256(); break;
    case 1: pass = allOnes; break;
    case 2: pass = _mm256_cmpgt_epi32(ref, ca); break;
    case 3: pass = _mm256_xor_si256(_mm256_cmpgt_epi32(ca, ref), allOnes); break;
    case 4: pass = _mm256_cmpeq_epi32(ca, ref); break;
    case 5: pass = _mm256_xor_si256(_mm256_cmpgt_epi32(ref, ca), allOnes); break;
    case 6: pass = _mm256_cmpgt_epi32(ca, ref); break;
    default: pass = _mm256_xor_si256(_mm256_cmpeq_epi32(ca, ref), allOnes); break;
  }
  const __m256i mp = _mm256_and_si256(M, pass);
  switch (s.afail) {
    case 0: w.colour = w.depth = mp; break;
    // Failed lanes still write colour here and only lose depth; the next case is the reverse.
    case 1: w.depth = mp; break;
    case 2: w.colour = mp; break;
    default:
      w.depth = mp;
      // The lanes that were live but failed: they write RGB and take alpha from the old frame
      // word.
      w.keepAlpha = _mm256_andnot_si256(pass, M);
      break;
  }
}

// The frame words the lanes write: blended with the destination `cd`,
// FBA, FBMSK and kept alpha applied.
template <bool kBlend, bool kAlpha, bool kGeneral>
GS_LANE_INLINE __m256i frameWords(const TriangleSetup& s, const LaneConstants& k, const LaneColour& c, __m256i cd,
                                  __m256i keepAlphaLanes) {
  __m256i word;
  if constexpr (kBlend) {
    if (s.lerpBlend) {
      word = lerpBlendPixels8(c.r, c.g, c.b, c.a, cd, s.blendC, s.fix);
    } else {
      word = blendPixels8(c.r, c.g, c.b, c.a, cd, s.blendA, s.blendB, s.blendC, s.blendD, s.fix);
    }
  } else {
    // Packing has no masks, so each channel must already be within 0 to 255 or it would spill into
    // its neighbour.
    word = _mm256_or_si256(_mm256_or_si256(c.r, _mm256_slli_epi32(c.g, 8)),
                           _mm256_or_si256(_mm256_slli_epi32(c.b, 16), _mm256_slli_epi32(c.a, 24)));
  }
  // Forces the top alpha bit before FBMSK is applied, so a masked bit still keeps its old value.
  if (s.fba) word = _mm256_or_si256(word, _mm256_set1_epi32(s32(0x80000000u)));
  if (kGeneral && s.fbmsk != 0)
    word = _mm256_or_si256(_mm256_and_si256(cd, k.fbmsk), _mm256_andnot_si256(k.fbmsk, word));
  if constexpr (kAlpha) {
    // Kept alpha comes last and takes the whole old byte, so neither FBA nor blending reaches it.
    // The caller must have loaded `cd` for this.
    const __m256i kept = _mm256_or_si256(_mm256_and_si256(word, _mm256_set1_epi32(0xFFFFFF)),
                                         _mm256_and_si256(cd, _mm256_set1_epi32(s32(0xFF000000u))));
    word = _mm256_blendv_epi8(word, kept, keepAlphaLanes);
  }
  return word;
}

}  // namespace
}  // namespace gs_cpu
