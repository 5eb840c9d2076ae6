// Upper-instruction results and flags, run as one-pair programs on both units.
#include "vu/vu_test_rig.h"

namespace halx::vu {
namespace {

constexpr u32 kMax = 0x7F7FFFFF;
constexpr u32 kNegMax = 0xFF7FFFFF;
constexpr u32 kInf = 0x7F800000;
constexpr u32 kOne = 0x3F800000;
constexpr u32 kTwo = 0x40000000;
constexpr u32 kTiny = 0x1C800000;  // 2^-70

struct UpperCase {
  const char* name;
  const char* upper;
  Vec4 vf1, vf2, acc;
  u32 wantX;    // lane x of the destination (vf3, or ACC for the A forms)
  u32 wantMac;  // MAC after the run (0xFFFFFFFF: not checked)
  u32 wantStatus;
};

class UpperTable : public ::testing::TestWithParam<int> {};

const UpperCase kUpperCases[] = {
    {"overflow clamps with O", "mul.x vf3, vf1, vf2", {{kMax}}, {{kTwo}}, {}, kMax, 0x8000, 0x208},
    {"underflow to +0 with Z U", "mul.x vf3, vf1, vf2", {{kTiny}}, {{kTiny}}, {}, 0, 0x0808, 0x145},
    {"negative zero sets Z and S", "mul.x vf3, vf1, vf2", {{0x80000000}}, {{kOne}}, {}, 0x80000000,
     0x0088, 0x0C3},
    {"infinite operand is clamped", "add.x vf3, vf1, vf2", {{kInf}}, {{kOne}}, {}, kMax, 0, 0},
    {"zero times infinity is zero", "mul.x vf3, vf1, vf2", {{0}}, {{kInf}}, {}, 0, 0x0008, 0x041},
    {"max(+0,-0) is -0", "max.x vf3, vf1, vf2", {{0}}, {{0x80000000}}, {}, 0x80000000, 0, 0},
    {"max(-0,+0) is +0", "max.x vf3, vf1, vf2", {{0x80000000}}, {{0}}, {}, 0, 0, 0},
    {"mini(+0,-0) is -0", "mini.x vf3, vf1, vf2", {{0}}, {{0x80000000}}, {}, 0x80000000, 0, 0},
    {"madd rounds once", "madd.x vf3, vf1, vf2", {{0x3FC00000}}, {{kMax}}, {{kNegMax}}, 0x7EFFFFFF,
     0, 0x200},
    {"madd product underflow is sticky only", "madd.x vf3, vf1, vf2", {{kTiny}}, {{kTiny}}, {{kOne}},
     kOne, 0, 0x140},
    {"adda writes acc", "adda.x acc, vf1, vf2", {{kOne}}, {{kOne}}, {}, kTwo, 0, 0},
    {"itof0 rounds toward zero", "itof0.x vf3, vf1", {{0x7FFFFFFF}}, {}, {}, 0x4EFFFFFF, 0, 0},
    {"itof4 of 16", "itof4.x vf3, vf1", {{16}}, {}, {}, kOne, 0, 0},
    {"itof15 of 32768", "itof15.x vf3, vf1", {{32768}}, {}, {}, kOne, 0, 0},
    {"ftoi0 at the threshold", "ftoi0.x vf3, vf1", {{0x4EFFFFFF}}, {}, {}, 0x7FFFFF80, 0, 0},
    {"ftoi4 saturates", "ftoi4.x vf3, vf1", {{floatToBits(2.0e8f)}}, {}, {}, 0x7FFFFFFF, 0, 0},
    {"ftoi0 negative saturates", "ftoi0.x vf3, vf1", {{floatToBits(-3.0e9f)}}, {}, {}, 0x80000000, 0, 0},
    {"ftoi0 truncates", "ftoi0.x vf3, vf1", {{floatToBits(-1.5f)}}, {}, {}, 0xFFFFFFFF, 0, 0},
    {"ftoi0 of infinity", "ftoi0.x vf3, vf1", {{kInf}}, {}, {}, 0x7FFFFFFF, 0, 0},
    {"abs clears the sign", "abs.x vf3, vf1", {{0xC0000000}}, {}, {}, kTwo, 0, 0},
    {"maxi with -0 and I=+0", "maxi.x vf3, vf1", {{0x80000000}}, {}, {}, 0, 0, 0},
};

TEST_P(UpperTable, ResultAndFlags) {
  const UpperCase& c = kUpperCases[GetParam()];
  for (u8 unit : {0, 1}) {
    SCOPED_TRACE(std::string(c.name) + (unit ? " on VU1" : " on VU0"));
    VuRig rig(unit);
    // Readers of MAC, status and sticky bits keep every flag live on VU1.
    rig.load(std::string(c.upper) + "\n nop | fmand vi1, vi2\n nop | fseq vi3, 0 [e]\n nop\n");
    rig.vu.vf[1] = c.vf1;
    rig.vu.vf[2] = c.vf2;
    rig.vu.acc = c.acc;
    rig.vu.i = 0;
    rig.start();
    ASSERT_FALSE(rig.vu.faulted);
    bool toAcc = std::string(c.upper).find("acc") != std::string::npos;
    EXPECT_EQ(toAcc ? rig.vu.acc[0] : rig.vu.vf[3][0], c.wantX);
    if (c.wantMac != 0xFFFFFFFF) {
      EXPECT_EQ(rig.vu.mac, c.wantMac);
    }
    EXPECT_EQ(rig.vu.status, c.wantStatus);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UpperTable,
                         ::testing::Range(0, static_cast<int>(std::size(kUpperCases))));

TEST(VuUpper, OuterProductGivesCrossProduct) {
  VuRig rig(1);
  rig.load(
      "opmula.xyz acc, vf1, vf2\n"
      "opmsub.xyzw vf3, vf2, vf1 [e]\n"
      "nop\n");
  rig.setVf(1, 1, 2, 3, 9);
  rig.setVf(2, 4, 5, 6, 9);
  rig.start();
  // (2*6-3*5, 3*4-1*6, 1*5-2*4) and w = +0
  EXPECT_EQ(rig.vu.vf[3], (Vec4{{floatToBits(-3), floatToBits(6), floatToBits(-3), 0}}));
}

TEST(VuUpper, ClipJudgementsShiftThroughTheFlag) {
  struct Case {
    u32 x, w, bits;
  } cases[] = {
      {0x00800000, 0, 1},           // 2^-126 beats the denormal bound of w = +0
      {0x00000001, 0, 0},           // a denormal x does not
      {kInf, floatToBits(1e30f), 1},  // +inf beats any finite w
      {floatToBits(-2.0f), kOne, 2},
  };
  for (const Case& c : cases) {
    VuRig rig(1);
    rig.load("clipw.xyz vf1, vf2 [e]\nnop\n");
    rig.setVfBits(1, c.x, 0, 0, 0);
    rig.setVfBits(2, 0, 0, 0, c.w);
    rig.start();
    EXPECT_EQ(rig.vu.clip, c.bits) << std::hex << c.x;
  }
  VuRig rig(1);
  rig.load(
      "clipw.xyz vf1, vf2\n clipw.xyz vf3, vf2\n clipw.xyz vf3, vf2\n clipw.xyz vf3, vf2\n"
      "clipw.xyz vf3, vf2 [e]\n nop\n");
  rig.setVf(1, 5, 0, 0, 0);  // first judgement: x > |w|
  rig.setVf(2, 0, 0, 0, 1);
  rig.setVf(3, 0, 0, 0, 0);
  rig.start();
  // Four later judgements of 0 push the first one out of the 24 bits.
  EXPECT_EQ(rig.vu.clip, 0u);
  rig.vu.clip = 0;
  rig.load("clipw.xyz vf1, vf2\n clipw.xyz vf3, vf2\n clipw.xyz vf3, vf2\n clipw.xyz vf3, vf2 [e]\n nop\n");
  rig.start();
  EXPECT_EQ(rig.vu.clip, 1u << 18);
}

TEST(VuUpper, EmptyMaskAndVf0WritesChangeNothing) {
  VuRig rig(0);
  rig.load("add vf3, vf1, vf1 | fsand vi1, 0\n add.xyzw vf0, vf1, vf1 [e]\n nop\n");
  rig.setVf(1, 1, 1, 1, 1);
  rig.vu.vf[3] = Vec4{{7, 7, 7, 7}};
  rig.start();
  EXPECT_EQ(rig.vu.vf[3], (Vec4{{7, 7, 7, 7}}));
  EXPECT_EQ(rig.vu.vf[0], (Vec4{{0, 0, 0, kOne}}));
  EXPECT_EQ(rig.vu.mac, 0u);  // the VF0 add still produces flags: all lanes positive, nonzero
}

// The interpreter loops compute exact-mode flags themselves: whatever the
// lanes hold, MAC, status, the sticky bits and the results must be those of
// the stepping executor, for every mask.
TEST(VuUpper, LoopFlagsMatchTheSteppingExecutor) {
  constexpr u32 kHalf = 0x3F000000, kThreeHalves = 0x3FC00000, kMinusTwo = 0xC0000000;
  constexpr u32 kMinusZero = 0x80000000, kSmall = 0x1F000000;  // 2^-65: product outside the safe range
  const struct {
    const char* name;
    Vec4 vf1, vf2, acc;
  } kCases[] = {
      {"signs only", {{kThreeHalves, kMinusTwo, kOne, 0xC0400000}}, {{kTwo, kTwo, 0xBF800000, kHalf}},
       {{kOne, kOne, kOne, kOne}}},
      {"negative products, positive sums", {{kMinusTwo, 0xBFC00000, kOne, kHalf}},
       {{kOne, kOne, 0xBF800000, 0xBF800000}}, {{0x40800000, 0x40800000, 0x40800000, 0x40800000}}},
      {"overflow, underflow, zero", {{kMax, kTiny, kMinusZero, kOne}}, {{kTwo, kTiny, kOne, kNegMax}},
       {{kNegMax, kOne, kMinusZero, kOne}}},
      {"product underflow, result normal", {{kTiny, kSmall, kThreeHalves, kMinusTwo}},
       {{kTiny, kSmall, kTiny, kSmall}}, {{kOne, 0xBF800000, kOne, kTwo}}},
      {"exactly the clamp value", {{kMax, kNegMax, kMax, kOne}}, {{kOne, kOne, 0xBF800000, kMax}},
       {{kMax, kNegMax, 0, kMax}}},
  };
  const char* kOps[] = {"mul.xyzw", "mul.xz", "add.yw", "sub.xyzw", "madd.xyzw", "madd.y", "msub.xzw",
                        "madd.xyzw vf3, vf1, vf2y\n", "mula.xyzw acc, vf1, vf2\n"};
  for (const auto& c : kCases)
    for (const char* op : kOps) {
      std::string line = op;
      if (line.find(' ') == std::string::npos) line += " vf3, vf1, vf2\n";
      SCOPED_TRACE(std::string(c.name) + ": " + line);
      Vec4 got[4];
      u32 flags[2][3];
      for (int stepping : {0, 1}) {
        VuRig rig(1);
        rig.vu.jit().forceInterpreter = true;
        rig.vu.jit().forceStepping = stepping;
        rig.load(line + " nop\n nop\n nop\n nop | fmand vi1, vi2\n nop | fsand vi3, 0xfff [e]\n nop\n");
        rig.vu.vf[1] = c.vf1;
        rig.vu.vf[2] = c.vf2;
        rig.vu.acc = c.acc;
        rig.vu.vi[2] = 0xFFFF;
        rig.start();
        ASSERT_FALSE(rig.vu.faulted);
        got[stepping * 2] = rig.vu.vf[3];
        got[stepping * 2 + 1] = rig.vu.acc;
        flags[stepping][0] = rig.vu.mac;
        flags[stepping][1] = rig.vu.status;
        flags[stepping][2] = static_cast<u32>(rig.vu.vi[1]) | static_cast<u32>(rig.vu.vi[3]) << 16;
      }
      EXPECT_EQ(got[0], got[2]);
      EXPECT_EQ(got[1], got[3]);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(flags[0][k], flags[1][k]) << "field " << k;
    }
}

// The loops clamp an operand or result only where a lane would change:
// with denormal, zero and exponent-255 lanes (beside a broadcast lane too)
// the results must be the stepping executor's in both flag modes when no
// upper flag is read (exact mode from an FSAND with an empty mask).
TEST(VuUpper, LoopClampsMatchTheSteppingExecutor) {
  constexpr u32 kDenormal = 0x00000123, kNegDenormal = 0x80400000, kInf = 0x7F800000, kNaN = 0xFFC00000;
  constexpr u32 kMinusZero = 0x80000000, kHalf = 0x3F000000;
  const struct {
    const char* name;
    Vec4 vf1, vf2, acc;
  } kCases[] = {
      {"denormal operands", {{kDenormal, kOne, kNegDenormal, kTwo}}, {{kTwo, kNegDenormal, kOne, kDenormal}},
       {{kNegDenormal, kOne, kDenormal, 0}}},
      {"exponent 255", {{kInf, kOne, kNaN, kMinusZero}}, {{kTwo, kInf, kOne, kNaN}}, {{kOne, kNaN, kInf, kOne}}},
      {"special lanes beside the broadcast one", {{kOne, kTwo, kOne, kTwo}}, {{kTwo, kInf, kDenormal, kNaN}},
       {{kOne, kOne, kOne, kOne}}},
      {"denormal results", {{0x00800000, 0x80800000, 0x00FFFFFF, kOne}}, {{kHalf, kHalf, 0x3E800000, kOne}},
       {{0x00800000, kMinusZero, 0, 0}}},
      // Products at the smallest denormals of either sign; a product at the
      // largest one and the accumulator's negative largest one each alone
      // among normal lanes, beside the largest finite value.
      {"ends of the denormal range", {{0x00800000, 0x80800000, kOne, kOne}}, {{0x34000000, 0x34000000, kOne, kTwo}},
       {{0x00000001, 0x80000001, 0x7F7FFFFF, kOne}}},
      {"largest denormal alone", {{0x00FFFFFE, kOne, kTwo, 0x7F7FFFFF}}, {{kHalf, kOne, kOne, kHalf}},
       {{0x807FFFFF, kOne, kTwo, kOne}}},
  };
  const char* kOps[] = {"mul.xyzw vf3, vf1, vf2", "mul.xz vf3, vf1, vf2x",   "add.yw vf3, vf1, vf2",
                        "sub.xyzw vf3, vf1, vf2w", "madd.xyzw vf3, vf1, vf2", "msub.y vf3, vf1, vf2x",
                        "mula.xyzw acc, vf1, vf2", "ftoi4.xyzw vf3, vf1",     "itof0.xyzw vf3, vf2"};
  for (bool exact : {false, true})
    for (const auto& c : kCases)
      for (const char* op : kOps) {
        SCOPED_TRACE(std::string(exact ? "exact, " : "fast, ") + c.name + ": " + op);
        Vec4 got[2][2];
        for (int stepping : {0, 1}) {
          VuRig rig(1);
          rig.vu.jit().forceInterpreter = true;
          rig.vu.jit().forceStepping = stepping;
          rig.load(std::string(op) + "\n nop\n nop\n nop\n nop" + (exact ? " | fsand vi1, 0" : "") +
                   " [e]\n nop\n");
          rig.vu.vf[1] = c.vf1;
          rig.vu.vf[2] = c.vf2;
          rig.vu.vf[3] = Vec4{{7, 7, 7, 7}};
          rig.vu.acc = c.acc;
          rig.start();
          ASSERT_FALSE(rig.vu.faulted);
          ASSERT_EQ(rig.vu.exactFlags, exact);
          got[stepping][0] = rig.vu.vf[3];
          got[stepping][1] = rig.vu.acc;
        }
        EXPECT_EQ(got[0][0], got[1][0]);
        EXPECT_EQ(got[0][1], got[1][1]);
      }
}

TEST(VuUpper, ReservedSpecialIndexFaults) {
  VuRig rig(1);
  // special index 0x2B: funct 0x3F with bits 10..6 = 0x0A
  u32 upper = (15u << 21) | (0x0Au << 6) | 0x3F;
  u8 pair[8];
  writeLe32(pair, 0x8000033C);
  writeLe32(pair + 4, upper);
  std::memcpy(rig.micro.data(), pair, 8);
  rig.vu.vf[5] = Vec4{{1, 2, 3, 4}};
  rig.start();
  EXPECT_TRUE(rig.vu.faulted);
  EXPECT_EQ(rig.vu.pc, 0u);
}

}  // namespace
}  // namespace halx::vu
