// The EE FPU's arithmetic as translated code computes it. The console has no
// infinities, NaNs or denormals: exponent 255 is an ordinary finite range
// (1.m x 2^128), results saturate at 0x7FFFFFFF and tiny values become signed
// zeros. The host computes every operation in IEEE single precision (default
// environment: nearest, no FTZ/DAZ) and the out-of-line slow paths correct
// the results whose exponent is 0 or 255. Values travel as raw patterns in
// host float registers; nothing here changes the host float environment.
#pragma once

#include <bit>
#include <cstdint>

#include "runtime/memory/r5900_context.h"

constexpr u32 FCR31_DIVIDE_BY_ZERO = 0x100000;
// FCR0 (implementation/revision), read by CFC1 $0.
constexpr u32 FCR0_VALUE = 0x2E00;

inline u32 fpuBits(float f) { return std::bit_cast<u32>(f); }
inline float fpuFloat(u32 bits) { return std::bit_cast<float>(bits); }

// True exactly when the exponent is 0 or 255 (the key test of the fast path).
inline bool fpuSpecial(float f) { return static_cast<u32>(fpuBits(f) * 2u + 0x1000000u) < 0x2000000u; }
// Either operand outside the range the host reads as the console does.
inline bool fpuEitherSpecial(float a, float b) { return __builtin_expect(fpuSpecial(a) || fpuSpecial(b), 0); }
// A zero or denormal pattern: the console reads it as a zero of its sign.
inline bool fpuExponent0(float f) { return (fpuBits(f) & 0x7F800000u) == 0; }

// Console value of a pattern: exponent 0 is a signed zero, exponent 255 is
// 1.m x 2^128; exact in double.
double ps2FpuToDouble(float x);
// Saturating conversion of a double result back to the console format.
float ps2FpuFromDouble(double d);

[[gnu::cold]] float ps2FpuAddSlow(float a, float b);
[[gnu::cold]] float ps2FpuSubSlow(float a, float b);
[[gnu::cold]] float ps2FpuMulSlow(float a, float b);
[[gnu::cold]] float ps2FpuDivSlow(float a, float b);
[[gnu::cold]] float ps2FpuSqrtSlow(float x);

// Nonzero denormal or exponent 255: a value the host does not read as the
// console does.
inline bool fpuFlagged(float f) {
  const u32 m = fpuBits(f) & 0x7FFFFFFFu;
  return m != 0 && (m < 0x800000u || m - 0x800000u >= 0x7F000000u);
}
// ADD, SUB and MUL answer an exact host zero inline: the slow path returns
// it too. A host zero needs operands the host reads as finite, so the only
// flagged operands it can have are denormals, which the slow path reads as
// zeros of their signs; the double operation on those zeros gives the host
// zero's sign (x - x and d + -d are +0, products take the sign product).
// So only nonzero results with exponent 0 or 255 leave the inline path,
// and a zero result costs no operand tests.
inline bool fpuResultNeedsSlowPath(float r) {
  return __builtin_expect(fpuSpecial(r), 0) && (fpuBits(r) << 1) != 0;
}

inline float ps2FpuAdd(float a, float b) {
  const float r = a + b;
  if (fpuResultNeedsSlowPath(r)) return ps2FpuAddSlow(a, b);
  return r;
}
inline float ps2FpuSub(float a, float b) {
  const float r = a - b;
  if (fpuResultNeedsSlowPath(r)) return ps2FpuSubSlow(a, b);
  return r;
}
inline float ps2FpuMul(float a, float b) {
  const float r = a * b;
  if (fpuResultNeedsSlowPath(r)) return ps2FpuMulSlow(a, b);
  return r;
}
// DIV and SQRT also need normal operands for the host answer to hold.
inline float ps2FpuDiv(float a, float b) {
  if (fpuEitherSpecial(a, b)) return ps2FpuDivSlow(a, b);
  const float q = a / b;
  return __builtin_expect(fpuSpecial(q), 0) ? ps2FpuDivSlow(a, b) : q;
}
inline float ps2FpuSqrt(float x) {
  if (__builtin_expect(fpuSpecial(x) || (fpuBits(x) >> 31) != 0, 0)) return ps2FpuSqrtSlow(x);
  const float y = __builtin_sqrtf(x);
  return __builtin_expect(fpuSpecial(y), 0) ? ps2FpuSqrtSlow(x) : y;
}

// --- instructions with more than one step -------------------------------------
// DIV.S: a divisor that compares equal to zero on the host (either sign, not
// a denormal) records bit 20; the quotient comes from ps2FpuDiv either way.
// Zero has exponent 0, so the test rides on ps2FpuDiv's own operand check.
inline float ps2FpuDivInsn(float a, float b, u32& fcr31) {
  if (__builtin_expect(fpuSpecial(b), 0) && b == 0.0f) fcr31 |= FCR31_DIVIDE_BY_ZERO;
  return ps2FpuDiv(a, b);
}
// RSQRT.S fd = fs x round(1 / round(sqrt|ft|)), every step rounded to
// nearest and saturated or flushed by the console rules; fs's sign. A zero or
// denormal ft gives the largest magnitude; a zero ft records bit 20 like DIV.S.
float ps2FpuRsqrtValue(float a, float b);
inline float ps2FpuRsqrt(float a, float b, u32& fcr31) {
  if (b == 0.0f) fcr31 |= FCR31_DIVIDE_BY_ZERO;
  return ps2FpuRsqrtValue(a, b);
}
// MADD.S / MSUB.S: the product is rounded (console rules) before the sum.
inline float ps2FpuMadd(float acc, float a, float b) { return ps2FpuAdd(acc, ps2FpuMul(a, b)); }
inline float ps2FpuMsub(float acc, float a, float b) { return ps2FpuSub(acc, ps2FpuMul(a, b)); }

inline float ps2FpuNeg(float a) { return fpuFloat(fpuBits(a) ^ 0x80000000u); }
inline float ps2FpuAbs(float a) { return fpuFloat(fpuBits(a) & 0x7FFFFFFFu); }

// MAX.S / MIN.S order patterns as sign-magnitude numbers, so exponent-255
// values take part like any other (-0 orders below +0).
inline s32 fpuOrderKey(float a) {
  const s32 v = static_cast<s32>(fpuBits(a));
  return v < 0 ? -(v & 0x7FFFFFFF) - 1 : v;
}
inline float ps2FpuMax(float a, float b) { return fpuOrderKey(a) >= fpuOrderKey(b) ? a : b; }
inline float ps2FpuMin(float a, float b) { return fpuOrderKey(a) <= fpuOrderKey(b) ? a : b; }

// C.EQ/LT/LE.S compare console values: denormals and both zeros are one zero,
// exponent 255 holds the largest magnitudes, nothing is unordered. The
// console order is the host order with every exponent-0 pattern merged into
// zero (a denormal against a normal value sits on the zero's side of it; the
// host's infinity 0x7F800000 is the console's 2^128). So a quiet host compare
// answers, except that two exponent-0 operands are equal, and host-unordered
// pairs (an exponent-255 pattern with a mantissa) take the slow path, which
// answers -1, 0 or 1 as a is below, equal to or above b.
[[gnu::cold]] int ps2FpuCompareSlow(float a, float b);
inline bool fpuUnorderedOnHost(float a, float b) { return __builtin_expect(__builtin_isunordered(a, b), 0); }
inline bool ps2FpuCompareEq(float a, float b) {
  if (a == b) return true;
  if (fpuUnorderedOnHost(a, b)) return ps2FpuCompareSlow(a, b) == 0;
  return fpuExponent0(a) && fpuExponent0(b);
}
// Below a b of at least the smallest normal, a is below on the console too:
// one more float compare spares the two moves of the exponent test.
inline bool ps2FpuCompareLt(float a, float b) {
  if (__builtin_isless(a, b)) return __builtin_expect(b >= 0x1p-126f, 1) || !(fpuExponent0(b) && fpuExponent0(a));
  return fpuUnorderedOnHost(a, b) && ps2FpuCompareSlow(a, b) < 0;
}
inline bool ps2FpuCompareLe(float a, float b) {
  if (__builtin_islessequal(a, b)) return true;
  if (fpuUnorderedOnHost(a, b)) return ps2FpuCompareSlow(a, b) <= 0;
  return fpuExponent0(a) && fpuExponent0(b);
}

// C.cond.S write only bit 23.
inline void fpuSetCondition(u32& fcr31, bool c) { fcr31 = c ? (fcr31 | FCR31_CONDITION) : (fcr31 & ~FCR31_CONDITION); }
inline bool fpuConditionSet(u32 fcr31) { return (fcr31 & FCR31_CONDITION) != 0; }

// CVT.W.S (the compiler's float-to-int cast): truncation toward zero; values
// of magnitude 2^31 and above, exponent 255 included, saturate by sign.
inline u32 ps2FpuCvtWS(float a) {
  const u32 bits = fpuBits(a);
  if (((bits >> 23) & 0xFF) >= 158) return (bits >> 31) ? 0x80000000u : 0x7FFFFFFFu;
  return static_cast<u32>(static_cast<s32>(a));
}
// CVT.S.W: host conversion of the signed word, to nearest.
inline float ps2FpuCvtSW(u32 word) { return static_cast<float>(static_cast<s32>(word)); }

// CFC1: FCR0 and FCR31 are readable; the rest read 0. CTC1 writes only FCR31.
inline u32 fpuReadControl(u32 fcr31, u32 fs) { return fs == 31 ? fcr31 : fs == 0 ? FCR0_VALUE : 0u; }
inline void fpuWriteControl(u32& fcr31, u32 fs, u32 value) {
  if (fs == 31) fcr31 = value;
}
