/*
 * Checks the macro-mode helpers against exact bit patterns and against a second, plainer statement
 * of the arithmetic rules. Hand-picked cases fix saturation, flushing and rounding; random and
 * edge-value runs then put the four-wide code beside byLanes, which shares just the slow path
 * vu0LaneOp with it. The register and memory tests work on one context each, and many of their
 * steps read state left by earlier ones, so the order of statements matters there.
 */
#include "translated/vu0_macro.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// Takes raw bits, so denormals, infinities and NaN patterns reach a lane exactly as written.
GuestReg128 lanes(u32 x, u32 y, u32 z, u32 w) {
  GuestReg128 r;
  r.w[0] = x; r.w[1] = y; r.w[2] = z; r.w[3] = w;
  return r;
}
GuestReg128 floats(float x, float y, float z, float w) {
  GuestReg128 r;
  r.f[0] = x; r.f[1] = y; r.f[2] = z; r.f[3] = w;
  return r;
}
// Compares bits rather than float values: +0 and -0 count as different, and a NaN pattern such as
// 0x7FFFFFFF can equal itself.
void expectLanes(const GuestReg128& v, u32 x, u32 y, u32 z, u32 w, const char* what) {
  EXPECT_EQ(v.w[0], x) << what;
  EXPECT_EQ(v.w[1], y) << what;
  EXPECT_EQ(v.w[2], z) << what;
  EXPECT_EQ(v.w[3], w) << what;
}
R5900Context fresh() {
  R5900Context ctx;
  // Clears the whole object before reset() runs, so a field that reset() leaves alone starts at 0.
  std::memset(&ctx, 0, sizeof ctx);
  ctx.reset();
  return ctx;
}

TEST(Vu0Macro, LaneRules) {
  const u32 one = 0x3F800000, two = 0x40000000;
  // Denormal product flushes to a signed zero without the slow path.
  expectLanes(vu0::mul(floats(1e-30f, 2, 3, 4), floats(1e-30f, 1, 1, 1)), 0, two, 0x40400000, 0x40800000,
              "mul flush");
  expectLanes(vu0::mul(floats(-1e-30f, 2, 3, 4), floats(1e-30f, 1, 1, 1)), 0x80000000, two, 0x40400000,
              0x40800000, "mul flush keeps the sign");
  // One exponent-255 lane recomputes all four through the slow helpers.
  expectLanes(vu0::add(lanes(0x7F7FFFFF, one, one, one), lanes(0x7F7FFFFF, one, one, one)), 0x7FFFFFFF, two, two,
              two, "add saturates");
  expectLanes(vu0AddClamped(lanes(0x7F7FFFFF, one, one, one), lanes(0x7F7FFFFF, one, one, one)), 0x7FFFFFFF, two,
              two, two, "out-of-line add");
  expectLanes(vu0::sub(lanes(0xFF7FFFFF, 0, 0, 0), lanes(0x7F7FFFFF, 0, 0, 0)), 0xFFFFFFFF, 0, 0, 0,
              "sub saturates negative");
  // Lane x is 2^127 x 4 = 2^129, beyond the host's range, which sends all four lanes the slow way.
  // Lane y, the smallest denormal times 4, must therefore be flushed by the slow helper and not by
  // the inline flush.
  expectLanes(vu0::mul(lanes(0x7F000000, 0x00000001, one, one), lanes(0x40800000, 0x40800000, one, one)),
              0x7FFFFFFF, 0, one, one, "slow mul: saturate and flush");
  expectLanes(vu0LaneOp(floats(3, 3, 3, 3), floats(2, 2, 2, 2), 5), 0x40C00000, 0x40C00000, 0x40C00000,
              0x40C00000, "op 5 multiplies");
  expectLanes(vu0LaneOp(floats(3, 3, 3, 3), floats(2, 2, 2, 2), 1), one, one, one, one, "op 1 subtracts");
  // Exponent-255 operands with normal results stay on the inline path.
  expectLanes(vu0::mul(lanes(0x7F800000, one, one, one), lanes(0x3F000000, one, one, one)), 0x7F000000, one, one,
              one, "operand 2^128 times one half");
}

TEST(Vu0Macro, MaddRoundsEachStepAndFieldsBlend) {
  // a x a is 1 + 2^-11 + 2^-24. The last term is half a unit in the last place and rounds away, so
  // adding -1 leaves exactly 2^-11. A fused multiply-add would keep the extra 2^-24 and fail the
  // checks below.
  const float a = 1.0f + 0x1p-12f;
  const GuestReg128 acc = floats(-1, -1, -1, 7);
  GuestReg128 fd = floats(9, 9, 9, 9);
  // The source holds a in w and 0 elsewhere, so broadcasting the wrong lane would give -1 instead
  // of 2^-11.
  const GuestReg128 r = vu0::madd(acc, floats(a, a, a, a), vu0::broadcast(floats(0, 0, 0, a), 3));
  vu0::writeFields(fd, r, VU_FIELD_X | VU_FIELD_Y | VU_FIELD_Z);
  EXPECT_EQ(fd.f[0], 0x1p-11f);
  EXPECT_EQ(fd.f[2], 0x1p-11f);
  EXPECT_EQ(fd.f[3], 9.0f);  // .xyz leaves w
  EXPECT_EQ(acc.f[3], 7.0f);
  // Matrix-vector product by VMULAx, VMADDAy, VMADDAz, VMADDw.
  const GuestReg128 c0 = floats(1, 2, 3, 0), c1 = floats(4, 5, 6, 0), c2 = floats(7, 8, 9, 0), c3 = floats(10, 11, 12, 1);
  const GuestReg128 v = floats(1, 2, 3, 1);
  // Each column is scaled by one lane of v and added to the running sum. Lane x goes 1, then 1 + 4
  // x 2 = 9, then 9 + 7 x 3 = 30, then 30 + 10 x 1 = 40.
  GuestReg128 m = vu0::mul(c0, vu0::broadcast(v, 0));
  m = vu0::madd(m, c1, vu0::broadcast(v, 1));
  m = vu0::madd(m, c2, vu0::broadcast(v, 2));
  m = vu0::madd(m, c3, vu0::broadcast(v, 3));
  expectLanes(m, fpuBits(40.0f), fpuBits(47.0f), fpuBits(54.0f), fpuBits(1.0f), "matrix times vector");
}

// VMADD and VMSUB test both steps at once: they must equal the mul rule
// followed by the add (subtract) rule where either step overflows, flushes
// a denormal or neither.
TEST(Vu0Macro, FusedAccumulateMatchesTheTwoRules) {
  const u32 one = 0x3F800000;
  // Each case mixes special lanes with plain ones, because one exponent-255 lane changes the path
  // for all four and the plain lanes must still come out right.
  struct Case {
    const char* what;
    GuestReg128 acc, a, b;
  } cases[] = {
      {"product overflows", lanes(0xFF7FFFFF, one, 0, one), lanes(0x7F000000, one, one, 0x7F7FFFFF),
       lanes(0x40800000, one, one, 0x40000000)},
      {"denormal product flushes before the sum", lanes(0x00800000, 0x00800000, one, 0),
       lanes(0x00800000, 0x80800000, one, 0x00000003), lanes(0x3F000000, 0x3F000000, one, one)},
      {"sum overflows", lanes(0x7F7FFFFF, 0xFF7FFFFF, one, one), lanes(0x7F7FFFFF, 0x7F7FFFFF, one, one),
       lanes(one, 0xBF800000, one, one)},
      {"sum is denormal", lanes(0x00800000, 0x80800001, one, one), lanes(0x80800001, 0x00800000, one, one),
       lanes(one, one, one, 0xBF800000)},
      {"plain sums", lanes(0x40400000, 0xC0000000, 0x3F000000, 0), lanes(one, 0x40000000, 0x40400000, one),
       lanes(0x40000000, 0x40000000, 0x3E800000, 0x80000000)},
  };
  for (const Case& c : cases) {
    // The reference takes two separate steps: mul saturates or flushes the product, and that
    // finished value is what add and sub see. In the first case 2^127 x 4 is infinity on the host,
    // and the sum has to start from the saturated product instead.
    const GuestReg128 product = vu0::mul(c.a, c.b);
    const GuestReg128 add = vu0::add(c.acc, product), sub = vu0::sub(c.acc, product);
    const GuestReg128 madd = vu0::madd(c.acc, c.a, c.b), msub = vu0::msub(c.acc, c.a, c.b);
    expectLanes(madd, add.w[0], add.w[1], add.w[2], add.w[3], c.what);
    expectLanes(msub, sub.w[0], sub.w[1], sub.w[2], sub.w[3], c.what);
  }
  // 2^-126 + (2^-126 x 0.5): the denormal product counts as +0.
  expectLanes(vu0::madd(cases[1].acc, cases[1].a, cases[1].b), 0x00800000, 0x00800000, 0x40000000, 0, "flushed");
}

// The rule written lane by lane: op 0 adds, 1 subtracts, 2 multiplies.
GuestReg128 byLanes(const GuestReg128& a, const GuestReg128& b, int op) {
  GuestReg128 r;
  // One flag for the whole vector: a single exponent-255 lane sends all four to vu0LaneOp, as in
  // the four-wide rule.
  bool slow = false;
  for (int i = 0; i < 4; ++i) {
    r.f[i] = op == 0 ? a.f[i] + b.f[i] : op == 1 ? a.f[i] - b.f[i] : a.f[i] * b.f[i];
    // An exponent field of all ones covers infinity and NaN alike.
    slow |= (r.w[i] & 0x7F800000u) == 0x7F800000u;
  }
  // Must come before the flush and start again from the operands, since an overflowed host lane no
  // longer holds the value the slow helper needs.
  if (slow) return vu0LaneOp(a, b, op);
  // Exponent 0 keeps the sign alone: 0x807FFFFF becomes 0x80000000, and a signed zero is
  // unchanged.
  for (u32& w : r.w)
    if ((w & 0x7F800000u) == 0) w &= 0x80000000u;
  return r;
}

// Feeds the finished product from byLanes into the sum step, so madd and msub are held to two
// separately completed steps. A saturated product such as 0x7FFFFFFF is a NaN to the host, which
// makes the sum take the slow path too. n is printed on failure to identify the operands.
void expectFourWideRules(const GuestReg128& acc, const GuestReg128& a, const GuestReg128& b, int n) {
  const GuestReg128 prod = byLanes(a, b, 2);
  EXPECT_EQ(vu0::add(a, b).q, byLanes(a, b, 0).q) << n;
  EXPECT_EQ(vu0::sub(a, b).q, byLanes(a, b, 1).q) << n;
  EXPECT_EQ(vu0::mul(a, b).q, prod.q) << n;
  EXPECT_EQ(vu0::madd(acc, a, b).q, byLanes(acc, prod, 0).q) << n;
  EXPECT_EQ(vu0::msub(acc, a, b).q, byLanes(acc, prod, 1).q) << n;
}

// The four-wide rules against the rule written lane by lane, on random
// lanes drawn often from exponents 0, 1, 254 and 255.
TEST(Vu0Macro, FourWideRulesMatchTheLaneByLaneRule) {
  // The fixed seed makes every run draw the same operands, so a failing n can be reproduced.
  std::mt19937 rng(11);
  const u32 exponents[] = {0, 1, 127, 128, 254, 255};
  auto draw = [&] {
    GuestReg128 r;
    for (u32& w : r.w) {
      // About half the lanes take an exponent from the table, where 127 and 128 stand for ordinary
      // values; the others take any exponent from 0 to 255.
      const u32 e = rng() % 2 ? exponents[rng() % 6] : rng() % 256;
      // The mask keeps a random sign and fraction and clears the exponent field for e. With e =
      // 254 and a clear sign, the result lies between 0x7F000000 and 0x7F7FFFFF.
      w = (rng() & 0x807FFFFFu) | (e << 23);
    }
    return r;
  };
  for (int n = 0; n < 2000; ++n) {
    const GuestReg128 a = draw(), b = draw(), acc = draw();
    expectFourWideRules(acc, a, b, n);
  }
}

// Every triple of the patterns at the edges of the inline tests: signed
// zeros (their own answer), the denormal ends, the normal ends, +-2^127
// (flagged by the batch test though normal) and exponent 255; one lane
// holds the triple, the others plain values, then all four do.
TEST(Vu0Macro, FourWideRulesAtTheTestsEdges) {
  const u32 edges[] = {0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x00800000, 0x80800001,
                       0x3F800000, 0xBF000000, 0x7F000000, 0xFF000000, 0x7F7FFFFF, 0x7F800000, 0xFFFFFFFF};
  // Two numbers go to each triple, even for the single-lane call and odd for the four-lane one.
  // With 13 edges, n / 2 is 169 x (index of x) + 13 x (index of y) + (index of z), which leads
  // from a failure back to its patterns.
  int n = 0;
  for (u32 x : edges)
    for (u32 y : edges)
      for (u32 z : edges) {
        const u32 plain = 0x40400000;
        // z is the accumulator, x and y the operands. The plain lanes hold 3.0 and give 6, 0, 9,
        // 12 and -6 for the five operations, so the triple's lane alone decides which path is
        // taken.
        expectFourWideRules(lanes(z, plain, plain, plain), lanes(x, plain, plain, plain), lanes(y, plain, plain, plain),
                            n++);
        expectFourWideRules(lanes(z, z, z, z), lanes(x, x, x, x), lanes(y, y, y, y), n++);
      }
}

// The vector forms translated code uses: every field mask and broadcast
// lane against the lane-by-lane helpers.
TEST(Vu0Macro, VectorFieldsAndBroadcastsMatchTheLaneHelpers) {
  // These small integers are denormals when seen as floats. Blends and shuffles move bits without
  // arithmetic, so they survive and show which source each lane came from.
  const GuestReg128 dst = lanes(1, 2, 3, 4), src = lanes(5, 6, 7, 8);
  const __m128 d = vu0::v::vec(dst), x = vu0::v::vec(src);
  // The field is a template argument, so each mask needs its own instantiation before the loop can
  // index the results. Field 15 takes the early return in writeFields, the others the mask blend.
  const __m128 blended[16] = {
      vu0::v::writeFields<0>(d, x),  vu0::v::writeFields<1>(d, x),  vu0::v::writeFields<2>(d, x),
      vu0::v::writeFields<3>(d, x),  vu0::v::writeFields<4>(d, x),  vu0::v::writeFields<5>(d, x),
      vu0::v::writeFields<6>(d, x),  vu0::v::writeFields<7>(d, x),  vu0::v::writeFields<8>(d, x),
      vu0::v::writeFields<9>(d, x),  vu0::v::writeFields<10>(d, x), vu0::v::writeFields<11>(d, x),
      vu0::v::writeFields<12>(d, x), vu0::v::writeFields<13>(d, x), vu0::v::writeFields<14>(d, x),
      vu0::v::writeFields<15>(d, x)};
  for (u32 field = 0; field < 16; ++field) {
    // Starts as dst because the helper edits in place: field 8 turns 1, 2, 3, 4 into 5, 2, 3, 4.
    GuestReg128 want = dst;
    vu0::writeFields(want, src, field);
    const GuestReg128 got = vu0::v::reg(blended[field]);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(got.w[k], want.w[k]) << "field " << field << " lane " << k;
  }
  const __m128 lanesOf[4] = {vu0::v::broadcast<0>(x), vu0::v::broadcast<1>(x), vu0::v::broadcast<2>(x),
                             vu0::v::broadcast<3>(x)};
  for (int lane = 0; lane < 4; ++lane) {
    const GuestReg128 want = vu0::broadcast(src, lane), got = vu0::v::reg(lanesOf[lane]);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(got.w[k], want.w[k]) << "lane " << lane;
  }
}

TEST(Vu0Macro, FixedPointConversions) {
  // The last two lanes give 0x80000000 for different reasons: 3e9 is out of range, while -2^31 is
  // the lowest value in range and converts exactly.
  const GuestReg128 i0 = vu0::ftoi(floats(2.7f, -2.7f, 3e9f, -2147483648.0f), 0);
  expectLanes(i0, 2, 0xFFFFFFFE, 0x80000000, 0x80000000, "vftoi0");
  // 1.5 x 4096 = 6144 and -0.5 x 4096 = -2048. The NaN in lane z fails both range comparisons, and
  // because the range test is negated it still ends at 0x80000000.
  expectLanes(vu0::ftoi(lanes(fpuBits(1.5f), 0x7F800000, 0xFF800001, fpuBits(-0.5f)), 12), 6144, 0x80000000,
              0x80000000, 0xFFFFF800, "vftoi12");
  // 0.99 x 16 = 15.84 truncates to 15, where rounding would give 16.
  expectLanes(vu0::ftoi(floats(1.0f, 0.99f, 524288.0f, 0), 4), 16, 15, 0x800000, 0, "vftoi4");
  // 2^16 x 2^15 = 2^31 is the first value past the upper bound.
  expectLanes(vu0::ftoi(floats(1.0f, 0x1p16f, 0, 0), 15), 32768, 0x80000000, 0, 0, "vftoi15");
  const GuestReg128 f12 = vu0::itof(lanes(6144, 0xFFFFF000, 1, 0), 12);
  EXPECT_EQ(f12.f[0], 1.5f);
  EXPECT_EQ(f12.f[1], -1.0f);
  EXPECT_EQ(f12.f[2], 0.00024414063f);
  EXPECT_EQ(vu0::itof(lanes(0x80000000, 16777217, 0, 0), 0).w[0], 0xCF000000u);
  // 16777217 is 2^24 + 1, which a float can't hold; the tie rounds to the even neighbour 16777216.
  EXPECT_EQ(vu0::itof(lanes(0x80000000, 16777217, 0, 0), 0).f[1], 16777216.0f);
  EXPECT_EQ(vu0::itof(lanes(16, 0, 0, 0), 4).f[0], 1.0f);
  EXPECT_EQ(vu0::itof(lanes(32768, 0, 0, 0), 15).f[0], 1.0f);
}

TEST(Vu0Macro, ControlRegisterTables) {
  R5900Context ctx = fresh();
  vu0WriteControl(&ctx, 18, 0x1234567);
  EXPECT_EQ(ctx.vuClipFlag, 0x234567u);
  EXPECT_EQ(vu0ReadControl(&ctx, 18), 0x234567u);
  vu0WriteControl(&ctx, 28, 0x0F0F);
  EXPECT_EQ(ctx.vuFbrst, 0xC0Cu);
  vu0WriteControl(&ctx, 28, 0x2);  // the VU0 reset bit alone
  EXPECT_EQ(ctx.vuFbrst, 0u);
  ctx.vuTpc = 0x1F8;
  EXPECT_EQ(vu0ReadControl(&ctx, 26), 0x3Fu);
  vu0WriteControl(&ctx, 0, 0x1234);
  EXPECT_EQ(ctx.vi[0], 0u);
  // VI values are cut to 16 bits and read back without sign extension.
  vu0WriteControl(&ctx, 5, 0x12345);
  EXPECT_EQ(vu0ReadControl(&ctx, 5), 0x2345u);
  vu0WriteControl(&ctx, 16, 0xFFFFF);
  EXPECT_EQ(vu0ReadControl(&ctx, 16), 0xFFFFu);
  ctx.vuMacFlag = 0x8000F0F0;
  // Id 17 has no write case, so the flag set directly above must survive this call.
  vu0WriteControl(&ctx, 17, 0);
  EXPECT_EQ(vu0ReadControl(&ctx, 17), 0xFFFFFFFF8000F0F0ull);
  // Unlike randomSet, this write doesn't force the exponent of 1.0, so the sign bit and the zero
  // exponent stay.
  vu0WriteControl(&ctx, 20, 0x80000001);
  for (u32 w : ctx.vuR) EXPECT_EQ(w, 0x80000001u);
  EXPECT_EQ(vu0ReadControl(&ctx, 20), 0xFFFFFFFF80000001ull);
  vu0WriteControl(&ctx, 21, 0xBF800000);
  EXPECT_EQ(ctx.vuI, -1.0f);
  EXPECT_EQ(vu0ReadControl(&ctx, 21), 0xFFFFFFFFBF800000ull);
  vu0WriteControl(&ctx, 22, 0x40000000);
  EXPECT_EQ(vu0ReadControl(&ctx, 22), 0x40000000u);
  // The register keeps all 32 bits, and the cut happens when the address is formed: 0x210 & 0x1FF
  // = 0x10, times 8 bytes = 0x80.
  vu0WriteControl(&ctx, 27, 0xFFFF0210);
  EXPECT_EQ(ctx.vuCmsar0, 0xFFFF0210u);
  EXPECT_EQ(vu0MsrAddress(&ctx), 0x80u);
  EXPECT_EQ(vu0MsAddress(0x10), 0x80u);
  ctx.vpuStat = 0x80000104;
  EXPECT_EQ(vu0ReadControl(&ctx, 29), 0xFFFFFFFF80000104ull);
  EXPECT_EQ(vu0ReadControl(&ctx, 19), 0u);
}

TEST(Vu0Macro, OrderRotateAndOuterProduct) {
  // Lanes z and w compare -0 with +0 in both operand orders; +0 must win each time, since -0 ranks
  // below it.
  expectLanes(vu0::max(lanes(0x7F800000, fpuBits(-1.0f), 0x80000000, 0), floats(1, -2, 0, -0.0f)), 0x7F800000,
              fpuBits(-1.0f), 0, 0, "vmax");
  expectLanes(vu0::mini(floats(1, -2, 3, 4), floats(2, -1, 3, -4)), fpuBits(1.0f), fpuBits(-2.0f), fpuBits(3.0f),
              fpuBits(-4.0f), "vmini");
  expectLanes(vu0::rotate(lanes(1, 2, 3, 4)), 2, 3, 4, 1, "vmr32");
  expectLanes(vu0::abs(lanes(0xFFFFFFFF, 0x80000000, 1, 0xBF800000)), 0x7FFFFFFF, 0, 1, 0x3F800000, "vabs");
  // (1,2,3) x (4,5,6) = (-3, 6, -3) through VOPMULA then VOPMSUB.
  const GuestReg128 s = floats(1, 2, 3, 0), t = floats(4, 5, 6, 0);
  // The first product is (2 x 6, 3 x 4, 1 x 5) = (12, 12, 5). With the operands swapped it is (5 x
  // 3, 6 x 1, 4 x 2) = (15, 6, 8), and the difference is the cross product.
  const GuestReg128 acc = vu0::outerProduct(s, t);
  const GuestReg128 cross = vu0::sub(acc, vu0::outerProduct(t, s));
  EXPECT_EQ(cross.f[0], -3.0f);
  EXPECT_EQ(cross.f[1], 6.0f);
  EXPECT_EQ(cross.f[2], -3.0f);
  // Division by zero gives the largest pattern, not the host's infinity.
  EXPECT_EQ(fpuBits(vu0::div(1.0f, 0.0f)), 0x7FFFFFFFu);
  // The root is taken of the magnitude, so a negative input gives no NaN.
  EXPECT_EQ(vu0::sqrt(-4.0f), 2.0f);
  EXPECT_EQ(vu0::rsqrt(1.0f, 4.0f), 0.5f);
}

}  // namespace

// VCLIP, the R register and VU0 data memory from macro mode.
TEST(Vu0Macro, ClipRandomAndDataMemory) {
  R5900Context ctx = fresh();
  ctx.vuClipFlag = 0xFC0003;  // the oldest judgement leaves, the rest shift up
  // The bound is |-1| = 1. x = 2 is above it and sets bit 0, y = -2 is below -1 and sets bit 3, z
  // = 0.5 sets nothing: 0x09.
  vu0::clip(&ctx, floats(2, -2, 0.5f, 0), floats(0, 0, 0, -1));
  EXPECT_EQ(ctx.vuClipFlag, ((0xFC0003u << 6) | 0x09u) & 0xFFFFFFu);
  EXPECT_EQ(ctx.vuClipFlagCopy, ctx.vuClipFlag);
  // A denormal w judges against 0x7FFFFF: every normal lane is outside.
  vu0::clip(&ctx, floats(1, -1, 1, 0), lanes(0, 0, 0, 0x00000001));
  // x above sets bit 0, y below sets bit 3 and z above sets bit 4. The mask hides the older
  // judgements shifted up.
  EXPECT_EQ(ctx.vuClipFlag & 0x3F, 0x19u);

  struct RandomRow {
    u32 before;
    u32 after;  // of one VRNEXT
  } rnext[] = {
      {0x3F800001, 0x3F800002},
      {0x3F800002, 0x3F800004},
      {0x3FC00000, 0x3F800001},  // bit 22 shifts out and feeds bit 0
      {0x00000010, 0x3F800021},  // masked as at a start first; bit 4 feeds bit 0
  };
  for (const RandomRow& r : rnext) {
    // Written directly, not through randomSet, so that the unmasked start 0x10 really reaches
    // randomNext.
    for (u32& w : ctx.vuR) w = r.before;
    vu0::randomNext(&ctx);
    EXPECT_EQ(ctx.vuR[0], r.after) << std::hex << r.before;
    EXPECT_EQ(ctx.vuR[3], r.after);
  }
  vu0::randomSet(&ctx, 0xFFFFFFFF);
  expectLanes(vu0::randomValue(&ctx), 0x3FFFFFFF, 0x3FFFFFFF, 0x3FFFFFFF, 0x3FFFFFFF, "rinit");

  // Has to span the full 4 KiB that quadAt wraps into, as the steps below use its last quadword at
  // 0xFF0.
  u8 data[4096] = {};
  ctx.vf[1] = lanes(1, 2, 3, 4);
  ctx.vi[2] = 0x0FFF;  // quadword 0xFFF wraps to 0xFF0
  vu0::storeIncrement(&ctx, data, 1, 2, VU_FIELD_X | VU_FIELD_W);
  // Only the address wraps at 4 KiB; the register itself steps on to 0x1000.
  EXPECT_EQ(ctx.vi[2], 0x1000u);
  u32 w[4];
  std::memcpy(w, data + 0xFF0, 16);
  EXPECT_EQ(w[0], 1u);
  // Lane y isn't in the field, so the store writes back the 0 it read from memory.
  EXPECT_EQ(w[1], 0u);
  EXPECT_EQ(w[3], 4u);
  // Stepping down first gives 0xFFF and finds the quadword just stored. Using 0x1000 unstepped
  // would wrap to address 0 and load zeros.
  ctx.vi[3] = 0x1000;
  vu0::loadDecrement(&ctx, data, 5, 3, 0xF);
  EXPECT_EQ(ctx.vi[3], 0x0FFFu);
  expectLanes(ctx.vf[5], 1, 0, 0, 4, "lqd reads the decremented address");
  vu0::loadIncrement(&ctx, data, 6, 0, 0xF);  // VI0 never steps
  EXPECT_EQ(ctx.vi[0], 0u);
  ctx.vi[4] = 0xBEEF;
  ctx.vi[7] = 0x0FFF;
  // The 16-bit value is zero-extended into each selected 32-bit lane, so 0xBEEF doesn't turn
  // negative.
  vu0::storeInteger(&ctx, data, 4, 7, VU_FIELD_Y | VU_FIELD_Z);
  std::memcpy(w, data + 0xFF0, 16);
  EXPECT_EQ(w[1], 0xBEEFu);
  EXPECT_EQ(w[2], 0xBEEFu);
  // With z and w selected, z comes first and holds 0xBEEF. Lane w still holds 4 from the earlier
  // store, so a wrong choice would show.
  vu0::loadInteger(&ctx, data, 8, 7, VU_FIELD_Z | VU_FIELD_W);
  EXPECT_EQ(ctx.vi[8], 0xBEEFu);
  // Macro VFTOI keeps 0x80000000 out of range (micro FTOI saturates).
  EXPECT_EQ(vu0::floatToFixed(3.0e9f, 0), 0x80000000u);
}
