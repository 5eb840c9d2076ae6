#include "translated/float_window.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace {

constexpr unsigned kLow = 76, kHigh = 188;

// What the test promises: zero, or an exponent in the window, except the
// lowest exponent with an empty mantissa.
bool inWindow(uint32_t bits) {
  const uint32_t e = (bits >> 23) & 0xFF, m = bits & 0x7FFFFF;
  if ((bits << 1) == 0) return true;
  return e >= kLow && e <= kHigh && !(e == kLow && m == 0);
}

__m128 lanes(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return _mm_castsi128_ps(_mm_set_epi32(static_cast<int>(d), static_cast<int>(c), static_cast<int>(b),
                                        static_cast<int>(a)));
}

std::vector<uint32_t> patterns() {
  std::vector<uint32_t> out;
  const uint32_t mantissas[] = {0, 1, 2, 0x400000, 0x7FFFFE, 0x7FFFFF};
  for (uint32_t e = 0; e < 256; ++e)
    for (uint32_t m : mantissas)
      for (uint32_t sign : {0u, 0x80000000u}) out.push_back(sign | e << 23 | m);
  return out;
}

// Every exponent with edge mantissas, in each lane and in each argument
// position: the verdict is that of the scalar promise.
TEST(FloatWindow, AgreesWithTheScalarPromiseInEveryLaneAndArgument) {
  const __m128 fine = lanes(0x3F800000, 0x80000000, 0x26000001, 0x5E7FFFFF);
  for (uint32_t p : patterns())
    for (int k = 0; k < 4; ++k) {
      uint32_t w[4] = {0x3F800000, 0xC0000000, 0x00000000, 0x42C80000};
      w[k] = p;
      const __m128 v = lanes(w[0], w[1], w[2], w[3]);
      const bool want = inWindow(p);
      EXPECT_EQ((float_window::holds<kLow, kHigh>(v)), want) << std::hex << p << " lane " << k;
      EXPECT_EQ((float_window::holds<kLow, kHigh>(fine, fine, v)), want) << std::hex << p << " last, lane " << k;
      EXPECT_EQ((float_window::holds<kLow, kHigh>(v, fine)), want) << std::hex << p << " first, lane " << k;
    }
}

// Lanes outside the mask are not tested, whatever they hold.
TEST(FloatWindow, MaskedLanesAreNotTested) {
  struct Row {
    uint32_t lane[4];
    bool whole, maskedXyz;
  };
  const Row rows[] = {
      {{0x3F800000, 0x3F800000, 0x3F800000, 0x7F800000}, false, true},
      {{0x3F800000, 0x3F800000, 0x3F800000, 0x00000001}, false, true},
      {{0x3F800000, 0x00000001, 0x3F800000, 0x3F800000}, false, false},
      {{0x7FFFFFFF, 0x3F800000, 0x3F800000, 0x3F800000}, false, false},
      {{0x3F800000, 0x80000000, 0x3F800000, 0x3F800000}, true, true},
  };
  for (const Row& r : rows) {
    const __m128 v = lanes(r.lane[0], r.lane[1], r.lane[2], r.lane[3]);
    EXPECT_EQ((float_window::holds<kLow, kHigh>(v)), r.whole) << std::hex << r.lane[0] << " " << r.lane[3];
    EXPECT_EQ((float_window::holds<kLow, kHigh>(float_window::only<7>(v))), r.maskedXyz) << std::hex << r.lane[3];
  }
}

}  // namespace
