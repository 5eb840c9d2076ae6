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

// A lane's pattern placed so that exactly the lanes the scalar rule sends to
// the slow path (nonzero with exponent 0 or 255) lie in [0x7E000002,
// 0x7FFFFFFE], in three steps. 2·bits drops the sign; flipping the
// exponent's top bit and the mantissa puts exponent 255 (now 127) right
// below the nonzero exponent-0 patterns (now 128 with a flipped mantissa),
// zero just above them and every normal value outside; the offset moves
// that one range to the top of the signed range (zero lands on 0x80000000).
// Checked against the scalar test for every pattern.
inline __m128i fpuLanesPlaced(FpuLanes r) {
  const __m128i bits = _mm_castps_si128(r);
  const __m128i flipped = _mm_xor_si128(_mm_add_epi32(bits, bits), _mm_set1_epi32(static_cast<int>(0x80FFFFFEu)));
  return _mm_add_epi32(flipped, _mm_set1_epi32(static_cast<int>(0xFF000002u)));
}
// One result: exactly the flagged lanes, with one signed compare.
inline bool fpuLanesNeedSlowPath(FpuLanes r) {
  const __m128i flagged = _mm_cmpgt_epi32(fpuLanesPlaced(r), _mm_set1_epi32(0x7E000001));
  return __builtin_expect(_mm_movemask_ps(_mm_castsi128_ps(flagged)) != 0, 0);
}
// Any lane of one or more results (one branch for a batch of groups): the
// signed maximum of the placed high halves is 0x7E00 or more. Cheaper than a
// compare per result; it also flags the two patterns placed just below the
// range, +-2^127, whose slow path gives the host's result again. Its one
// constant serves every batch of a function, one result alone included.
template <typename... More>
inline bool fpuLanesBatchNeedSlowPath(FpuLanes r, More... more) {
  __m128i top = fpuLanesPlaced(r);
  ((top = _mm_max_epi16(top, fpuLanesPlaced(more))), ...);
  const int high = _mm_movemask_epi8(_mm_cmpgt_epi16(top, _mm_set1_epi16(0x7DFF)));
  return __builtin_expect((high & 0x8888) != 0, 0);
}
template <typename... More>
inline bool fpuLanesNeedSlowPath(FpuLanes r, FpuLanes s, More... more) {
  return fpuLanesBatchNeedSlowPath(r, s, more...);
}

// Each lane through the scalar helper (the slow path of a whole batch).
[[gnu::cold]] FpuLanes ps2FpuAddLanesSlow(FpuLanes a, FpuLanes b);
[[gnu::cold]] FpuLanes ps2FpuSubLanesSlow(FpuLanes a, FpuLanes b);
[[gnu::cold]] FpuLanes ps2FpuMulLanesSlow(FpuLanes a, FpuLanes b);

// One group alone: the host operation, the test, the slow path.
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
