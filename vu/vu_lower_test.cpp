// Lower instructions, FDIV and the elementary functions.
#include <cmath>

#include "vu/vu_test_rig.h"

namespace halx::vu {
namespace {

constexpr u32 kOne = 0x3F800000;

struct QCase {
  const char* lower;
  float fs, ft;  // vf1.x, vf2.x
  u32 wantQ, wantStatus;
};

TEST(VuFdiv, QuotientsAndDivideFlags) {
  const QCase cases[] = {
      {"div vf1.x, vf2.x", 1.0f, 0.0f, 0x7F7FFFFF, 0x820},
      {"div vf1.x, vf2.x", 0.0f, 0.0f, 0x7F7FFFFF, 0x410},
      {"div vf1.x, vf2.x", -2.0f, 0.0f, 0xFF7FFFFF, 0x820},
      {"div vf1.x, vf2.x", 2.0f, -0.0f, 0xFF7FFFFF, 0x820},
      {"div vf1.x, vf2.x", 6.0f, 3.0f, 0x40000000, 0},
      {"sqrt vf2.x", 0, -4.0f, 0x40000000, 0x410},
      {"sqrt vf2.x", 0, -0.0f, 0, 0},
      {"rsqrt vf1.x, vf2.x", 1.0f, -4.0f, 0x3F000000, 0x410},
      {"rsqrt vf1.x, vf2.x", -1.0f, 0.0f, 0xFF7FFFFF, 0x820},
      {"div vf1.x, vf2.x", 1.0f, 1e-45f, 0x7F7FFFFF, 0x820},  // a denormal divisor is zero
  };
  for (const QCase& c : cases) {
    SCOPED_TRACE(std::string(c.lower) + " " + std::to_string(c.fs) + " " + std::to_string(c.ft));
    VuRig rig(0);
    rig.load(std::string("nop | ") + c.lower + "\n nop | waitq [e]\n nop\n");
    rig.setVf(1, c.fs, 0, 0, 0);
    rig.setVf(2, c.ft, 0, 0, 0);
    rig.start();
    EXPECT_EQ(rig.vu.q, c.wantQ);
    EXPECT_EQ(rig.vu.status, c.wantStatus);
  }
  // An infinite divisor is FLT_MAX; the tiny quotient becomes zero.
  VuRig rig(0);
  rig.load("nop | div vf1.x, vf2.x\n nop | waitq [e]\n nop\n");
  rig.setVfBits(1, kOne, 0, 0, 0);
  rig.setVfBits(2, 0x7F800000, 0, 0, 0);
  rig.start();
  EXPECT_EQ(rig.vu.q, 0u);
}

TEST(VuFdiv, StickyBitsOnlyAccumulate) {
  VuRig rig(0);
  rig.load("nop | div vf1.x, vf2.x\n nop | waitq\n nop | div vf2.x, vf1.x\n nop | waitq [e]\n nop\n");
  rig.setVf(1, 1.0f, 0, 0, 0);
  rig.setVf(2, 0.0f, 0, 0, 0);
  rig.start();
  EXPECT_EQ(rig.vu.q, 0u);
  EXPECT_EQ(rig.vu.status, 0x800u);  // D replaced by the second DIV, DS kept
}

struct PCase {
  const char* lower;
  Vec4 vf1;
  u32 wantP;
};

TEST(VuEfu, ElementaryFunctionResults) {
  auto f = floatToBits;
  const PCase cases[] = {
      // Square roots of a negative value work on its magnitude.
      {"esqrt vf1.x", {{f(-9.0f)}}, f(3.0f)},
      {"ersqrt vf1.x", {{f(-4.0f)}}, f(0.5f)},
      {"esqrt vf1.x", {{f(16.0f)}}, f(4.0f)},
      // Reciprocals of zero give the largest pattern, for either sign.
      {"ercpr vf1.x", {{0}}, 0x7FFFFFFF},
      {"ercpr vf1.x", {{0x80000000}}, 0x7FFFFFFF},
      {"ersqrt vf1.x", {{0}}, 0x7FFFFFFF},
      {"ersqrt vf1.x", {{0x80000000}}, 0x7FFFFFFF},
      {"ersadd vf1", {{0, 0x80000000, 0, 0}}, 0x7FFFFFFF},
      {"ercpr vf1.x", {{f(4.0f)}}, f(0.25f)},
      {"ersqrt vf1.x", {{f(4.0f)}}, f(0.5f)},
      {"eexp vf1.x", {{0}}, kOne},
      {"eatan vf1.x", {{kOne}}, 0x3F490FDB},
      {"eatanxy vf1", {{0, kOne}}, 0},
      {"eatanxy vf1", {{kOne, kOne}}, 0x3F490FDB},
      {"esadd vf1", {{f(1), f(2), f(3), f(100)}}, f(14.0f)},
      {"eleng vf1", {{f(3), f(4), 0, 0}}, f(5.0f)},
      {"erleng vf1", {{0, 0, 0, 0}}, 0x7FFFFFFF},
      {"ersadd vf1", {{f(1), f(1), 0, 0}}, f(0.5f)},
      {"esum vf1", {{f(1), f(2), f(3), f(4)}}, f(10.0f)},
      {"esum vf1", {{0x80000000, 0x80000000, 0x80000000, 0x80000000}}, 0x80000000},
  };
  for (const PCase& c : cases) {
    SCOPED_TRACE(c.lower);
    VuRig rig(1);
    rig.load(std::string("nop | ") + c.lower + "\n nop | waitp\n nop | mfp.xyzw vf5 [e]\n nop\n");
    rig.vu.vf[1] = c.vf1;
    rig.start();
    ASSERT_FALSE(rig.vu.faulted);
    EXPECT_EQ(rig.vu.p, c.wantP);
    EXPECT_EQ(rig.vu.vf[5][2], c.wantP);
  }
}

TEST(VuEfu, ArctangentUsesTheSubstitutedArgument) {
  // The series runs on (v - 1) / (v + 1) plus pi/4; at v = 0 that is the
  // series' own error at -1, nowhere near the pi/4 of an unsubstituted call.
  struct Case {
    float v;
    double tolerance;
  } cases[] = {{0.0f, 0.01}, {0.5f, 1e-5}, {1.0f, 0.0}, {2.0f, 1e-5}, {3.0f, 1e-4}};
  for (const Case& c : cases) {
    VuRig rig(1);
    rig.load("nop | eatan vf1.x\n nop | waitp [e]\n nop\n");
    rig.setVf(1, c.v, 0, 0, 0);
    rig.start();
    EXPECT_NEAR(bitsToFloat(rig.vu.p), std::atan(c.v), c.tolerance) << c.v;
  }
  VuRig rig(1);
  rig.load("nop | eatanxz vf1\n nop | waitp [e]\n nop\n");
  rig.setVf(1, 2.0f, 0, 1.0f, 0);
  rig.start();
  EXPECT_NEAR(bitsToFloat(rig.vu.p), std::atan(0.5f), 1e-5);
}

// The console's arctangents: the series with its eight coefficients
// summing to pi/4 lands within 2 units in the last place of the larger of
// the result and pi/4 (near 0 the result is the series' rounding residue).
TEST(VuEfu, ArctangentMatchesTheConsole) {
  struct Case {
    u32 v, console;
  } cases[] = {{0x00000000, 0x33E60000}, {0x40400000, 0x3F9FE0BA}, {0xDEADBEEF, 0x3FC90FD9}};
  for (const Case& c : cases) {
    VuRig rig(1);
    rig.load("nop | eatan vf1.x\n nop | waitp [e]\n nop\n");
    rig.setVfBits(1, c.v, 0, 0, 0);
    rig.start();
    const double want = bitsToFloat(c.console);
    const double ulp = std::ldexp(1.0, std::ilogb(std::max(std::fabs(want), 0.785398)) - 23);
    EXPECT_NEAR(bitsToFloat(rig.vu.p), want, 2 * ulp) << std::hex << c.v << " gives " << rig.vu.p;
  }
}

TEST(VuEfu, SineAndExponentialSeries) {
  VuRig rig(1);
  rig.load("nop | esin vf1.x\n nop | waitp\n nop | mfp.x vf2\n nop | eexp vf1.y\n nop | waitp [e]\n nop\n");
  rig.setVf(1, 0.5f, 1.0f, 0, 0);
  rig.start();
  EXPECT_NEAR(bitsToFloat(rig.vu.vf[2][0]), std::sin(0.5f), 1e-6);
  EXPECT_NEAR(bitsToFloat(rig.vu.p), std::exp(-1.0f), 1e-5);
}

TEST(VuEfu, EfuInstructionsAreReservedOnVu0) {
  VuRig rig(0);
  rig.load("nop | esqrt vf1.x\n nop [e]\n nop\n");
  rig.start();
  EXPECT_TRUE(rig.vu.faulted);
}

TEST(VuLower, IntegerAndBranchEdges) {
  VuRig rig(1);
  rig.load(
      "nop | iaddiu vi1, vi0, 0x7fff\n"
      "nop | iaddiu vi1, vi1, 1\n"
      "nop\n"  // past the branch bypass window
      "nop | ibltz vi1, neg\n"
      "nop\n"
      "nop | iaddiu vi2, vi0, 99\n"  // skipped
      "neg: nop | iaddiu vi3, vi0, 5 [e]\n"
      "nop\n");
  rig.start();
  EXPECT_EQ(rig.vu.vi[1], -32768);
  EXPECT_EQ(rig.vu.vi[2], 0);
  EXPECT_EQ(rig.vu.vi[3], 5);
}

TEST(VuLower, LoadStoreAddressing) {
  VuRig rig(1);
  rig.writeQuad(0x3FF, 1, 2, 3, 4);
  rig.writeQuad(0, 9, 9, 9, 9);
  rig.writeQuad(5, 0x1234, 0xFFFF8001, 0x55, 0x66);
  rig.load(
      "nop | lq.xyzw vf1, -1(vi0)\n"       // VI 0 + -1 wraps to the top quadword
      "nop | lqd.xyzw vf2, (--vi0)\n"      // base VI0: offset 0, VI0 stays 0
      "nop | iaddiu vi4, vi0, 5\n"
      "nop | ilw.y vi5, 0(vi4)\n"
      "nop | sqi.xz vf1, (vi4++)\n"
      "nop | isw.w vi4, 10(vi0) [e]\n"
      "nop\n");
  rig.start();
  EXPECT_EQ(rig.vu.vf[1], (Vec4{{1, 2, 3, 4}}));
  EXPECT_EQ(rig.vu.vf[2], (Vec4{{9, 9, 9, 9}}));
  EXPECT_EQ(rig.vu.vi[0], 0);
  EXPECT_EQ(rig.vu.vi[5], -32767);
  EXPECT_EQ(rig.vu.vi[4], 6);
  EXPECT_EQ(rig.dataWord(5 * 16), 1u);
  EXPECT_EQ(rig.dataWord(5 * 16 + 4), 0xFFFF8001u);
  EXPECT_EQ(rig.dataWord(5 * 16 + 8), 3u);
  EXPECT_EQ(rig.dataWord(10 * 16 + 12), 6u);
}

TEST(VuLower, JumpsMaskAndLinkAfterReading) {
  VuRig rig(1);
  rig.load(
      "nop | iaddiu vi1, vi0, 0x0803\n"  // 0x4018 & 0x3FFF = 0x18 (pair 3)
      "nop\n"
      "nop | jalr vi1, vi1\n"
      "nop\n"  // delay slot, pair 3 is also the target
      "nop | iaddiu vi2, vi0, 1 [e]\n"
      "nop\n");
  rig.start();
  EXPECT_EQ(rig.vu.vi[1], 4);  // link: pair after the delay slot
  EXPECT_EQ(rig.vu.vi[2], 1);
  EXPECT_FALSE(rig.vu.faulted);
}

TEST(VuLower, BranchSeesTheValueBeforeAnIntegerWrite) {
  VuRig rig(1);
  rig.load(
      "nop | iaddiu vi1, vi0, 1\n"
      "nop | iadd vi1, vi1, vi1\n"      // vi1 = 2
      "nop | ibeq vi1, vi2, eq\n"       // compares the old vi1 (1) with vi2 (1): taken
      "nop\n"
      "nop | iaddiu vi3, vi0, 7\n"
      "eq: nop [e]\n"
      "nop\n");
  rig.vu.vi[2] = 1;
  rig.start();
  EXPECT_EQ(rig.vu.vi[1], 2);
  EXPECT_EQ(rig.vu.vi[3], 0);
}

TEST(VuLower, RandomGenerator) {
  VuRig rig(1);
  rig.load("nop | rinit vf1.x\n nop | rget.x vf2\n nop | rinit vf1.y\n nop | rnext.xyzw vf3 [e]\n nop\n");
  rig.setVfBits(1, 0xFFFFFFFF, 0x10, 0, 0);
  rig.start();
  EXPECT_EQ(rig.vu.vf[2][0], 0x3FFFFFFFu);
  EXPECT_EQ(rig.vu.r, 0x3F800021u);
  EXPECT_EQ(rig.vu.vf[3][3], 0x3F800021u);
}

TEST(VuLower, FlagReadsSeeOnlyCommittedFlags) {
  VuRig rig(1);
  rig.load(
      "nop | fsset 0xfc0\n"
      "nop | fsand vi1, 0xfc0\n"  // 1 cycle later: old status
      "nop\n nop\n"
      "nop | fsand vi2, 0xfc0\n"  // 4 cycles after: new
      "nop | fcset 0x123456\n nop\n nop\n nop\n"
      "nop | fcget vi3 [e]\n nop\n");
  rig.start();
  EXPECT_EQ(rig.vu.vi[1], 0);
  EXPECT_EQ(rig.vu.vi[2], 0xFC0);
  EXPECT_EQ(rig.vu.vi[3], 0x456);
  EXPECT_EQ(rig.vu.clip, 0x123456u);
}

TEST(VuLower, FssetOverridesStatusOfTheSamePair) {
  VuRig rig(1);
  rig.load("mul.x vf3, vf1, vf1 | fsset 0\n nop | fmand vi1, vi2\n nop | fseq vi1, 0 [e]\n nop\n");
  rig.setVfBits(1, 0x7F7FFFFF, 0, 0, 0);  // would set O and OS
  rig.start();
  EXPECT_EQ(rig.vu.status, 0u);
  EXPECT_EQ(rig.vu.mac, 0x8000u);
}

TEST(VuLower, ReservedLowerWordFaultsWithReport) {
  std::vector<std::string> lines;
  setVuLogSink([&](const std::string& l) { lines.push_back(l); });
  VuRig rig(1);
  u8 pair[8];
  writeLe32(pair, 0x82000000);
  writeLe32(pair + 4, assembleUpper("nop"));
  std::memcpy(rig.micro.data(), pair, 8);
  rig.start();
  setVuLogSink(nullptr);
  EXPECT_TRUE(rig.vu.faulted);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[VU1 reserved lower] cycle=0 pc=0x0 instruction=0x82000000\n");
}

}  // namespace
}  // namespace halx::vu
