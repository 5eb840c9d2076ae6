// Eight-wide triangle kernels (AVX2 + FMA). This file and the sprite
// kernels' are compiled with those instruction sets; they call no inline
// helper shared with the baseline files (their lane helpers have internal
// linkage), so no AVX2 copy of such a helper can leak into the scalar
// build. Each member falls back to the span kernel of the same number.
#include "gs/cpu/gs_triangle_avx2_lanes.h"

namespace gs_cpu {

namespace {

// Sorts one edge by its horizontal gradient. A positive gx bounds spans on the left and a negative
// one on the right, to be solved per row later. An edge with gx of zero depends only on the row,
// so it trims set.first and set.last here and never costs anything per row. Returns false when no
// row is left.
bool classifyEdge(RowEdgeSet& set, float E, float gx, float gy, float rcp, u8 tie) {
  if (gx != 0.0f) {
    EdgeEntry entry{E, gx, gy, rcp, tie};
    if (gx > 0.0f) set.left[set.leftCount++] = entry;
    else set.right[set.rightCount++] = entry;
    return true;
  }
  // With both gradients zero the value is the same everywhere, so one test settles the whole
  // triangle.
  if (gy == 0.0f) return inside(E, tie);
  // E belongs to row `origin`, while the range may start further down, so rows are tested as
  // offsets from origin.
  const s32 lo = set.first - set.origin, hi = set.last - set.origin;
  // The row where the edge value crosses zero. With E = -5 and gy = 2 it is 2.5; the search starts
  // at row 1, sees -3, -1 and 1, and settles on row 3.
  const float est = (-1.0f / gy) * E;
  auto valueAt = [&](s32 r) { return E + gy * float(r); };
  if (gy > 0.0f) {
    // The early outs keep one row of margin, so a rounding error in the estimate cannot decide a
    // border row; the exact test in the loop does.
    if (est <= float(lo - 1)) return set.first <= set.last;
    if (est > float(hi + 1)) return false;
    const s32 k = imax(lo, ftrunc(est) - 1);
    if (k > hi) {
      set.first = set.origin + k;
    } else {
      // If no row passes, r ends at hi + 1, which puts first past last and makes the final test
      // report an empty range.
      s32 r = k;
      while (r <= hi && !inside(valueAt(r), tie)) ++r;
      set.first = set.origin + r;
    }
  } else {
    // Mirror case: the value falls with the row, so the last covered row is searched upwards from
    // just past the crossing.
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

// Each row's span in groups of eight lanes.
template <int N>
GS_LANE_INLINE void drawSpans(const TriangleSetup& s, const LaneConstants& k, const RowEdgeSet& set) {
  // The bits of N pick the features at compile time. Without the general bit the kernel takes a
  // depth test and depth write for granted and ignores FBMSK, so such a number fits only set-ups
  // that match.
  constexpr bool kAlpha = (N & 8) != 0, kFog = (N & 4) != 0, kBlend = (N & 2) != 0, kGeneral = (N & 1) != 0;
  u8* const mem = s.localMemory;
  const bool perspective = s.tme && !s.affine;
  const bool fogPlane = kFog && !s.fogConstant;
  const bool needZ = !kGeneral || s.ztst >= 2 || s.depthWrite;
  const bool zTest = !kGeneral || s.ztst >= 2;
  const bool greater = kGeneral ? s.ztst == 3 : s.ztst != 2;
  const u32 fbw = s.frameWidth;
  const __m256i lo24 = _mm256_set1_epi32(0xFFFFFF), hi8 = _mm256_set1_epi32(s32(0xFF000000u));
  const __m256i allOnes = _mm256_set1_epi32(-1), laneIdx = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);

  for (s32 y = set.first; y <= set.last; ++y) {
    // Planes and edges are anchored at the corner (xmin, ymin), so rows and columns are passed as
    // distances from it.
    const float L = float(y - s.ymin);
    s32 start, end;
    if (!rowSpan(set, s, L, start, end)) continue;
    const u16* frow = gsSwizzleRowCt32(s.frameBase, u32(y));
    const u16* zrow = gsSwizzleRowZ32(s.depthBase, u32(y));
    const u32 fpage = u32(y >> 5) * fbw + (s.frameBase >> 5);
    const u32 zpage = u32(y >> 5) * fbw + (s.depthBase >> 5);
    // Groups start at multiples of eight in the frame, not at xmin. X can therefore be negative:
    // with start and xmin both 13, xs is 8 and X is -5, and the head mask drops the extra lanes.
    const s32 xs = start & ~7, xe = end & ~7;
    const float X = float(xs - s.xmin);
    const double zStart = std::fma(s.dzdx, double(X), std::fma(s.dzdy, double(L), s.z));
    __m256d z0 = _mm256_add_pd(_mm256_set1_pd(zStart), k.zOff0), z1 = _mm256_add_pd(_mm256_set1_pd(zStart), k.zOff1);
    LaneAttributes at;
    rowAttributes(s, k.offsets, X, L, fogPlane, at);
    // For start = 13 this keeps lanes 5 to 7; for end = 18 the tail keeps lanes 0 to 2. A span
    // inside one group gets both masks.
    const __m256i head = _mm256_cmpgt_epi32(laneIdx, _mm256_set1_epi32((start & 7) - 1));
    const __m256i tail = _mm256_cmpgt_epi32(_mm256_set1_epi32((end & 7) + 1), laneIdx);

    for (s32 xg = xs; xg <= xe; xg += 8) {
      // A one-pass loop, so that break abandons a group but still reaches the stepping below. A
      // continue of the outer loop would leave depth and attributes one group behind.
      do {
        __m256i M = allOnes;
        if (xg == xs) M = head;
        if (xg == xe) M = _mm256_and_si256(M, tail);
        __m256i zi = _mm256_setzero_si256(), oldZ = _mm256_setzero_si256();
        u32 zw = 0;
        bool oldRead = false;
        if (needZ) {
          zw = wordIndex(zrow, zpage, xg);
          zi = depthLanes(z0, z1, s.z24);
        }
        if (zTest) {
          oldZ = load8(mem, zw);
          oldRead = true;
          // The top byte of a Z24 word is not depth and must not take part in the comparison.
          const __m256i stored = s.z24 ? _mm256_and_si256(oldZ, lo24) : oldZ;
          const __m256i pass = greater ? _mm256_xor_si256(geU32(stored, zi), allOnes) : geU32(zi, stored);
          M = _mm256_and_si256(M, pass);
          // Leaves before texturing and colour work when no lane survives the depth test.
          if (!laneBits(M)) break;
        }
        __m256i texel = _mm256_setzero_si256();
        if (s.tme) texel = laneTexels(s, at, perspective);
        LaneColour colour;
        sourceColour(s, k, at, texel, colour);
        if constexpr (kFog) applyFog(s, k, at, colour);
        LaneWrites writes{M, M, _mm256_setzero_si256()};
        if constexpr (kAlpha) {
          alphaTested(s, M, colour.a, writes);
          // Only with AFAIL 0 does an empty colour mask mean an empty depth mask; the other modes
          // may still have depth to write.
          if (s.afail == 0 && !laneBits(writes.colour)) break;
        }
        const int colourBits = laneBits(writes.colour);
        const bool skipColour = !colourBits || (kGeneral && s.fbmsk == 0xFFFFFFFFu);
        if (!skipColour) {
          const u32 fw = wordIndex(frow, fpage, xg);
          // The old frame word is needed for blending, for lanes left unwritten and for bits or
          // alpha that are kept; otherwise the load is saved.
          const bool readCd = kBlend || colourBits != 0xFF || (kGeneral && s.fbmsk != 0) || (kAlpha && s.afail == 3);
          const __m256i cd = readCd ? load8(mem, fw) : _mm256_setzero_si256();
          __m256i word = frameWords<kBlend, kAlpha, kGeneral>(s, k, colour, cd, writes.keepAlpha);
          if (colourBits != 0xFF) word = _mm256_blendv_epi8(cd, word, writes.colour);
          store8(mem, fw, word);
        }
        const int depthBits = laneBits(writes.depth);
        if (depthBits && (!kGeneral || s.depthWrite)) {
          // Old depth supplies the Z24 top byte and the unwritten lanes; it is loaded only if the
          // depth test has not done so.
          if (!oldRead && (s.z24 || depthBits != 0xFF)) oldZ = load8(mem, zw);
          __m256i nz = s.z24 ? _mm256_or_si256(_mm256_and_si256(oldZ, hi8), _mm256_and_si256(zi, lo24)) : zi;
          if (depthBits != 0xFF) nz = _mm256_blendv_epi8(oldZ, nz, writes.depth);
          store8(mem, zw, nz);
        }
      } while (false);
      z0 = _mm256_add_pd(z0, k.zStep);
      z1 = _mm256_add_pd(z1, k.zStep);
      stepAttributes(at, s, k.steps, fogPlane);
    }
  }
}

template <int N>
void triangleKernel(const TriangleSetup& s, s32 y0, s32 y1) {
  // Small boxes go to the span kernel: 4 by 6 is 24 pixels and falls back, 4 by 7 does not. The
  // product is taken in 64 bits so that it cannot overflow.
  const s32 W = s.xmax - s.xmin + 1, H = y1 - y0 + 1;
  const bool texOk = !s.tme || (s.texels && s.powerOfTwoWrap && (s.texelIsColour || s.modulate));
  if (!(W > 3) || !(s64(H) * W > 24) || !texOk) {
    kTriangleSpanKernels[N](s, y0, y1);
    return;
  }
  RowEdgeSet set{};
  set.first = y0;
  set.last = y1;
  // The origin stays at ymin even when y0 starts lower, since the edge values are given for that
  // row.
  set.origin = s.ymin;
  const float E[3] = {s.e0, s.e1, s.e2};
  const u8 ties[3] = {s.tie0, s.tie1, s.tie2};
  for (int k = 0; k < 3; ++k)
    if (!classifyEdge(set, E[k], s.edges[k].dx, s.edges[k].dy, s.edges[k].invDx, ties[k])) return;
  if (set.first > set.last) return;

  if (!s.tme && s.gouraud) {
    // Untextured Gouraud triangles: a local copy whose shape flags the
    // compiler can see, so that the unused attribute lanes drop out and the
    // frame stores cannot alias the set-up.
    TriangleSetup shaded = s;
    shaded.tme = 0;
    shaded.gouraud = 1;
    drawSpans<N>(shaded, laneConstants(shaded), set);
    return;
  }
  drawSpans<N>(s, laneConstants(s), set);
}

#undef GS_LANE_INLINE

}  // namespace

// The index is N itself, so the order here has to follow the feature bits read in drawSpans.
extern const TriangleKernelFn kTriangleEightWideKernels[16] = {
    &triangleKernel<0>,  &triangleKernel<1>,  &triangleKernel<2>,  &triangleKernel<3>,
    &triangleKernel<4>,  &triangleKernel<5>,  &triangleKernel<6>,  &triangleKernel<7>,
    &triangleKernel<8>,  &triangleKernel<9>,  &triangleKernel<10>, &triangleKernel<11>,
    &triangleKernel<12>, &triangleKernel<13>, &triangleKernel<14>, &triangleKernel<15>};

}  // namespace gs_cpu
