/*
 * Checks the hooks that do a guest routine's whole job on the host: number conversion, double add
 * and subtract, stick decoding and IOP heap free. A test loads the argument registers, calls the
 * hook and compares v0 and whatever guest memory the hook wrote. The arithmetic hooks get null for
 * RDRAM and runtime, so they must work from the context alone.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "runtime/dispatch/title_hooks_test_support.h"

namespace {

// Its RAM holds address + 1 in each byte, so a read at 4 must give 5, which tells its answers from
// the runtime's own.
class RecordingIop : public IopMemoryPort {
 public:
  bool readIopMemory(u32 address, void* destination, u64 length) override {
    // A read at 14 of 4 bytes ends at 18, past the 16 held here, and is refused before anything is
    // copied.
    if (address + length > sizeof ram) return false;
    std::memcpy(destination, ram + address, length);
    return true;
  }
  u8 ram[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  bool freeIopMemory(u32 address) override {
    // Recorded before the answer, so a refused address shows up too.
    freed = address;
    return address == 0x1000;
  }
  u32 freed = 0;
};

using ExactHookTest = TitleHookTest;

u64 runDoubleToU64(R5900Context& ctx, double d) {
  ctx.gpr[GPR_A0].d[0] = std::bit_cast<u64>(d);
  // Junk in the upper half of v0 makes the check below prove that the hook clears it.
  ctx.gpr[GPR_V0].d[1] = 0x55;
  hookDoubleToU64(nullptr, &ctx, nullptr);
  EXPECT_EQ(ctx.gpr[GPR_V0].d[1], 0u);
  return ctx.gpr[GPR_V0].d[0];
}

// Doubles from 2^63 up to 2^64 lie 2048 apart, so 2^63 + 2048 is the next one after 2^63 and 2^64
// - 2048 (0xFFFFFFFFFFFFF800) the largest that fits. Negatives and NaNs of either sign give 0;
// 2^64 and infinity give all ones.
TEST_F(ExactHookTest, DoubleToU64SaturatesAndConvertsHighValuesExactly) {
  const double two63 = 9223372036854775808.0;
  const struct {
    double in;
    u64 out;
  } cases[] = {
      {-1.0, 0},
      {std::ldexp(1.0, 64), ~0ull},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {-std::numeric_limits<double>::quiet_NaN(), 0},
      {two63 + 2048.0, (1ull << 63) + 2048},
      {two63, 1ull << 63},
      {std::nextafter(std::ldexp(1.0, 64), 0.0), 0xFFFFFFFFFFFFF800ull},
      {2.9999, 2},
      {-0.0, 0},
      {std::numeric_limits<double>::infinity(), ~0ull},
      {std::numeric_limits<double>::denorm_min(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(runDoubleToU64(ctx, c.in), c.out) << c.in;
  EXPECT_EQ(ctx.pc, kCallerRa);

  // 16777217 becomes 2^24 as a float, so the register holds 2^34, a result that needs more than 32
  // bits.
  ctx.fpr[12] = 16777217.0f * 1024.0f;  // rounds to a float on the way in
  hookFloatToU64(nullptr, &ctx, nullptr);
  EXPECT_EQ(ctx.gpr[GPR_V0].d[0], static_cast<u64>(ctx.fpr[12]));
  ctx.fpr[12] = -3.5f;
  hookFloatToU64(nullptr, &ctx, nullptr);
  EXPECT_EQ(ctx.gpr[GPR_V0].d[0], 0u);
}

TEST_F(ExactHookTest, DoubleAddAndSubtractGiveTheHostsBitsWithTheExpressionsFirstNaN) {
  const double nanA = std::bit_cast<double>(0x7FF8000000000001ull);
  const double nanB = std::bit_cast<double>(0x7FF8000000000002ull);
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double a0, a1;
    u64 sum, difference;  // a1 + a0, a0 - a1
  } cases[] = {
      {1.0, 2.0, 0x4008000000000000ull, 0xBFF0000000000000ull},
      {nanA, nanB, 0x7FF8000000000002ull, 0x7FF8000000000001ull},  // the first NaN of the expression
      {std::bit_cast<double>(0x7FF0000000000001ull), 1.0, 0x7FF8000000000001ull, 0x7FF8000000000001ull},
      {inf, -inf, 0xFFF8000000000000ull, 0x7FF0000000000000ull},
      {-0.0, 0.0, 0, 0x8000000000000000ull},
      {1e308, 1e308, 0x7FF0000000000000ull, 0},
  };
  // Results are compared as bits because a NaN never equals itself and -0.0 equals 0.0. The
  // subtraction reuses a0 and a1, so the addition must leave them alone.
  for (const auto& c : cases) {
    ctx.gpr[GPR_A0].d[0] = std::bit_cast<u64>(c.a0);
    ctx.gpr[GPR_A1].d[0] = std::bit_cast<u64>(c.a1);
    hookDoubleAdd(nullptr, &ctx, nullptr);
    EXPECT_EQ(ctx.gpr[GPR_V0].d[0], c.sum) << c.a0 << " " << c.a1;
    hookDoubleSub(nullptr, &ctx, nullptr);
    EXPECT_EQ(ctx.gpr[GPR_V0].d[0], c.difference) << c.a0 << " " << c.a1;
  }
}

TEST_F(ExactHookTest, StickToAngleWritesAngleAndMagnitude) {
  const struct {
    u8 y, x;
    u64 v0;
    float angle;
    u8 magnitude;
  } cases[] = {
      {128, 128, 1, 0.0f, 0},
      {128, 255, 0, 0.0f, 255},
      {128, 129, 1, 0.0f, 0},  // inside the dead zone
      {0, 128, 0, std::atan2(128.0f, 0.0f), 255},
      {128, 0, 0, std::atan2(0.0f, -128.0f), 255},
  };
  for (const auto& c : cases) {
    // Nonzero seeds show that the zeros expected in the dead zone are really written, not left
    // over.
    putFloat(0x3000, 9.0f);
    rdram()[0x3010] = 0x77;
    ctx.gpr[GPR_A0].d[0] = 0x3000;
    ctx.gpr[GPR_A1].d[0] = 0x3010;
    ctx.gpr[GPR_A2].d[0] = c.y;
    ctx.gpr[GPR_A3].d[0] = c.x;
    ctx.pc = 0;
    hookStickToAngle(rdram(), &ctx, rt.get());
    EXPECT_EQ(ctx.gpr[GPR_V0].d[0], c.v0) << int(c.y) << "," << int(c.x);
    EXPECT_EQ(std::bit_cast<u32>(getFloat(0x3000)), std::bit_cast<u32>(c.angle)) << int(c.y) << "," << int(c.x);
    EXPECT_EQ(rdram()[0x3010], c.magnitude) << int(c.y) << "," << int(c.x);
    EXPECT_EQ(ctx.pc, kCallerRa);
  }
}

TEST_F(ExactHookTest, IopHeapFreeAndReadsAnswerThroughTheBoundIop) {
  ctx.gpr[GPR_A0].d[0] = 0x1000;
  call(hookIopHeapFree);
  EXPECT_EQ(ctx.gpr[GPR_V0].sd[0], -1);
  u8 bytes[4] = {};
  // Without a stand-in the runtime's own IOP side answers: its RAM reads,
  // a range past its 2 MiB does not.
  EXPECT_TRUE(rt->iopReadMemory(4, bytes, 4));
  EXPECT_FALSE(rt->iopReadMemory(0x1FFFFE, bytes, 4));
  RecordingIop iop;
  rt->setIopMemory(&iop);
  EXPECT_TRUE(rt->iopReadMemory(4, bytes, 4));
  EXPECT_EQ(bytes[0], 5);
  EXPECT_FALSE(rt->iopReadMemory(14, bytes, 4));
  call(hookIopHeapFree);
  EXPECT_EQ(ctx.gpr[GPR_V0].sd[0], 0);
  EXPECT_EQ(iop.freed, 0x1000u);
  ctx.gpr[GPR_A0].d[0] = 0x2000;
  call(hookIopHeapFree);
  EXPECT_EQ(ctx.gpr[GPR_V0].sd[0], -1);
  // The runtime outlives this local object, so it must let go of the pointer first.
  rt->setIopMemory(nullptr);
}

}  // namespace
