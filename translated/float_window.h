// The input test of a planned float run: every lane of every value is zero
// or has a biased exponent in [Low, High]. The generator chose the window
// so that every result it proved of such inputs is zero or normal; one test
// here stands for the result tests of the whole run.
//
// Per value: t = 2·bits drops the sign and leaves the exponent in the top
// byte. The largest top byte of t bounds the exponents from above; the
// smallest top byte of t - 1 from below, where a zero (t - 1 = 0xFFFFFFFF)
// cannot lower it and a nonzero value with exponent 0 gives 0. A value of
// exponent Low with an empty mantissa reads as Low - 1 and fails: the test
// only ever refuses more than the window.
#pragma once

#include <emmintrin.h>

namespace float_window {

struct Span {
  __m128i top, bottom;
};

inline __m128i twice(__m128 x) {
  const __m128i b = _mm_castps_si128(x);
  return _mm_add_epi32(b, b);
}
inline void widen(Span& s, __m128 x) {
  const __m128i t = twice(x);
  s.top = _mm_max_epu8(s.top, t);
  s.bottom = _mm_min_epu8(s.bottom, _mm_add_epi32(t, _mm_set1_epi32(-1)));
}

template <unsigned Low, unsigned High, typename... More>
inline bool holds(__m128 x, More... more) {
  static_assert(Low >= 1 && High <= 254 && Low <= High);
  const __m128i t = twice(x);
  Span s{t, _mm_add_epi32(t, _mm_set1_epi32(-1))};
  (widen(s, more), ...);
  const __m128i over = _mm_subs_epu8(s.top, _mm_set1_epi8(static_cast<char>(High)));
  const __m128i under = _mm_subs_epu8(_mm_set1_epi8(static_cast<char>(Low)), s.bottom);
  const int clear = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(over, under), _mm_setzero_si128()));
  return (clear & 0x8888) == 0x8888;
}

// Lanes outside Mask (bit k: lane k) read as zero, which the test accepts.
template <unsigned Mask>
inline __m128 only(__m128 x) {
  if constexpr (Mask == 15) return x;
  const __m128 m = _mm_castsi128_ps(_mm_set_epi32(Mask & 8 ? -1 : 0, Mask & 4 ? -1 : 0, Mask & 2 ? -1 : 0,
                                                  Mask & 1 ? -1 : 0));
  return _mm_and_ps(m, x);
}

}  // namespace float_window
