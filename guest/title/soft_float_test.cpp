// The title's soft-float routines against the profile's exact hooks: run
// translated with the profile off and through the hooks with it on, every
// result has the bits host C gives for the hook's own expression.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "guest/title/soft_float_cases.h"
#include "runtime/dispatch/title_profile.h"
#include "velquor_title_soft_float_decls.h"

namespace {

namespace sym = translated_velquor_title_soft_float::symbols;

// With the sign cleared, infinity is exactly 0x7FF0000000000000, and a larger pattern has a
// nonzero fraction under the all-ones exponent, which makes it a NaN.
bool isNan(u64 bits) { return (bits & ~(1ull << 63)) > 0x7FF0000000000000ull; }
// Sets the top fraction bit: 0x7FF0000000000001 becomes 0x7FF8000000000001, and the sign and
// payload stay.
u64 quieted(u64 bits) { return bits | (1ull << 51); }
double asDouble(u64 bits) { return std::bit_cast<double>(bits); }

// a1 + a0 and a0 - a1, the first NaN of each expression kept.
u64 hostAdd(u64 a0, u64 a1) {
  // With two NaNs the host's choice can depend on operand order, which a compiler may swap for an
  // addition, so the choice is spelled out. Infinities of opposite sign still reach the host's own
  // addition.
  return isNan(a1) ? quieted(a1) : isNan(a0) ? quieted(a0) : std::bit_cast<u64>(asDouble(a1) + asDouble(a0));
}
u64 hostSub(u64 a0, u64 a1) {
  return isNan(a0) ? quieted(a0) : isNan(a1) ? quieted(a1) : std::bit_cast<u64>(asDouble(a0) - asDouble(a1));
}
u64 hostToU64(double d) {
  // The range is checked before the cast, since converting an out-of-range double is undefined in
  // C++. Negative zero is not below 0 and casts to 0, while infinity takes the all-ones branch.
  if (std::isnan(d) || d < 0) return 0;
  return d >= 18446744073709551616.0 ? ~0ull : static_cast<u64>(d);
}

struct Routine {
  const char* name;
  sym::Routine routine;
  GuestFunction hook;
};

// Installs the profile once for the suite, before a test applies its overrides. Each test gets a
// new rig and a hook count starting at 0.
class SoftFloatOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TitleProfile profile;
    profile.doubleAddPc = sym::__adddf3.pc;
    profile.doubleSubPc = sym::__subdf3.pc;
    profile.doubleToU64Pc = sym::__fixunsdfdi.pc;
    profile.floatToU64Pc = sym::__fixunssfdi.pc;
    installTitleProfile(profile);
  }

  // The table entry at the routine's pc once the profile's overrides are in.
  GuestFunction hooked(const Routine& r) {
    applyGuestOverrides(&rig.runtime());
    GuestFunction entry = rig.runtime().lookupFunction(r.routine.pc);
    // Counted so that a test can prove the table really holds the hook; otherwise it could compare
    // the translated routine with itself.
    if (entry == r.hook) ++hooksTaken;
    return entry;
  }

  SoftFloatRig rig;
  int hooksTaken = 0;
};

TEST_F(SoftFloatOracle, AddAndSubtractMatchTheHostOnEveryPair) {
  const Routine add{"add", sym::__adddf3, hookDoubleAdd}, sub{"sub", sym::__subdf3, hookDoubleSub};
  const GuestFunction addHook = hooked(add), subHook = hooked(sub);
  ASSERT_EQ(hooksTaken, 2);
  int compared = 0;
  for (u64 a0 : softFloatOperands()) {
    for (u64 a1 : softFloatOperands()) {
      const u64 sum = hostAdd(a0, a1), difference = hostSub(a0, a1);
      // Compared as integers, so the sign of zero and the NaN payload count too. For 1.0 the
      // addend 0x1p-53 is a tie that rounds to even, giving 1.0, while 0x1.8p-53 rounds up to 1 +
      // 2^-52.
      ASSERT_EQ(rig.call(add.routine.function, add.routine.pc, a0, a1), sum) << std::hex << a0 << " + " << a1;
      ASSERT_EQ(rig.call(addHook, add.routine.pc, a0, a1), sum) << std::hex << a0 << " + " << a1;
      ASSERT_EQ(rig.call(sub.routine.function, sub.routine.pc, a0, a1), difference) << std::hex << a0 << " - " << a1;
      ASSERT_EQ(rig.call(subHook, sub.routine.pc, a0, a1), difference) << std::hex << a0 << " - " << a1;
      ++compared;
    }
  }
  // 22 values in both signs and 11 raw patterns make 55 operands, so 3025 pairs.
  EXPECT_GT(compared, 2500);
}

TEST_F(SoftFloatOracle, ConversionsToU64MatchTheHost) {
  const Routine fromDouble{"double", sym::__fixunsdfdi, hookDoubleToU64};
  const Routine fromFloat{"float", sym::__fixunssfdi, hookFloatToU64};
  const GuestFunction doubleHook = hooked(fromDouble), floatHook = hooked(fromFloat);
  ASSERT_EQ(hooksTaken, 2);
  for (u64 a0 : softFloatOperands()) {
    const u64 expected = hostToU64(asDouble(a0));
    // The conversion has one operand, so a1 is just a fixed 0. EXPECT lets the loop go on and
    // report each operand that fails, where the pair test stops at its first.
    EXPECT_EQ(rig.call(fromDouble.routine.function, fromDouble.routine.pc, a0, 0), expected) << std::hex << a0;
    EXPECT_EQ(rig.call(doubleHook, fromDouble.routine.pc, a0, 0), expected) << std::hex << a0;
  }
  for (u32 f : softFloatSingles()) {
    // Widening a float to double is exact, so the same host function serves both conversions:
    // 123.999f gives 123.
    const u64 expected = hostToU64(std::bit_cast<float>(f));
    EXPECT_EQ(rig.callWithFloat(fromFloat.routine.function, fromFloat.routine.pc, f), expected) << std::hex << f;
    EXPECT_EQ(rig.callWithFloat(floatHook, fromFloat.routine.pc, f), expected) << std::hex << f;
  }
}

}  // namespace
