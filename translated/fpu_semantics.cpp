#include "translated/fpu_semantics.h"

#include <cmath>

namespace {

constexpr double kTwo129 = 6.80564733841877e38;
constexpr double kTwoMinus126 = 1.1754943508222875e-38;
constexpr double kTwo128 = 3.402823669209385e38;

bool flagged(float f) { return fpuFlagged(f); }
bool exponent255(float f) { return (fpuBits(f) & 0x7F800000u) == 0x7F800000u; }
bool exponent0(float f) { return (fpuBits(f) & 0x7F800000u) == 0; }

}  // namespace

double ps2FpuToDouble(float x) {
  const u32 bits = fpuBits(x);
  const u32 e = (bits >> 23) & 0xFF;
  if (e == 0) return (bits >> 31) ? -0.0 : 0.0;
  if (e == 255) return static_cast<double>(fpuFloat(bits - 0x800000u)) * 2.0;
  return static_cast<double>(x);
}

float ps2FpuFromDouble(double d) {
  const bool negative = std::signbit(d);
  const double m = std::fabs(d);
  if (m >= kTwo129) return fpuFloat(negative ? 0xFFFFFFFFu : 0x7FFFFFFFu);
  if (m < kTwoMinus126) return negative ? -0.0f : 0.0f;
  if (m >= kTwo128) {
    const float c = static_cast<float>(d * 0.5);
    if (exponent255(c)) return fpuFloat(negative ? 0xFFFFFFFFu : 0x7FFFFFFFu);
    return fpuFloat(fpuBits(c) + 0x800000u);
  }
  return static_cast<float>(d);
}

float ps2FpuAddSlow(float a, float b) {
  const float r = a + b;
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
  return ps2FpuFromDouble(ps2FpuToDouble(a) * ps2FpuToDouble(b));
}

float ps2FpuDivSlow(float a, float b) {
  // Zero or denormal divisor (0 / 0 too): largest magnitude, quotient's sign.
  if (exponent0(b)) return fpuFloat(((fpuBits(a) ^ fpuBits(b)) & 0x80000000u) | 0x7FFFFFFFu);
  const float q = a / b;
  if (!flagged(a) && !exponent255(b) && !flagged(q)) return q;
  return ps2FpuFromDouble(ps2FpuToDouble(a) / ps2FpuToDouble(b));
}

float ps2FpuSqrtSlow(float x) {
  if (exponent0(x)) return 0.0f;
  return ps2FpuFromDouble(std::sqrt(std::fabs(ps2FpuToDouble(x))));
}
