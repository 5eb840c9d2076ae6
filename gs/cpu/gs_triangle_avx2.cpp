// Eight-wide triangle kernels (AVX2 + FMA). This file and the sprite
// kernels' are compiled with those instruction sets; they call no inline
// helper shared with the baseline files (their lane helpers have internal
// linkage), so no AVX2 copy of such a helper can leak into the scalar
// build. Each member falls back to the span kernel of the same number.
#include "gs/cpu/gs_avx2_lanes.h"

namespace gs_cpu {

namespace {

struct EdgeEntry {
  float e, gx, gy, rcp;
  u8 tie;
};

struct RowEdgeSet {
  s32 first, origin, last;
  EdgeEntry left[3];
  s32 leftCount;
  EdgeEntry right[3];
  s32 rightCount;
};

inline bool inside(float v, u8 tie) { return v > 0.0f || (v == 0.0f && tie); }
inline s32 imax(s32 a, s32 b) { return a > b ? a : b; }
inline s32 imin(s32 a, s32 b) { return a < b ? a : b; }
// Truncation that saturates instead of being undefined.
inline s32 ftrunc(float f) {
  if (!(f > -2147483520.0f)) return f != f ? 0 : -2147483647 - 1;
  if (f >= 2147483520.0f) return 2147483647;
  return s32(f);
}

bool classifyEdge(RowEdgeSet& set, float E, float gx, float gy, float rcp, u8 tie) {
  if (gx != 0.0f) {
    EdgeEntry entry{E, gx, gy, rcp, tie};
    if (gx > 0.0f) set.left[set.leftCount++] = entry;
    else set.right[set.rightCount++] = entry;
    return true;
  }
  if (gy == 0.0f) return inside(E, tie);
  const s32 lo = set.first - set.origin, hi = set.last - set.origin;
  const float est = (-1.0f / gy) * E;
  auto valueAt = [&](s32 r) { return E + gy * float(r); };
  if (gy > 0.0f) {
    if (est <= float(lo - 1)) return set.first <= set.last;
    if (est > float(hi + 1)) return false;
    const s32 k = imax(lo, ftrunc(est) - 1);
    if (k > hi) {
      set.first = set.origin + k;
    } else {
      s32 r = k;
      while (r <= hi && !inside(valueAt(r), tie)) ++r;
      set.first = set.origin + r;
    }
  } else {
    if (est >= float(hi + 1)) return set.first <= set.last;
    if (est < float(lo - 1)) return false;
    const s32 k = imin(hi, ftrunc(est) + 1);
    if (k < lo) {
      set.last = set.origin + k;
    } else {
      s32 r = k;
      while (r >= lo && !inside(valueAt(r), tie)) --r;
      set.last = set.origin + r;
    }
  }
  return set.first <= set.last;
}

inline __m256i gather(const u32* texels, __m256i x, __m256i y, int log2w) {
  const __m256i idx = _mm256_add_epi32(_mm256_sll_epi32(y, _mm_cvtsi32_si128(log2w)), x);
  return _mm256_i32gather_epi32(reinterpret_cast<const int*>(texels), idx, 4);
}

__attribute__((always_inline)) inline __m256i sampleTexels8(const u32* texels, s32 stride, s32 log2w, s32 mU, s32 mV, u8 clampU, u8 clampV, u8 bilinear,
                      __m256 u, __m256 v) {
  (void)stride;
  const __m256i mu = _mm256_set1_epi32(mU), mv = _mm256_set1_epi32(mV);
  if (!bilinear) {
    const __m256i x = wrap(_mm256_cvttps_epi32(u), mu, clampU);
    const __m256i y = wrap(_mm256_cvttps_epi32(v), mv, clampV);
    return gather(texels, x, y, log2w);
  }
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 up = _mm256_sub_ps(u, half), vp = _mm256_sub_ps(v, half);
  const __m256 fuF = _mm256_floor_ps(up), fvF = _mm256_floor_ps(vp);
  const __m256i iu = _mm256_cvttps_epi32(fuF), iv = _mm256_cvttps_epi32(fvF);
  const __m256 k256 = _mm256_set1_ps(256.0f);
  const __m256i c255 = _mm256_set1_epi32(255), zero = _mm256_setzero_si256();
  const __m256i fu = _mm256_max_epi32(zero, _mm256_min_epi32(c255, _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(up, fuF), k256))));
  const __m256i fv = _mm256_max_epi32(zero, _mm256_min_epi32(c255, _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(vp, fvF), k256))));
  const __m256i c256 = _mm256_set1_epi32(256);
  const __m256i ifu = _mm256_sub_epi32(c256, fu), ifv = _mm256_sub_epi32(c256, fv);
  const __m256i wTR = _mm256_srli_epi32(_mm256_mullo_epi32(ifv, fu), 8);
  const __m256i wBL = _mm256_srli_epi32(_mm256_mullo_epi32(ifu, fv), 8);
  const __m256i wBR = _mm256_srli_epi32(_mm256_mullo_epi32(fu, fv), 8);
  const __m256i wTL = _mm256_sub_epi32(c256, _mm256_add_epi32(wTR, _mm256_add_epi32(wBL, wBR)));
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i x0 = wrap(iu, mu, clampU), x1 = wrap(_mm256_add_epi32(iu, one), mu, clampU);
  const __m256i y0 = wrap(iv, mv, clampV), y1 = wrap(_mm256_add_epi32(iv, one), mv, clampV);
  const __m256i tl = gather(texels, x0, y0, log2w), tr = gather(texels, x1, y0, log2w);
  const __m256i bl = gather(texels, x0, y1, log2w), br = gather(texels, x1, y1, log2w);
  const __m256i m = _mm256_set1_epi32(0x00FF00FF);
  auto dup = [](__m256i w) { return _mm256_or_si256(w, _mm256_slli_epi32(w, 16)); };
  const __m256i dTL = dup(wTL), dTR = dup(wTR), dBL = dup(wBL), dBR = dup(wBR);
  auto sum = [&](__m256i a, __m256i b, __m256i c, __m256i d) {
    return _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a, dTL), _mm256_mullo_epi16(b, dTR)),
                            _mm256_add_epi16(_mm256_mullo_epi16(c, dBL), _mm256_mullo_epi16(d, dBR)));
  };
  const __m256i rb = sum(_mm256_and_si256(tl, m), _mm256_and_si256(tr, m), _mm256_and_si256(bl, m), _mm256_and_si256(br, m));
  const __m256i ga = sum(_mm256_and_si256(_mm256_srli_epi32(tl, 8), m), _mm256_and_si256(_mm256_srli_epi32(tr, 8), m),
                         _mm256_and_si256(_mm256_srli_epi32(bl, 8), m), _mm256_and_si256(_mm256_srli_epi32(br, 8), m));
  return _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(rb, 8), m),
                         _mm256_and_si256(ga, _mm256_set1_epi32(s32(0xFF00FF00u))));
}

template <int N>
void triangleKernel(const TriangleSetup& s, s32 y0, s32 y1) {
  constexpr bool kAlpha = (N & 8) != 0, kFog = (N & 4) != 0, kBlend = (N & 2) != 0, kGeneral = (N & 1) != 0;
  const s32 W = s.xmax - s.xmin + 1, H = y1 - y0 + 1;
  const bool texOk = !s.tme || (s.texels && s.powerOfTwoWrap && (s.texelIsColour || s.modulate));
  if (!(W > 3) || !(s64(H) * W > 24) || !texOk) {
    kTriangleSpanKernels[N](s, y0, y1);
    return;
  }
  u8* const mem = s.localMemory;
  const bool perspective = s.tme && !s.affine;
  const bool fogPlane = kFog && !s.fogConstant;
  const bool needZ = !kGeneral || s.ztst >= 2 || s.depthWrite;
  const bool zTest = !kGeneral || s.ztst >= 2;
  const bool greater = kGeneral ? s.ztst == 3 : s.ztst != 2;
  const u32 fbw = s.frameWidth;

  const __m256 laneOff = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
  auto offsets = [&](const Plane& p) { return _mm256_mul_ps(_mm256_set1_ps(p.dx), laneOff); };
  const __m256 rOff = offsets(s.r), gOff = offsets(s.g), bOff = offsets(s.b), aOff = offsets(s.a);
  const __m256 uOff = offsets(s.u), vOff = offsets(s.v), sOff = offsets(s.s), tOff = offsets(s.t),
               qOff = offsets(s.q), fOff = offsets(s.f);
  const __m256d zOff0 = _mm256_setr_pd(0.0, s.dzdx, s.dzdx + s.dzdx, 3.0 * s.dzdx);
  const __m256d zOff1 = _mm256_add_pd(zOff0, _mm256_set1_pd(4.0 * s.dzdx));
  const __m256d zStep = _mm256_set1_pd(8.0 * s.dzdx);
  const __m256i flatR = _mm256_set1_epi32(s.flatR), flatG = _mm256_set1_epi32(s.flatG),
                flatB = _mm256_set1_epi32(s.flatB), flatA = _mm256_set1_epi32(s.flatA);
  const __m256i fogR = _mm256_set1_epi32(s.fogR), fogG = _mm256_set1_epi32(s.fogG), fogB = _mm256_set1_epi32(s.fogB);
  const __m256i fogK = _mm256_set1_epi32(s.constantFog), fogInvK = _mm256_set1_epi32(255 - s.constantFog);
  const __m256i fbmsk = _mm256_set1_epi32(s32(s.fbmsk));
  const __m256i c255 = _mm256_set1_epi32(255), lo24 = _mm256_set1_epi32(0xFFFFFF);
  const __m256i hi8 = _mm256_set1_epi32(s32(0xFF000000u)), allOnes = _mm256_set1_epi32(-1);
  const __m256i laneIdx = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);

  RowEdgeSet set{};
  set.first = y0;
  set.last = y1;
  set.origin = s.ymin;
  const float E[3] = {s.e0, s.e1, s.e2};
  const u8 ties[3] = {s.tie0, s.tie1, s.tie2};
  for (int k = 0; k < 3; ++k)
    if (!classifyEdge(set, E[k], s.edges[k].dx, s.edges[k].dy, s.edges[k].invDx, ties[k])) return;
  if (set.first > set.last) return;

  const s32 K = s.xmax - s.xmin;
  for (s32 y = set.first; y <= set.last; ++y) {
    const float L = float(y - s.ymin);
    s32 start = s.xmin, end = s.xmax;
    bool empty = false;
    for (s32 i = 0; i < set.leftCount && !empty; ++i) {
      const EdgeEntry& en = set.left[i];
      const float e = std::fmaf(en.gy, L, en.e);
      const s32 k0 = start - s.xmin;
      auto at = [&](s32 k) { return inside(float(k) * en.gx + e, en.tie); };
      s32 k = k0;
      bool searched = true;
      if (en.rcp > 0.0f) {
        const float est = -(en.rcp * e);
        if (est <= float(k0 - 1)) searched = false;
        else if (est > float(K + 1)) {
          start = s.xmax + 1;
          searched = false;
        } else {
          k = imax(k0, ftrunc(est) - 1);
          if (k > K) {
            start = s.xmin + k;
            searched = false;
          }
        }
      } else if (k0 > K) {
        searched = false;
      }
      if (searched) {
        while (k <= K && !at(k)) ++k;
        start = s.xmin + k;
      }
      if (start > s.xmax) empty = true;
    }
    for (s32 i = 0; i < set.rightCount && !empty; ++i) {
      const EdgeEntry& en = set.right[i];
      const float e = std::fmaf(en.gy, L, en.e);
      const s32 k0 = end - s.xmin, ks = start - s.xmin;
      auto at = [&](s32 k) { return inside(float(k) * en.gx + e, en.tie); };
      s32 k = k0;
      bool searched = true;
      if (en.rcp < 0.0f) {
        const float est = -(en.rcp * e);
        if (est >= float(k0 + 1)) searched = false;
        else if (est < float(ks - 1)) {
          empty = true;
          searched = false;
        } else {
          k = imin(k0, ftrunc(est) + 1);
          if (k < ks) {
            end = s.xmin + k;
            searched = false;
          }
        }
      }
      if (searched) {
        while (k >= ks && !at(k)) --k;
        end = s.xmin + k;
      }
      if (start > end) empty = true;
    }
    if (empty || start > end) continue;

    const u16* frow = gsSwizzleRowCt32(s.frameBase, u32(y));
    const u16* zrow = gsSwizzleRowZ32(s.depthBase, u32(y));
    const u32 fpage = u32(y >> 5) * fbw + (s.frameBase >> 5);
    const u32 zpage = u32(y >> 5) * fbw + (s.depthBase >> 5);
    const s32 xs = start & ~7, xe = end & ~7;
    const float X = float(xs - s.xmin);
    const double zStart = std::fma(s.dzdx, double(X), std::fma(s.dzdy, double(L), s.z));
    __m256d z0 = _mm256_add_pd(_mm256_set1_pd(zStart), zOff0), z1 = _mm256_add_pd(_mm256_set1_pd(zStart), zOff1);
    auto lanes = [&](const Plane& p, __m256 off) {
      return _mm256_add_ps(_mm256_set1_ps(std::fmaf(p.dx, X, std::fmaf(p.dy, L, p.v))), off);
    };
    __m256 R = _mm256_setzero_ps(), G = R, B = R, A = R, U = R, V = R, S = R, T = R, Q = _mm256_set1_ps(1.0f), F = R;
    if (s.gouraud) {
      R = lanes(s.r, rOff);
      G = lanes(s.g, gOff);
      B = lanes(s.b, bOff);
      A = lanes(s.a, aOff);
    }
    if (s.tme) {
      if (s.affine) {
        U = lanes(s.u, uOff);
        V = lanes(s.v, vOff);
      } else {
        S = lanes(s.s, sOff);
        T = lanes(s.t, tOff);
        Q = lanes(s.q, qOff);
      }
    }
    if (fogPlane) F = lanes(s.f, fOff);
    const __m256i head = _mm256_cmpgt_epi32(laneIdx, _mm256_set1_epi32((start & 7) - 1));
    const __m256i tail = _mm256_cmpgt_epi32(_mm256_set1_epi32((end & 7) + 1), laneIdx);

    for (s32 xg = xs; xg <= xe; xg += 8) {
      do {
        __m256i M = allOnes;
        if (xg == xs) M = head;
        if (xg == xe) M = _mm256_and_si256(M, tail);
        // Depth.
        __m256i zi = _mm256_setzero_si256(), oldZ = _mm256_setzero_si256();
        u32 zw = 0;
        bool oldRead = false;
        if (needZ) {
          zw = wordIndex(zrow, zpage, xg);
          const __m256d zero = _mm256_setzero_pd(), halfd = _mm256_set1_pd(0.5);
          const __m256d a0 = _mm256_max_pd(z0, zero), a1 = _mm256_max_pd(z1, zero);
          __m128i i0, i1;
          if (s.z24) {
            const __m256d cap = _mm256_set1_pd(2147483000.0);
            i0 = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_min_pd(a0, cap), halfd));
            i1 = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_min_pd(a1, cap), halfd));
          } else {
            const __m256d cap = _mm256_set1_pd(4294967295.0), bias = _mm256_set1_pd(2147483648.0);
            i0 = _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_min_pd(_mm256_floor_pd(_mm256_add_pd(a0, halfd)), cap), bias));
            i1 = _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_min_pd(_mm256_floor_pd(_mm256_add_pd(a1, halfd)), cap), bias));
            i0 = _mm_xor_si128(i0, _mm_set1_epi32(s32(0x80000000u)));
            i1 = _mm_xor_si128(i1, _mm_set1_epi32(s32(0x80000000u)));
          }
          zi = _mm256_setr_m128i(i0, i1);
        }
        if (zTest) {
          oldZ = load8(mem, zw);
          oldRead = true;
          const __m256i stored = s.z24 ? _mm256_and_si256(oldZ, lo24) : oldZ;
          const __m256i pass = greater ? _mm256_xor_si256(geU32(stored, zi), allOnes) : geU32(zi, stored);
          M = _mm256_and_si256(M, pass);
          if (!laneBits(M)) break;
        }
        // Texels and colour.
        __m256i texel = _mm256_setzero_si256();
        if (s.tme) {
          __m256 tu = U, tv = V;
          if (perspective) {
            const __m256 absQ = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), Q);
            const __m256 ok = _mm256_cmp_ps(absQ, _mm256_set1_ps(1e-20f), _CMP_GT_OQ);
            const __m256 q = _mm256_blendv_ps(_mm256_set1_ps(1.0f), Q, ok);
            const __m256 r0 = _mm256_rcp_ps(q);
            const __m256 r = _mm256_mul_ps(r0, _mm256_fnmadd_ps(q, r0, _mm256_set1_ps(2.0f)));
            tu = _mm256_mul_ps(S, r);
            tv = _mm256_mul_ps(T, r);
          }
          texel = sampleTexels8(s.texels, s.texWidth, s.texWidthLog2, s.uMask, s.vMask, s.clampU, s.clampV,
                                s.bilinear, tu, tv);
        }
        __m256i cr, cg, cb, ca;
        if (s.tme && s.texelIsColour) {
          cr = _mm256_and_si256(texel, c255);
          cg = _mm256_and_si256(_mm256_srli_epi32(texel, 8), c255);
          cb = _mm256_and_si256(_mm256_srli_epi32(texel, 16), c255);
          ca = _mm256_srli_epi32(texel, 24);
        } else {
          if (s.gouraud) {
            cr = floatLanesToByte(R);
            cg = floatLanesToByte(G);
            cb = floatLanesToByte(B);
            ca = floatLanesToByte(A);
          } else {
            cr = flatR;
            cg = flatG;
            cb = flatB;
            ca = flatA;
          }
          if (s.tme) {
            auto mod = [&](__m256i t, __m256i c) {
              return _mm256_min_epu32(_mm256_srli_epi32(_mm256_mullo_epi16(t, c), 7), c255);
            };
            cr = mod(_mm256_and_si256(texel, c255), cr);
            cg = mod(_mm256_and_si256(_mm256_srli_epi32(texel, 8), c255), cg);
            cb = mod(_mm256_and_si256(_mm256_srli_epi32(texel, 16), c255), cb);
            if (s.tcc) ca = _mm256_min_epu32(_mm256_srli_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(texel, 24), ca), 7), c255);
          }
        }
        if constexpr (kFog) {
          __m256i f = fogK, fi = fogInvK;
          if (!s.fogConstant) {
            f = floatLanesToByte(F);
            fi = _mm256_sub_epi32(c255, f);
          }
          auto fog = [&](__m256i c, __m256i fc) {
            return _mm256_add_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(f, c), 8),
                                    _mm256_srli_epi32(_mm256_mullo_epi32(fi, fc), 8));
          };
          cr = fog(cr, fogR);
          cg = fog(cg, fogG);
          cb = fog(cb, fogB);
        }
        __m256i colourMask = M, depthMask = M, keepAlphaLanes = _mm256_setzero_si256();
        if constexpr (kAlpha) {
          const __m256i ref = _mm256_set1_epi32(s.aref);
          __m256i pass;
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
            case 0:
              colourMask = depthMask = mp;
              break;
            case 1: depthMask = mp; break;
            case 2: colourMask = mp; break;
            default:
              depthMask = mp;
              keepAlphaLanes = _mm256_andnot_si256(pass, M);
              break;
          }
          if (s.afail == 0 && !laneBits(colourMask)) break;
        }
        {
          const int colourBits = laneBits(colourMask);
          const bool skipColour = !colourBits || (kGeneral && s.fbmsk == 0xFFFFFFFFu);
          if (!skipColour) {
            const u32 fw = wordIndex(frow, fpage, xg);
            const bool readCd = kBlend || colourBits != 0xFF || (kGeneral && s.fbmsk != 0) || (kAlpha && s.afail == 3);
            const __m256i cd = readCd ? load8(mem, fw) : _mm256_setzero_si256();
            __m256i word;
            if constexpr (kBlend) {
              if (s.lerpBlend) {
                const __m256i da = _mm256_srli_epi32(cd, 24);
                const __m256i factor = s.blendC == 0 ? ca : (s.blendC == 1 ? da : _mm256_set1_epi32(s.fix));
                const __m256i r = lerpChannel(cr, _mm256_and_si256(cd, c255), factor);
                const __m256i g = lerpChannel(cg, _mm256_and_si256(_mm256_srli_epi32(cd, 8), c255), factor);
                const __m256i b = lerpChannel(cb, _mm256_and_si256(_mm256_srli_epi32(cd, 16), c255), factor);
                word = _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi32(g, 8)),
                                       _mm256_or_si256(_mm256_slli_epi32(b, 16), _mm256_slli_epi32(ca, 24)));
              } else {
                word = blendPixels8(cr, cg, cb, ca, cd, s.blendA, s.blendB, s.blendC, s.blendD, s.fix);
              }
            } else {
              word = _mm256_or_si256(_mm256_or_si256(cr, _mm256_slli_epi32(cg, 8)),
                                     _mm256_or_si256(_mm256_slli_epi32(cb, 16), _mm256_slli_epi32(ca, 24)));
            }
            if (s.fba) word = _mm256_or_si256(word, _mm256_set1_epi32(s32(0x80000000u)));
            if (kGeneral && s.fbmsk != 0)
              word = _mm256_or_si256(_mm256_and_si256(cd, fbmsk), _mm256_andnot_si256(fbmsk, word));
            if constexpr (kAlpha) {
              const __m256i kept = _mm256_or_si256(_mm256_and_si256(word, lo24), _mm256_and_si256(cd, hi8));
              word = _mm256_blendv_epi8(word, kept, keepAlphaLanes);
            }
            if (colourBits != 0xFF) word = _mm256_blendv_epi8(cd, word, colourMask);
            store8(mem, fw, word);
          }
          const int depthBits = laneBits(depthMask);
          if (depthBits && (!kGeneral || s.depthWrite)) {
            if (!oldRead && (s.z24 || depthBits != 0xFF)) oldZ = load8(mem, zw);
            __m256i nz = s.z24 ? _mm256_or_si256(_mm256_and_si256(oldZ, hi8), _mm256_and_si256(zi, lo24)) : zi;
            if (depthBits != 0xFF) nz = _mm256_blendv_epi8(oldZ, nz, depthMask);
            store8(mem, zw, nz);
          }
        }
      } while (false);
      z0 = _mm256_add_pd(z0, zStep);
      z1 = _mm256_add_pd(z1, zStep);
      if (s.gouraud) {
        R = _mm256_add_ps(R, _mm256_set1_ps(8.0f * s.r.dx));
        G = _mm256_add_ps(G, _mm256_set1_ps(8.0f * s.g.dx));
        B = _mm256_add_ps(B, _mm256_set1_ps(8.0f * s.b.dx));
        A = _mm256_add_ps(A, _mm256_set1_ps(8.0f * s.a.dx));
      }
      if (s.tme) {
        if (s.affine) {
          U = _mm256_add_ps(U, _mm256_set1_ps(8.0f * s.u.dx));
          V = _mm256_add_ps(V, _mm256_set1_ps(8.0f * s.v.dx));
        } else {
          S = _mm256_add_ps(S, _mm256_set1_ps(8.0f * s.s.dx));
          T = _mm256_add_ps(T, _mm256_set1_ps(8.0f * s.t.dx));
          Q = _mm256_add_ps(Q, _mm256_set1_ps(8.0f * s.q.dx));
        }
      }
      if (fogPlane) F = _mm256_add_ps(F, _mm256_set1_ps(8.0f * s.f.dx));
    }
  }
}

}  // namespace

extern const TriangleKernelFn kTriangleEightWideKernels[16] = {
    &triangleKernel<0>,  &triangleKernel<1>,  &triangleKernel<2>,  &triangleKernel<3>,
    &triangleKernel<4>,  &triangleKernel<5>,  &triangleKernel<6>,  &triangleKernel<7>,
    &triangleKernel<8>,  &triangleKernel<9>,  &triangleKernel<10>, &triangleKernel<11>,
    &triangleKernel<12>, &triangleKernel<13>, &triangleKernel<14>, &triangleKernel<15>};

}  // namespace gs_cpu
