/*
 * Corrects results for which host single precision differs from the console's. The arithmetic
 * paths widen operands to double, compute there, and let ps2FpuFromDouble saturate or flush the
 * result; the two-operand ones first keep the host result if nothing is flagged. Comparison works
 * on integer keys instead, and the reciprocal root chains the inline helpers.
 */
#include "translated/fpu_semantics.h"

#include <cmath>

namespace {

constexpr double kTwo129 = 6.80564733841877e38;
constexpr double kTwoMinus126 = 1.1754943508222875e-38;
constexpr double kTwo128 = 3.402823669209385e38;

bool flagged(float f) { return fpuFlagged(f); }
bool exponent255(float f) { return (fpuBits(f) & 0x7F800000u) == 0x7F800000u; }

// Sign-magnitude order of console values: every exponent-0 pattern is 0.
s32 compareKey(float f) {
  const u32 bits = fpuBits(f);
  // At most 0x7FFFFFFF, so the negation below cannot overflow.
  const s32 magnitude = fpuExponent0(f) ? 0 : static_cast<s32>(bits & 0x7FFFFFFFu);
  return (bits >> 31) ? -magnitude : magnitude;
}

}  // namespace

double ps2FpuToDouble(float x) {
  const u32 bits = fpuBits(x);
  const u32 e = (bits >> 23) & 0xFF;
  if (e == 0) return (bits >> 31) ? -0.0 : 0.0;
  // One exponent step down makes the pattern finite on the host, and doubling restores it:
  // 0x7F800000 becomes 0x7F000000, 2^127, then 2^128.
  if (e == 255) return static_cast<double>(fpuFloat(bits - 0x800000u)) * 2.0;
  return static_cast<double>(x);
}

float ps2FpuFromDouble(double d) {
  const bool negative = std::signbit(d);
  const double m = std::fabs(d);
  if (m >= kTwo129) return fpuFloat(negative ? 0xFFFFFFFFu : 0x7FFFFFFFu);
  // Tested before rounding to single, so a value just under 2^-126 becomes zero even if rounding
  // would lift it to the smallest normal.
  if (m < kTwoMinus126) return negative ? -0.0f : 0.0f;
  if (m >= kTwo128) {
    // Halving brings the value into host range; the exponent step is added back on the bits.
    const float c = static_cast<float>(d * 0.5);
    // Rounding may carry up to 2^128, the host's infinity, where another exponent step would spill
    // into the sign bit.
    if (exponent255(c)) return fpuFloat(negative ? 0xFFFFFFFFu : 0x7FFFFFFFu);
    return fpuFloat(fpuBits(c) + 0x800000u);
  }
  return static_cast<float>(d);
}

float ps2FpuAddSlow(float a, float b) {
  const float r = a + b;
  // Lanes that passed the test also arrive here when a neighbour failed, and they keep their host
  // result.
  if (!flagged(a) && !flagged(b) && !flagged(r)) return r;
  return ps2FpuFromDouble(ps2FpuToDouble(a) + ps2FpuToDouble(b));
}

float ps2FpuSubSlow(float a, float b) {
  const float r = a - b;
  if (!flagged(a) && !flagged(b) && !flagged(r)) return r;
  return ps2FpuFromDouble(ps2FpuToDouble(a) - ps2FpuToDouble(b));
}

float ps2FpuMulSlow(float a, float b) {
  const float r = a * b;
  if (!flagged(a) && !flagged(b) && !flagged(r)) return r;
  // Two 24-bit significands need at most 48 bits, so the double product is exact and rounds once.
  return ps2FpuFromDouble(ps2FpuToDouble(a) * ps2FpuToDouble(b));
}

float ps2FpuDivSlow(float a, float b) {
  // Zero or denormal divisor (0 / 0 too): largest magnitude, quotient's sign.
  if (fpuExponent0(b)) return fpuFloat(((fpuBits(a) ^ fpuBits(b)) & 0x80000000u) | 0x7FFFFFFFu);
  const float q = a / b;
  // Exponent 0 in b has already returned, so only 255 is left to check.
  if (!flagged(a) && !exponent255(b) && !flagged(q)) return q;
  return ps2FpuFromDouble(ps2FpuToDouble(a) / ps2FpuToDouble(b));
}

float ps2FpuSqrtSlow(float x) {
  if (fpuExponent0(x)) return 0.0f;
  // The sign is dropped: -4 gives 2.
  return ps2FpuFromDouble(std::sqrt(std::fabs(ps2FpuToDouble(x))));
}

int ps2FpuCompareSlow(float a, float b) {
  const s32 ka = compareKey(a), kb = compareKey(b);
  // Subtracting the keys could overflow; the two comparisons give -1, 0 or 1.
  return (ka > kb) - (ka < kb);
}

// Three steps, each rounded to the nearest single on console values:
// q = sqrt|ft|, r = 1 / q, fs * r. The host's rounded operations are those
// steps for operands in range; the helpers correct the rest.
float ps2FpuRsqrtValue(float a, float b) {
  const u32 sign = fpuBits(a) & 0x80000000u;
  // Tested before a, so zero over zero gives the largest magnitude, not zero.
  if (fpuExponent0(b)) return fpuFloat(sign | 0x7FFFFFFFu);
  if (fpuExponent0(a)) return fpuFloat(sign);
  // The root is never negative, so a alone sets the sign: a = -3, b = 4 gives 2, 0.5, then -1.5.
  return ps2FpuMul(a, ps2FpuDiv(1.0f, ps2FpuSqrt(b)));
}
