/*
 * Checks the FPU helpers bit by bit against a number format in which exponent 255 is an ordinary
 * exponent, overflow saturates to 0x7FFFFFFF or 0xFFFFFFFF, and tiny results become signed zeros.
 * Operands are built from raw words and results are mostly compared as raw words, because host
 * comparison calls +0 and -0 equal and a NaN pattern unequal to itself. Most tests walk a table of
 * known answers, while one sweeps edge patterns and compares the inline path with the slow path.
 * The divide, reciprocal root and condition helpers also update a status word passed by reference,
 * so those tests check its other bits too.
 */
#include "translated/fpu_semantics.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <vector>

namespace {

// Lets a test pass patterns that have no ordinary literal, such as 0x7FC00001, which the host
// reads as a NaN.
float f(u32 bits) { return fpuFloat(bits); }

enum class Bin { Add, Sub, Mul, Div };
struct BinCase {
  const char* what;
  Bin op;
  // Raw words, so a row can tell -0 from +0 and name exponent-255 values exactly.
  u32 a, b, expected;
};

// Division is the default branch, so a new Bin value needs its own case or it would be divided.
float run(Bin op, float a, float b) {
  switch (op) {
    case Bin::Add: return ps2FpuAdd(a, b);
    case Bin::Sub: return ps2FpuSub(a, b);
    case Bin::Mul: return ps2FpuMul(a, b);
    default: return ps2FpuDiv(a, b);
  }
}

TEST(FpuSemantics, KnownAnswers) {
  // In the first row the exact sum, (2 - 2^-23) * 2^128, is itself the word 0x7FFFFFFF, so the
  // largest value is reached without clamping. 2^128 + 2^128 would be 2^129, which has no encoding
  // and therefore clamps. On the small side, 1e-60 lies below 2^-126, so only its sign survives.
  const BinCase cases[] = {
      {"max + max saturates", Bin::Add, 0x7F7FFFFF, 0x7F7FFFFF, 0x7FFFFFFF},
      {"2^127 + 2^127 is the console's 2^128", Bin::Add, 0x7F000000, 0x7F000000, 0x7F800000},
      {"2^128 + 1 stays 2^128", Bin::Add, 0x7F800000, 0x3F800000, 0x7F800000},
      {"-2^128 - 2^128 saturates negative", Bin::Sub, 0xFF800000, 0x7F800000, 0xFFFFFFFF},
      {"exponent-255 operand, normal result", Bin::Sub, 0x7F800000, 0x7F000000, 0x7F000000},
      {"1 + -1 is +0", Bin::Add, 0x3F800000, 0xBF800000, 0x00000000},
      {"-0 + -0 keeps the sign", Bin::Add, 0x80000000, 0x80000000, 0x80000000},
      {"1e-30 * 1e-30 flushes to +0", Bin::Mul, 0x0DA24260, 0x0DA24260, 0x00000000},
      {"-1e-30 * 1e-30 flushes to -0", Bin::Mul, 0x8DA24260, 0x0DA24260, 0x80000000},
      {"denormal * 2 is a signed zero", Bin::Mul, 0x80000005, 0x40000000, 0x80000000},
      {"2^128 * 2 is 2^129: saturates", Bin::Mul, 0x7F800000, 0x40000000, 0x7FFFFFFF},
      {"1.5 x 2^127 * 2 lands in exponent 255", Bin::Mul, 0x7F400000, 0x40000000, 0x7FC00000},
      {"NaN-looking pattern * 1 is itself", Bin::Mul, 0x7FC00001, 0x3F800000, 0x7FC00001},
      {"1 / +0 saturates", Bin::Div, 0x3F800000, 0x00000000, 0x7FFFFFFF},
      {"-1 / +0 saturates negative", Bin::Div, 0xBF800000, 0x00000000, 0xFFFFFFFF},
      {"1 / -0 saturates negative", Bin::Div, 0x3F800000, 0x80000000, 0xFFFFFFFF},
      {"0 / 0 is the largest value", Bin::Div, 0x00000000, 0x00000000, 0x7FFFFFFF},
      {"1 / denormal saturates", Bin::Div, 0x3F800000, 0x00000001, 0x7FFFFFFF},
      {"0 / 5 is +0", Bin::Div, 0x00000000, 0x40A00000, 0x00000000},
      {"-0 / 5 is -0", Bin::Div, 0x80000000, 0x40A00000, 0x80000000},
      {"2^128 / 2 is 2^127", Bin::Div, 0x7F800000, 0x40000000, 0x7F000000},
      {"1 / 2^128 is 2^-128: flushes", Bin::Div, 0x3F800000, 0x7F800000, 0x00000000},
      {"max / 0.5 lands in exponent 255", Bin::Div, 0x7F7FFFFF, 0x3F000000, 0x7FFFFFFF},
      {"6 / 3 on the fast path", Bin::Div, 0x40C00000, 0x40400000, 0x40000000},
  };
  for (const BinCase& c : cases) EXPECT_EQ(fpuBits(run(c.op, f(c.a), f(c.b))), c.expected) << c.what;
}

TEST(FpuSemantics, DenormalOperandWithNormalResultKeepsHostResult) {
  // The fast path trusts a normal result whatever the operands.
  const float tiny = f(0x00000001);
  // 2^-149 is far below half a unit in the last place of 1, so both sides round to 1. The next
  // check is the one that shows the denormal takes part: 2^-126 + 2^-149 is one step up,
  // 0x00800001, where a zeroed operand would give 0x00800000.
  EXPECT_EQ(ps2FpuAdd(1.0f, tiny), 1.0f + tiny);
  EXPECT_EQ(fpuBits(ps2FpuAdd(f(0x00800000), f(0x00000001))), 0x00800001u);
}

// The inline path as a whole against the rule it stands for: the host
// result when its exponent is 1..254, else the slow path. Every pair of
// edge patterns (both signs): zeros, denormals, the normal range's ends,
// values whose products or sums cancel, underflow or overflow, exponent 255.
TEST(FpuSemantics, InlinePathMatchesTheSlowPathRule) {
  // 0x1F800000 is 2^-64 and 0x5F800000 is 2^64: squaring the first underflows to 2^-128, squaring
  // the second reaches 2^128, and their product is exactly 1. The 17 magnitudes in both signs give
  // 34 * 34 = 1156 pairs for each operation.
  const u32 magnitudes[] = {0x00000000, 0x00000001, 0x00400000, 0x007FFFFF, 0x00800000, 0x00800001,
                            0x0DA24260, 0x1F800000, 0x3F000000, 0x3F800000, 0x3FC00000, 0x5F800000,
                            0x7F000000, 0x7F7FFFFF, 0x7F800000, 0x7FC00000, 0x7FFFFFFF};
  std::vector<u32> values;
  for (u32 m : magnitudes) values.insert(values.end(), {m, m | 0x80000000u});
  struct Op {
    const char* name;
    float (*inlinePath)(float, float);
    // The lambdas capture nothing, so they convert to plain function pointers.
    float (*host)(float, float);
    float (*slow)(float, float);
  };
  const Op ops[] = {
      {"add", ps2FpuAdd, [](float a, float b) { return a + b; }, ps2FpuAddSlow},
      {"sub", ps2FpuSub, [](float a, float b) { return a - b; }, ps2FpuSubSlow},
      {"mul", ps2FpuMul, [](float a, float b) { return a * b; }, ps2FpuMulSlow},
  };
  for (const Op& op : ops)
    for (u32 a : values)
      for (u32 b : values) {
        const float r = op.host(f(a), f(b));
        // The choice looks at the host result and not at the operands. An exact cancellation such
        // as 1 + -1 has exponent 0 and so also expects the slow path's answer.
        const float rule = fpuSpecial(r) ? op.slow(f(a), f(b)) : r;
        EXPECT_EQ(fpuBits(op.inlinePath(f(a), f(b))), fpuBits(rule))
            << op.name << std::hex << " 0x" << a << " 0x" << b;
      }
}

TEST(FpuSemantics, ToAndFromDouble) {
  // The host float with this pattern is infinity, but a double has room for the finite value
  // 2^128.
  EXPECT_EQ(ps2FpuToDouble(f(0x7F800000)), 3.402823669209385e38);
  EXPECT_EQ(ps2FpuToDouble(f(0xFFFFFFFF)), -(2.0 - 0x1p-23) * 0x1p128);
  // Narrowing back to float would return 0x80000007 if the denormal's value had survived the
  // widening, so this proves it became -0.
  EXPECT_EQ(fpuBits(static_cast<float>(ps2FpuToDouble(f(0x80000007)))), 0x80000000u);
  // Rounding comes before the range check. (2 - 2^-25) * 2^127 rounds up to 2^128, which still has
  // an encoding, while (2 - 2^-30) * 2^128 rounds up to 2^129 and saturates. 2^-127 is below the
  // smallest normal, 2^-126, and keeps only its sign.
  struct { double d; u32 expected; } cases[] = {
      {0x1p129, 0x7FFFFFFF}, {-0x1p129, 0xFFFFFFFF}, {1e300, 0x7FFFFFFF},
      {0x1p128, 0x7F800000}, {-0x1p128, 0xFF800000},
      {(2.0 - 0x1p-23) * 0x1p128, 0x7FFFFFFF},
      {(2.0 - 0x1p-30) * 0x1p128, 0x7FFFFFFF},  // its half rounds to 2^128
      {0x1p-127, 0x00000000}, {-0x1p-127, 0x80000000}, {-0.0, 0x80000000},
      {0x1p-126, 0x00800000}, {1.5, 0x3FC00000},
      {(2.0 - 0x1p-25) * 0x1p127, 0x7F800000},  // rounds up to 2^128
  };
  for (const auto& c : cases) EXPECT_EQ(fpuBits(ps2FpuFromDouble(c.d)), c.expected) << c.d;
}

// The root is taken of the magnitude, so the result is never negative. A host square root would
// return -0 for -0 and a NaN for -4.
TEST(FpuSemantics, SquareRoot) {
  struct { u32 x, expected; } cases[] = {
      {0x40800000, 0x40000000},  // 4 -> 2
      {0xC0800000, 0x40000000},  // -4 -> 2, no NaN
      {0x80000000, 0x00000000},  // -0 -> +0
      {0x00000003, 0x00000000},  // denormal -> +0
      {0x80000003, 0x00000000},
      {0x7F800000, 0x5F800000},  // sqrt(2^128) = 2^64
  };
  for (const auto& c : cases) EXPECT_EQ(fpuBits(ps2FpuSqrt(f(c.x))), c.expected) << std::hex << c.x;
}

TEST(FpuSemantics, DivideByZeroFlag) {
  // The flag and the saturated quotient are separate: the denormal divisor 0x00000001 saturates
  // like a zero but must leave the flag clear.
  struct { u32 b; bool flag; u32 q; } cases[] = {
      {0x00000000, true, 0x7FFFFFFF}, {0x80000000, true, 0xFFFFFFFF},
      {0x00000001, false, 0x7FFFFFFF}, {0x40000000, false, 0x3F000000},
  };
  for (const auto& c : cases) {
    // Bits 23 and 0 start set, so the check also proves that division changes nothing but bit 20:
    // 0x00800001 becomes 0x00900001.
    u32 fcr31 = 0x00800001;
    EXPECT_EQ(fpuBits(ps2FpuDivInsn(1.0f, f(c.b), fcr31)), c.q);
    EXPECT_EQ(fcr31, c.flag ? 0x00900001u : 0x00800001u) << std::hex << c.b;
  }
  u32 fcr31 = FCR31_DIVIDE_BY_ZERO;  // never cleared by a later division
  ps2FpuDivInsn(1.0f, 2.0f, fcr31);
  EXPECT_EQ(fcr31, FCR31_DIVIDE_BY_ZERO);
}

TEST(FpuSemantics, MaddRoundsTheProductFirst) {
  // 1+2^-12 squared needs 25 bits; a fused operation would keep the 2^-24.
  const float a = 1.0f + 0x1p-12f;
  const float acc = -1.0f;
  // The exact square is 1 + 2^-11 + 2^-24. The last term is half a unit, a tie that rounds to even
  // and disappears, so adding -1 leaves exactly 2^-11.
  EXPECT_EQ(ps2FpuMadd(acc, a, a), 0x1p-11f);
  // The negative result fixes the operand order: the product is subtracted from the accumulator,
  // not the other way round.
  EXPECT_EQ(ps2FpuMsub(1.0f, a, a), -0x1p-11f);
  // Each step saturates on its own.
  EXPECT_EQ(fpuBits(ps2FpuMadd(f(0xFF7FFFFF), f(0x7F7FFFFF), 4.0f)), 0x7F7FFFFFu);
  // In the check above, 4 * max first saturates to (2 - 2^-23) * 2^128, and adding -max, exactly
  // half of that, leaves max. Without the intermediate clamp the sum would be 3 * max and would
  // saturate instead.
  EXPECT_EQ(fpuBits(ps2FpuMadd(1.0f, f(0x7F7FFFFF), 4.0f)), 0x7FFFFFFFu);
}

TEST(FpuSemantics, ComparesOrderConsoleValues) {
  // Every denormal counts as zero here, whatever its sign, so two different denormals are equal.
  // Exponent-255 patterns are ordered by sign and magnitude and are never unordered.
  struct { const char* what; u32 a, b; bool eq, lt, le; } cases[] = {
      {"1 = 1", 0x3F800000, 0x3F800000, true, false, true},
      {"-1 < 1", 0xBF800000, 0x3F800000, false, true, true},
      {"+0 = -0", 0x00000000, 0x80000000, true, false, true},
      {"+0 = smallest denormal", 0x00000000, 0x00000001, true, false, true},
      {"+0 = negative denormal", 0x00000000, 0x80000001, true, false, true},
      {"-0 = largest denormal", 0x80000000, 0x007FFFFF, true, false, true},
      {"negative denormal = largest negative denormal", 0x80000001, 0x807FFFFF, true, false, true},
      {"denormal < smallest normal", 0x007FFFFF, 0x00800000, false, true, true},
      {"-smallest normal < -0", 0x80800000, 0x80000000, false, true, true},
      {"2^128 above the host's largest", 0x7F7FFFFF, 0x7F800000, false, true, true},
      {"exponent-255 pattern equals itself", 0x7FFFFFFF, 0x7FFFFFFF, true, false, true},
      {"equal negative exponent-255 patterns", 0xFF800001, 0xFF800001, true, false, true},
      {"larger mantissa, larger magnitude", 0x7F800001, 0x7FFFFFFF, false, true, true},
      {"-largest below -2^128", 0xFFFFFFFF, 0xFF800000, false, true, true},
      {"-2^128-ish below 1", 0xFF800001, 0x3F800000, false, true, true},
      {"1 below exponent 255", 0x3F800000, 0x7FC00000, false, true, true},
      {"-largest below +0", 0xFFFFFFFF, 0x00000000, false, true, true},
  };
  for (const auto& c : cases) {
    for (bool swapped : {false, true}) {
      const float x = f(swapped ? c.b : c.a), y = f(swapped ? c.a : c.b);
      // Exactly one of less, equal and greater holds, so the swapped answers follow from the row:
      // b < a is !(a <= b), and b <= a is !(a < b). For -1 and 1 both become false; for 1 and 1
      // the swapped lt is false and le is true.
      const bool lt = swapped ? !c.le : c.lt, le = swapped ? !c.lt : c.le;
      EXPECT_EQ(ps2FpuCompareEq(x, y), c.eq) << c.what << (swapped ? " swapped" : "");
      EXPECT_EQ(ps2FpuCompareLt(x, y), lt) << c.what << (swapped ? " swapped" : "");
      EXPECT_EQ(ps2FpuCompareLe(x, y), le) << c.what << (swapped ? " swapped" : "");
    }
  }
}

TEST(FpuSemantics, ConditionWritesOnlyBit23) {
  // Starting from all ones shows that no other bit is cleared; the second start value, with most
  // bits clear, shows that no other bit is set.
  u32 fcr31 = 0xFFFFFFFF;
  fpuSetCondition(fcr31, false);
  EXPECT_EQ(fcr31, 0xFF7FFFFFu);
  fcr31 = 0x00100003;
  fpuSetCondition(fcr31, true);
  EXPECT_EQ(fcr31, 0x00900003u);
  EXPECT_TRUE(fpuConditionSet(fcr31));
}

// Expected words: the console's (the first three) and exact arithmetic of
// the three rounded steps.
TEST(FpuSemantics, RsqrtRoundsEachStep) {
  // In the second row the root of 2^128 * (1 + 2^-23) falls just under a tie and rounds to 2^64,
  // giving 2^-64, or 0x1F800000. Rounding only the final quotient would give 0x1F7FFFFF.
  struct { const char* what; u32 a, b, expected; } cases[] = {
      {"3 / sqrt 3", 0x40400000, 0x40400000, 0x3FDDB3D7},
      {"sqrt of exponent 255 rounds to 2^64 first", 0x3F800000, 0x7F800001, 0x1F800000},
      {"negative largest ft works on its magnitude", 0x3F800000, 0xFFFFFFFF, 0x1F3504F3},
      // Next to a midpoint of the one-rounding quotient: the steps decide.
      {"near a midpoint, above", 0x3F92A92A, 0x3F881FBF, 0x3F8E3791},
      {"near a midpoint, below", 0x3F8D8751, 0x3FAE1E8F, 0x3F72B12C},
      {"2 / sqrt 3", 0x40000000, 0x40400000, 0x3F93CD3A},
      {"1 / sqrt 2", 0x3F800000, 0x40000000, 0x3F3504F3},
      {"1 / sqrt 4", 0x3F800000, 0x40800000, 0x3F000000},
      {"sign of fs only", 0xBF800000, 0xC0800000, 0xBF000000},
      {"2^128 / sqrt 2^128 is 2^64", 0x7F800000, 0x7F800000, 0x5F800000},
      {"largest / sqrt smallest normal saturates", 0x7FFFFFFF, 0x00800000, 0x7FFFFFFF},
      {"smallest normal / sqrt largest flushes", 0x80800000, 0x7FFFFFFF, 0x80000000},
      {"1 / sqrt 2^-126 lands in exponent 190", 0x3F800000, 0x00800000, 0x5F000000},
      {"zero fs keeps its sign", 0x80000000, 0x40800000, 0x80000000},
      {"denormal fs is a zero", 0x00000005, 0x40800000, 0x00000000},
      {"+0 ft saturates with fs's sign", 0xBF800000, 0x00000000, 0xFFFFFFFF},
      {"denormal ft saturates", 0x3F800000, 0x80000001, 0x7FFFFFFF},
  };
  for (const auto& c : cases) {
    // Cleared for each row, so a flag seen below can only come from this row's call.
    u32 fcr31 = 0;
    EXPECT_EQ(fpuBits(ps2FpuRsqrt(f(c.a), f(c.b), fcr31)), c.expected) << c.what;
    // The shift drops the sign bit, so only a true zero expects the flag. 0x80000001 shifts to 2:
    // it saturates the result but raises nothing.
    EXPECT_EQ(fcr31, (c.b << 1) == 0 ? FCR31_DIVIDE_BY_ZERO : 0u) << c.what;
  }
}

TEST(FpuSemantics, TruncatingConversionSaturatesBySign) {
  // 0x4EFFFFFF is 2^31 - 128, the largest float below the limit, and converts exactly. 2^31 itself
  // clamps to 0x7FFFFFFF, while -2^31 fits. The x86 truncating conversion would return 0x80000000
  // for positive overflow too.
  struct { u32 x, expected; } cases[] = {
      {fpuBits(1.49f), 1}, {fpuBits(1.50f), 1}, {fpuBits(1.51f), 1}, {fpuBits(-1.50f), 0xFFFFFFFF},
      {fpuBits(2.7f), 2}, {fpuBits(-2.7f), 0xFFFFFFFE}, {fpuBits(3.5f), 3},
      {0x4F000000, 0x7FFFFFFF}, {0xCF000000, 0x80000000}, {0x4EFFFFFF, 0x7FFFFF80},
      {0xCEFFFFFF, 0x80000080}, {fpuBits(3e9f), 0x7FFFFFFF},
      {0x7F800000, 0x7FFFFFFF}, {0x7FFFFFFF, 0x7FFFFFFF},
      {0xFF800000, 0x80000000}, {0xFFFFFFFF, 0x80000000},
      {0x00000005, 0}, {0x80000005, 0}, {0x80000000, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ps2FpuCvtWS(f(c.x)), c.expected) << std::hex << c.x;
  // The word is read as signed: -2^31, not +2^31.
  EXPECT_EQ(fpuBits(ps2FpuCvtSW(0x80000000u)), 0xCF000000u);
  // 2^24 + 1 lies midway between two floats and goes down to 2^24; 2^24 + 3 is also a tie but goes
  // up to 2^24 + 4, so neither truncation nor always rounding up would pass both checks.
  EXPECT_EQ(fpuBits(ps2FpuCvtSW(16777217u)), fpuBits(16777216.0f));  // to nearest, ties to even
  EXPECT_EQ(fpuBits(ps2FpuCvtSW(16777219u)), fpuBits(16777220.0f));
}

TEST(FpuSemantics, SignAndOrderOperations) {
  EXPECT_EQ(fpuBits(ps2FpuNeg(f(0x7F800000))), 0xFF800000u);
  // Negation flips the sign bit even on zero, where 0 - x would give +0.
  EXPECT_EQ(fpuBits(ps2FpuNeg(f(0x00000000))), 0x80000000u);
  EXPECT_EQ(fpuBits(ps2FpuAbs(f(0xFFFFFFFF))), 0x7FFFFFFFu);
  EXPECT_EQ(fpuBits(ps2FpuMax(f(0x7F800000), f(0x7F7FFFFF))), 0x7F800000u);
  EXPECT_EQ(fpuBits(ps2FpuMin(f(0xFF800000), -1.0f)), 0xFF800000u);
  // The two zeros are equal as numbers, so a plain greater-than choice would depend on argument
  // order.
  EXPECT_EQ(fpuBits(ps2FpuMax(f(0x80000000), f(0x00000000))), 0x00000000u);
  // Two negatives need care if raw words are compared: as signed integers, -2 (0xC0000000) is
  // above -1 (0xBF800000).
  EXPECT_EQ(fpuBits(ps2FpuMin(-2.0f, -1.0f)), fpuBits(-2.0f));
  EXPECT_EQ(ps2FpuMax(-2.0f, 1.0f), 1.0f);
}

TEST(FpuSemantics, HostEnvironmentLeftAtDefault) {
  // The product underflows and the sum overflows, so neither host result is normal and both calls
  // leave the fast path before the environment is checked.
  ps2FpuMul(f(0x0DA24260), f(0x0DA24260));
  ps2FpuAdd(f(0x7F7FFFFF), f(0x7F7FFFFF));
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  EXPECT_NE(f(0x00000001) + f(0x00000001), 0.0f);  // no FTZ/DAZ
}

}  // namespace
