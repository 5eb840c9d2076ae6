/*
 * Checks three things about the context: the values reset leaves, what raising an exception
 * writes, and which COP0 register numbers resolve to a field. Each test starts from a context
 * filled with a nonzero pattern and then reset, so a field that reset misses shows up instead of
 * passing as a lucky zero.
 */
#include "runtime/memory/r5900_context.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

R5900Context freshContext() {
  R5900Context ctx;
  std::memset(&ctx, 0xA5, sizeof(ctx));
  ctx.reset();
  return ctx;
}

TEST(R5900Context, ResetGivesResetValuesAndZeroElsewhere) {
  R5900Context ctx = freshContext();
  EXPECT_EQ(ctx.cop0Status, 0x10001u);
  EXPECT_EQ(ctx.cop0PrId, 0x2E20u);
  EXPECT_EQ(ctx.cop0Random, 47u);
  EXPECT_EQ(ctx.vuQ, 1.0f);
  // Everything else, spare bytes included, is zero; VF0.w and R stay zero.
  R5900Context expected;
  // Cleared by bytes because memcmp below compares padding too, which setting the members would
  // leave undefined.
  std::memset(&expected, 0, sizeof(expected));
  expected.cop0Status = 0x10001;
  expected.cop0PrId = 0x2E20;
  expected.cop0Random = 47;
  expected.vuQ = 1.0f;
  EXPECT_EQ(std::memcmp(&ctx, &expected, sizeof(ctx)), 0);
  EXPECT_EQ(ctx.vf[0].w[3], 0u);
  EXPECT_EQ(ctx.vuR[0], 0u);
}

// wantCause holds only the code and the delay slot bit; the test adds the pending bits 0x300
// itself.
struct ExceptionCase {
  const char* name;
  u32 status;
  bool inDelaySlot;
  bool refill;
  u32 code;
  u32 wantPc;
  u32 wantEpc;
  u32 wantCause;
};

TEST(R5900Context, RaiseExceptionSetsCauseEpcStatusAndVector) {
  // 0x410001 is 0x10001 with BEV (0x400000) added, and 0x10003 has EXL (2) already set. Code 0x2C
  // keeps its low five bits, 0xC.
  const ExceptionCase cases[] = {
      {"AdEL plain", 0x10001, false, false, 4, 0x80000180, 0x1000, 4u << 2},
      {"AdES in delay slot", 0x10001, true, false, 5, 0x80000180, 0x0FFC, (5u << 2) | CAUSE_BD},
      {"refill BEV clear", 0x10001, false, true, 2, 0x80000000, 0x1000, 2u << 2},
      {"refill BEV set", 0x410001, false, true, 2, 0xBFC00200, 0x1000, 2u << 2},
      {"other BEV set", 0x410001, false, false, 9, 0xBFC00380, 0x1000, 9u << 2},
      {"second exception with EXL set still writes EPC", 0x10003, false, false, 13, 0x80000180, 0x1000,
       13u << 2},
      {"code masked to 5 bits", 0x10001, false, false, 0x2C, 0x80000180, 0x1000, 0xCu << 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    R5900Context ctx = freshContext();
    ctx.cop0Status = c.status;
    ctx.cop0Cause = 0x7C | CAUSE_BD | 0x300;  // stale code and BD, pending bits kept
    ctx.pc = 0x1000;
    ctx.inDelaySlot = c.inDelaySlot;
    // Set in every case, so the plain ones also prove that this address is ignored outside a delay
    // slot.
    ctx.delaySlotBranchPc = 0x0FFC;
    ctx.raiseException(c.code, c.refill);
    EXPECT_EQ(ctx.pc, c.wantPc);
    EXPECT_EQ(ctx.cop0Epc, c.wantEpc);
    EXPECT_EQ(ctx.cop0Cause, c.wantCause | 0x300);
    EXPECT_EQ(ctx.cop0Status, c.status | STATUS_EXL);
    EXPECT_EQ(ctx.inDelaySlot, 0);
  }
}

TEST(R5900Context, Cop0RegisterMapsNumbersToTableSlots) {
  R5900Context ctx = freshContext();
  EXPECT_EQ(ctx.cop0Register(0), &ctx.cop0Index);
  EXPECT_EQ(ctx.cop0Register(8), &ctx.cop0BadVAddr);
  EXPECT_EQ(ctx.cop0Register(16), &ctx.cop0Config);
  EXPECT_EQ(ctx.cop0Register(23), &ctx.cop0BadPAddr);
  EXPECT_EQ(ctx.cop0Register(30), &ctx.cop0ErrorEpc);
  for (u32 reserved : {7u, 17u, 22u, 26u, 27u, 31u, 32u}) EXPECT_EQ(ctx.cop0Register(reserved), nullptr) << reserved;
}

}  // namespace
