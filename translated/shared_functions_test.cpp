/*
 * Exercises the COP0 moves, the shared guest returns with the host-call stub, and the wrapping
 * RDRAM accesses. Contexts start from freshContext, and null memory and runtime pointers are
 * passed where the called code uses neither.
 */
#include "translated/shared_functions.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// reset() clears the whole record, so a default one is a fresh context.
R5900Context freshContext() {
  R5900Context ctx{};
  ctx.reset();
  return ctx;
}

TEST(Cop0Moves, WriteMasksAndSignExtendedReads) {
  struct Case {
    u32 rd;
    u32 value;
    u32 stored;
  };
  // Writing all ones makes the stored value equal to the write mask. The EPC and COMPARE rows take
  // the unmasked default path.
  const Case cases[] = {
      {COP0_INDEX, 0xFFFFFFFF, 0x3F},         {COP0_ENTRYLO0, 0xFFFFFFFF, 0x3FFFFFFF},
      {COP0_ENTRYLO1, 0xFFFFFFFF, 0x3FFFFFFF}, {COP0_PAGEMASK, 0xFFFFFFFF, 0x1FFE000},
      {COP0_ENTRYHI, 0xFFFFFFFF, 0xFFFFE0FF}, {COP0_STATUS, 0xFFFFFFFF, 0xFF57FFFF},
      {COP0_EPC, 0xFFFFFFFF, 0xFFFFFFFF},     {COP0_COMPARE, 0x12345678, 0x12345678},
  };
  for (const auto& c : cases) {
    R5900Context ctx = freshContext();
    cop0Write(&ctx, c.rd, c.value);
    EXPECT_EQ(*ctx.cop0Register(c.rd), c.stored) << c.rd;
    EXPECT_EQ(cop0Read(&ctx, c.rd), static_cast<u64>(static_cast<s64>(static_cast<s32>(c.stored)))) << c.rd;
  }
  R5900Context ctx = freshContext();
  ctx.cop0Random = 3;
  // 0x47 & 0x3F = 7, and Random jumps from 3 to its reset value as a side effect.
  cop0Write(&ctx, COP0_WIRED, 0x47);
  EXPECT_EQ(ctx.cop0Wired, 7u);
  EXPECT_EQ(ctx.cop0Random, 47u);
  EXPECT_EQ(cop0Read(&ctx, 7), 0u);  // reserved reads 0
  cop0Write(&ctx, 7, 5);             // and ignores writes
}

TEST(Cop0Moves, EiDiAndEret) {
  R5900Context ctx = freshContext();
  cop0DisableInterrupts(&ctx);
  EXPECT_EQ(ctx.cop0Status, 0x1u);
  cop0EnableInterrupts(&ctx);
  EXPECT_EQ(ctx.cop0Status, 0x10001u);

  // Both levels are pending, so two returns are needed: the first clears bit 2, giving 0x10003,
  // and the second clears bit 1, giving 0x10001.
  ctx.cop0Status = 0x10007;  // ERL and EXL
  ctx.cop0Epc = 0x2000;
  ctx.cop0ErrorEpc = 0x3000;
  cop0ReturnFromException(&ctx);
  EXPECT_EQ(ctx.pc, 0x3000u);
  EXPECT_EQ(ctx.cop0Status, 0x10003u);  // EXL left as it was
  cop0ReturnFromException(&ctx);
  EXPECT_EQ(ctx.pc, 0x2000u);
  EXPECT_EQ(ctx.cop0Status, 0x10001u);
}

// A global, because the stub takes its target as a template argument and a plain function can't
// capture a local.
u32 seenPc;
void hostBody(u8*, R5900Context* c, PS2Runtime*) {
  seenPc = c->pc;
  c->gpr[GPR_V0].sd[0] = -1;
}

TEST(SharedFunctions, TinyFunctionsAndStub) {
  R5900Context ctx = freshContext();
  // Distinct values in both halves of registers 1 to 31 make a stray write visible in the
  // comparison below.
  for (u32 i = 1; i < 32; ++i) ctx.gpr[i].d[0] = ctx.gpr[i].d[1] = 0x1111111100000000ull * i + i;
  // The set upper half shows that pc takes just the low word of ra.
  ctx.gpr[GPR_RA].d[0] = 0xFFFFFFFF80123458ull;
  const R5900Context before = ctx;
  guestEmptyFunction(nullptr, &ctx, nullptr);
  EXPECT_EQ(ctx.pc, 0x80123458u);
  // With pc put back, the whole record must match, so nothing else was touched.
  ctx.pc = before.pc;
  EXPECT_EQ(std::memcmp(&ctx, &before, sizeof(ctx)), 0);

  guestReturnZeroFunction(nullptr, &ctx, nullptr);
  EXPECT_EQ(ctx.gpr[GPR_V0].d[0], 0u);
  EXPECT_EQ(ctx.gpr[GPR_V0].d[1], before.gpr[GPR_V0].d[1]);
  EXPECT_EQ(ctx.pc, 0x80123458u);

  // A different pc first, so the value seen by the body must come from the stub.
  ctx.pc = 0x100;
  hleWrapperStub<&hostBody>(nullptr, &ctx, nullptr);
  EXPECT_EQ(seenPc, 0x80123458u);  // pc holds the return address before the body runs
  EXPECT_EQ(ctx.gpr[GPR_V0].sd[0], -1);
}

TEST(RdramWrap, AccessesWrapByteByByteAtTheEnd) {
  // Exactly 32 MiB, so the byte after offset 0x1FFFFFF is offset 0.
  std::vector<u8> ram(0x2000000, 0);
  writeRdram32Wrapped(ram.data(), 0x1FFFFFE, 0x44332211);
  EXPECT_EQ(ram[0x1FFFFFE], 0x11);
  EXPECT_EQ(ram[0x1FFFFFF], 0x22);
  EXPECT_EQ(ram[0], 0x33);
  EXPECT_EQ(ram[1], 0x44);
  // 0x22 from the last byte is the low half and 0x33 from offset 0 the high half.
  EXPECT_EQ(readRdram16Wrapped(ram.data(), 0x1FFFFFF), 0x3322);
  // Four bytes fit before the end and four wrap, leaving the top byte 0x88 at offset 3.
  writeRdram64Wrapped(ram.data(), 0x1FFFFFC, 0x8877665544332211ull);
  EXPECT_EQ(readRdram64Wrapped(ram.data(), 0x1FFFFFC), 0x8877665544332211ull);
  EXPECT_EQ(ram[3], 0x88);
  // Byte n of the value is n. From 0x1FFFFF1 fifteen bytes fit, so only 0x0F wraps.
  u128 q = (static_cast<u128>(0x0F0E0D0C0B0A0908ull) << 64) | 0x0706050403020100ull;
  writeRdram128Wrapped(ram.data(), 0x1FFFFF1, q);
  EXPECT_EQ(ram[0], 0x0F);  // last byte lands at offset 0
  EXPECT_TRUE(readRdram128Wrapped(ram.data(), 0x1FFFFF1) == q);
  writeRdram16Wrapped(ram.data(), 0x1FFFFFF, 0xBEEF);
  EXPECT_EQ(ram[0x1FFFFFF], 0xEF);
  EXPECT_EQ(ram[0], 0xBE);
}

}  // namespace
