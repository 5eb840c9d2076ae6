// Up to four independent ADD.S, SUB.S or MUL.S as one host vector
// operation. Every lane keeps the scalar rule of fpu_semantics.h exactly:
// the host result stands unless it is nonzero with exponent 0 or 255. One
// lane-wise test covers the four results; when any lane fails it, all four
// are computed again through the scalar helpers, so a lane never differs
// from the instruction it stands for (a padding lane is computed and
// dropped).
#pragma once

#include <emmintrin.h>

#include "translated/fpu_semantics.h"

// GCC vector arithmetic and lane subscripts work on it directly.
using FpuLanes = __m128;

// Any lane nonzero with exponent 0 or 255: the scalar key test, four wide.
// 2·bits drops the sign; adding 0x81000000 forms the key with its top bit
// flipped, so the unsigned key < 0x2000000 becomes a signed compare.
inline bool fpuLanesNeedSlowPath(FpuLanes r) {
  const __m128i bits = _mm_castps_si128(r);
  const __m128i twice = _mm_add_epi32(bits, bits);
  const __m128i key = _mm_add_epi32(twice, _mm_set1_epi32(static_cast<int>(0x81000000u)));
  const __m128i special = _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int>(0x82000000u)), key);
  const __m128i zero = _mm_cmpeq_epi32(twice, _mm_setzero_si128());
  return __builtin_expect(_mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(zero, special))) != 0, 0);
}

[[gnu::cold]] FpuLanes ps2FpuAddLanesSlow(FpuLanes a, FpuLanes b);
[[gnu::cold]] FpuLanes ps2FpuSubLanesSlow(FpuLanes a, FpuLanes b);
[[gnu::cold]] FpuLanes ps2FpuMulLanesSlow(FpuLanes a, FpuLanes b);

inline FpuLanes ps2FpuAddLanes(FpuLanes a, FpuLanes b) {
  const FpuLanes r = a + b;
  return fpuLanesNeedSlowPath(r) ? ps2FpuAddLanesSlow(a, b) : r;
}
inline FpuLanes ps2FpuSubLanes(FpuLanes a, FpuLanes b) {
  const FpuLanes r = a - b;
  return fpuLanesNeedSlowPath(r) ? ps2FpuSubLanesSlow(a, b) : r;
}
inline FpuLanes ps2FpuMulLanes(FpuLanes a, FpuLanes b) {
  const FpuLanes r = a * b;
  return fpuLanesNeedSlowPath(r) ? ps2FpuMulLanesSlow(a, b) : r;
}
