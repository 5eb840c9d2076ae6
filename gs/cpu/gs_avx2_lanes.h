// Lane helpers of the eight-wide kernels. Included only by the files
// compiled with AVX2 and FMA; the anonymous namespace gives each of them its
// own copy, so no AVX2 body can be merged with a baseline one at link time.
#pragma once

#include "gs/cpu/gs_raster_internal.h"

#include <immintrin.h>

namespace gs_cpu {
namespace {

inline __m256i load8(const u8* mem, u32 w) {
  u64 a, b, c, d;
  std::memcpy(&a, mem + (u64(w) << 2), 8);
  std::memcpy(&b, mem + (u64(w + 4) << 2), 8);
  std::memcpy(&c, mem + (u64(w + 8) << 2), 8);
  std::memcpy(&d, mem + (u64(w + 12) << 2), 8);
  return _mm256_set_epi64x(s64(d), s64(c), s64(b), s64(a));
}
inline void store8(u8* mem, u32 w, __m256i v) {
  const u64 a = u64(_mm256_extract_epi64(v, 0)), b = u64(_mm256_extract_epi64(v, 1));
  const u64 c = u64(_mm256_extract_epi64(v, 2)), d = u64(_mm256_extract_epi64(v, 3));
  std::memcpy(mem + (u64(w) << 2), &a, 8);
  std::memcpy(mem + (u64(w + 4) << 2), &b, 8);
  std::memcpy(mem + (u64(w + 8) << 2), &c, 8);
  std::memcpy(mem + (u64(w + 12) << 2), &d, 8);
}
inline u32 wordIndex(const u16* row, u32 pageRow, s32 x) {
  return ((u32(x & ~63) + pageRow * 64) * 32 + row[x & 63]) & 0xFFFFF;
}

inline __m256i wrap(__m256i n, __m256i mask, bool clampAxis) {
  if (clampAxis) return _mm256_max_epi32(_mm256_setzero_si256(), _mm256_min_epi32(n, mask));
  return _mm256_and_si256(n, mask);
}

inline __m256i clampByte(__m256i v) {
  return _mm256_max_epi32(_mm256_setzero_si256(), _mm256_min_epi32(v, _mm256_set1_epi32(255)));
}
// Truncation toward zero clamped to 0..255; NaN gives 0 as in the scalar rule.
inline __m256i floatLanesToByte(__m256 f) {
  const __m256 t = _mm256_max_ps(_mm256_min_ps(_mm256_set1_ps(255.0f), f), _mm256_setzero_ps());
  return _mm256_cvttps_epi32(t);
}

inline __m256i selectChannel(u8 sel, __m256i s, __m256i d) {
  return sel == 0 ? s : (sel == 1 ? d : _mm256_setzero_si256());
}

__m256i blendPixels8(__m256i sr, __m256i sg, __m256i sb, __m256i sa, __m256i cd, u8 A, u8 B, u8 C, u8 D, u8 fix) {
  const __m256i m = _mm256_set1_epi32(0xFF);
  const __m256i dr = _mm256_and_si256(cd, m), dg = _mm256_and_si256(_mm256_srli_epi32(cd, 8), m);
  const __m256i db = _mm256_and_si256(_mm256_srli_epi32(cd, 16), m), da = _mm256_srli_epi32(cd, 24);
  const __m256i factor = C == 0 ? sa : (C == 1 ? da : _mm256_set1_epi32(fix));
  auto channel = [&](__m256i s, __m256i d) {
    const __m256i diff = _mm256_sub_epi32(selectChannel(A, s, d), selectChannel(B, s, d));
    return clampByte(_mm256_add_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(diff, factor), 7), selectChannel(D, s, d)));
  };
  const __m256i r = channel(sr, dr), g = channel(sg, dg), b = channel(sb, db);
  return _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi32(g, 8)),
                         _mm256_or_si256(_mm256_slli_epi32(b, 16), _mm256_slli_epi32(sa, 24)));
}

inline __m256i lerpChannel(__m256i s, __m256i d, __m256i factor) {
  return clampByte(_mm256_add_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(s, d), factor), 7), d));
}

// blendPixels8 for the common translucent blend (Cs - Cd) * factor / 128 + Cd
// (A = Cs, B = Cd, D = Cd), the factor picked by C; same results.
inline __m256i lerpBlendPixels8(__m256i sr, __m256i sg, __m256i sb, __m256i sa, __m256i cd, u8 C, u8 fix) {
  const __m256i c255 = _mm256_set1_epi32(255);
  const __m256i factor = C == 0 ? sa : (C == 1 ? _mm256_srli_epi32(cd, 24) : _mm256_set1_epi32(fix));
  const __m256i r = lerpChannel(sr, _mm256_and_si256(cd, c255), factor);
  const __m256i g = lerpChannel(sg, _mm256_and_si256(_mm256_srli_epi32(cd, 8), c255), factor);
  const __m256i b = lerpChannel(sb, _mm256_and_si256(_mm256_srli_epi32(cd, 16), c255), factor);
  return _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi32(g, 8)),
                         _mm256_or_si256(_mm256_slli_epi32(b, 16), _mm256_slli_epi32(sa, 24)));
}

inline int laneBits(__m256i m) { return _mm256_movemask_ps(_mm256_castsi256_ps(m)); }

// Unsigned 32-bit a >= b per lane.
inline __m256i geU32(__m256i a, __m256i b) { return _mm256_cmpeq_epi32(_mm256_max_epu32(a, b), a); }

// All-ones lanes for the set bits of a lane mask (bit i = lane i).
inline __m256i laneMaskVector(u32 laneMask) {
  const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(s32(laneMask)), bit), bit);
}

}  // namespace
}  // namespace gs_cpu
