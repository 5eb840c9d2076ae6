// The command layer's maps, the kernel calls routed to it, SIF DMA both
// ways and the extra block of sceSifSendCmd.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "iop/iop_core.h"
#include "sif/sif_copy.h"
#include "sif/sif_test_support.h"

namespace {

using namespace ps2_stubs;
using sif_test::SifRig;

// The rows run in order against one rig, so most expectations rest on the rows before them.
// Setting register 7 to 5 answers 0, the value it held before, setting it to 9 then answers 5, and
// a read gives 9. After sceSifExitCmd the maps and the command buffer read 0 again, while register
// 4 is back at its default 0x20000. Moving a row changes what later rows should see.
TEST(SifRegisters, DefaultsSetGetAndTheResetOfExitCmd) {
  SifRig s;
  struct Case {
    SifBody body;
    std::vector<u32> args;
    s32 v0;
  } cases[] = {
      {sceSifGetReg, {4}, 0x20000},       {sceSifGetReg, {0x80000002}, 0}, {sceSifSetReg, {7, 5}, 0},
      {sceSifSetReg, {7, 9}, 5},          {sceSifGetReg, {7}, 9},          {sceSifGetSreg, {7}, 0},
      {sceSifSetSreg, {7, 3}, 0},         {sceSifGetSreg, {7}, 3},         {sceSifSetCmdBuffer, {0x1000}, 0},
      {sceSifSetCmdBuffer, {0x2000}, 0x1000}, {sceSifGetDataTable, {}, 0x2000}, {sceSifSetSysCmdBuffer, {0x30}, 0},
      {sceSifExitCmd, {}, 0},             {sceSifGetReg, {4}, 0x20000},    {sceSifGetReg, {7}, 0},
      {sceSifGetSreg, {7}, 0},            {sceSifGetDataTable, {}, 0},     {sceSifSetIopAddr, {1, 0x80001234}, int(0x80001234)},
      {sceSifGetIopAddr, {0x1234}, 0x1234}, {sceSifDmaStat, {99}, -1},     {sceSifRebootIop, {}, 1},
      {stubReturnZero, {7}, 0},           {stubReturnOne, {7}, 1},
  };
  int i = 0;
  for (const Case& c : cases) {
    // Arguments fill consecutive registers from a0. A register that a row doesn't mention keeps
    // what an earlier row left there.
    u32 reg = GPR_A0;
    for (u32 a : c.args) s.ctx.gpr[reg++].d[0] = a;
    c.body(s.ram(), &s.ctx, &s.rt);
    EXPECT_EQ(static_cast<s32>(s.ctx.gpr[GPR_V0].w[0]), c.v0) << "case " << i;
    // The whole 64-bit half is compared as well, because a 32-bit result must be sign-extended:
    // 0x80001234 has to read as a negative 64-bit number.
    EXPECT_EQ(s.ctx.gpr[GPR_V0].sd[0], c.v0) << "sign-extended, case " << i;
    ++i;
  }
}

TEST(SifRegisters, TheCommandInterruptHandlerIsReportedByName) {
  SifRig s;
  try {
    // The call has to throw. A plain return reaches ADD_FAILURE, and the message must carry the
    // function's name so that a log shows which call was hit.
    s.call(sceSifCmdIntrHdlr, {});
    ADD_FAILURE() << "not reported";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("sceSifCmdIntrHdlr"), std::string::npos) << e.what();
  }
}

// Goes through handleSyscall instead of calling the bodies: 121 stores 0x77 in register 0x55 and
// answers the old 0, -122 reads it back, and 118 answers -1. The reset then drops register 0x55
// but restores the default of register 4.
TEST(SifRegisters, KernelCallsReachTheLayersThroughTheSyscallSwitch) {
  SifRig s;
  s.ctx.gpr[GPR_A0].d[0] = 0x55;
  s.ctx.gpr[GPR_A1].d[0] = 0x77;
  s.rt.handleSyscall(s.ram(), &s.ctx, 121);
  EXPECT_EQ(s.ctx.gpr[GPR_V0].d[0], 0u);
  s.rt.handleSyscall(s.ram(), &s.ctx, static_cast<u32>(-122));
  EXPECT_EQ(s.ctx.gpr[GPR_V0].d[0], 0x77u);
  s.rt.handleSyscall(s.ram(), &s.ctx, 118);
  EXPECT_EQ(s.ctx.gpr[GPR_V0].sd[0], -1);
  s.rt.sif()->resetForRun();
  EXPECT_EQ(s.call(sceSifGetReg, {0x55}), 0);
  EXPECT_EQ(s.call(sceSifGetReg, {4}), 0x20000);
}

// Transfer records: {EE source, IOP destination, size, attributes}.
void putRecord(SifRig& s, u32 at, u32 source, u32 destination, u32 size) {
  // Four words make a 16-byte record, so a list places its records 0x10 apart.
  s.put32(at, source);
  s.put32(at + 4, destination);
  s.put32(at + 8, size);
  s.put32(at + 12, 0);
}

TEST(SifDma, SetDmaWritesIopRamAndGetOtherDataReadsItBack) {
  SifRig s;
  // Since 7 is odd, the 256 values are all different, and a shifted copy can't pass the
  // comparison.
  for (u32 i = 0; i < 256; ++i) s.ram()[0x10000 + i] = static_cast<u8>(i * 7 + 1);
  // The source is the 0x80000000 view of RDRAM offset 0x10000, which is why the comparison below
  // reads from there. The second record has size 0 and is skipped.
  putRecord(s, 0x8000, 0x80010000, 0x00040000, 200);
  putRecord(s, 0x8010, 0x10080, 0xA0050000, 0);
  EXPECT_EQ(s.call(sceSifSetDma, {0x8000, 2}), 1);
  u8 iop[200];
  ASSERT_TRUE(s.rt.iopCore().readIopMemory(0x40000, iop, sizeof iop));
  EXPECT_EQ(std::memcmp(iop, s.ram() + 0x10000, 200), 0);
  EXPECT_EQ(s.call(sceSifSetDma, {0x8010, 1}), 2) << "a zero-size record still takes a fresh id";
  EXPECT_EQ(s.call(sceSifGetOtherData, {0x9000, 0x80040000, 0x20000, 200}), 0);
  EXPECT_EQ(std::memcmp(s.ram() + 0x20000, s.ram() + 0x10000, 200), 0);
  // On success the call writes IOP source, EE destination and size into the record, starting 16
  // bytes in.
  EXPECT_EQ(s.get32(0x9010), 0x80040000u);
  EXPECT_EQ(s.get32(0x9014), 0x20000u);
  EXPECT_EQ(s.get32(0x9018), 200u);
}

TEST(SifDma, RefusedTransfersCopyNothingAndTakeNoId) {
  SifRig s;
  // A marker at offset 0 shows whether an address that doesn't map was folded onto the start of
  // RDRAM.
  s.ram()[0] = 0xEE;
  // Each row breaks one rule: two sources that don't map, a source running past RDRAM's end
  // (0x01FFFFF0 + 32 is above 0x02000000), an IOP range running past 2 MiB (0x001FFFF0 + 32), an
  // IOP address out of range, and a size one byte over the limit.
  struct Case {
    u32 source, destination, size;
  } bad[] = {
      {0x40000000, 0x1000, 16}, {0xC0000000, 0x1000, 16}, {0x01FFFFF0, 0x1000, 32},
      {0x10000, 0x001FFFF0, 32}, {0x10000, 0x40001000, 16}, {0x10000, 0x1000, 0x2000001},
  };
  for (const Case& c : bad) {
    putRecord(s, 0x8000, 0x10000, 0x3000, 16);  // a good first record
    putRecord(s, 0x8010, c.source, c.destination, c.size);
    EXPECT_EQ(s.call(sceSifSetDma, {0x8000, 2}), 0) << std::hex << c.source << " " << c.destination;
    // The same numbers are used the other way round: the IOP address becomes the source and the EE
    // address the destination.
    EXPECT_EQ(s.call(sceSifGetOtherData, {0x9000, c.destination, c.source, c.size}), -1) << std::hex << c.source;
  }
  u8 iop[16] = {1};
  ASSERT_TRUE(s.rt.iopCore().readIopMemory(0x3000, iop, 16));
  EXPECT_EQ(iop[0], 0) << "validation precedes every copy";
  EXPECT_EQ(s.ram()[0], 0xEE) << "nothing lands at RDRAM offset 0";
  // A list holds 1 to 32 records, so 0 and 33 lie just outside on either side.
  for (u32 count : {0u, 33u}) EXPECT_EQ(s.call(sceSifSetDma, {0x8000, count}), 0);
  EXPECT_EQ(s.call(sceSifSetDma, {0, 1}), 0);
  putRecord(s, 0x8000, 0x10000, 0x3000, 0);
  EXPECT_EQ(s.call(sceSifSetDma, {0x8000, 1}), 1) << "no id was used by the refusals";
  // Size 0 answers 0 at once, before any range is looked at.
  EXPECT_EQ(s.call(sceSifGetOtherData, {0x9000, 0x3000, 0x10000, 0}), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(s.call(sceSifGetOtherData, {0x9000, 0x3000, 0x10000, 0x2000001}), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "sceSifGetOtherData rejected oversized transfer size=0x2000001\n");
}

TEST(SifDma, TransferIdsSkipZero) {
  SifRig s;
  // Starts the counter at its last value. That id is handed out, the increment wraps to 0, and the
  // next call replaces 0 with 1, so the ids run 0xFFFFFFFF, 1, 2.
  s.command().dmaNextId = 0xFFFFFFFF;
  putRecord(s, 0x8000, 0x10000, 0x3000, 0);
  EXPECT_EQ(static_cast<u32>(s.call(sceSifSetDma, {0x8000, 1})), 0xFFFFFFFFu);
  EXPECT_EQ(s.call(sceSifSetDma, {0x8000, 1}), 1);
  EXPECT_EQ(s.call(sceSifSetDma, {0x8000, 1}), 2);
}

TEST(SifSendCmd, TheExtraBlockGoesToIopRamNeverToEeMemoryAtTheIopAddress) {
  SifRig s;
  for (u32 i = 0; i < 64; ++i) s.ram()[0x10000 + i] = static_cast<u8>(0xA0 + i);
  // The extra block's IOP address and size are read from the stack at sp+16 and sp+20, while its
  // EE source is the fourth register argument.
  const u32 sp = s.ctx.gprLow32(GPR_SP);
  s.put32(sp + 16, 0x6000);
  s.put32(sp + 20, 64);
  EXPECT_EQ(s.call(sceSifSendCmd, {1, 0x20000, 16, 0x10000}), 1);
  u8 iop[64];
  ASSERT_TRUE(s.rt.iopCore().readIopMemory(0x6000, iop, 64));
  EXPECT_EQ(std::memcmp(iop, s.ram() + 0x10000, 64), 0);
  EXPECT_EQ(s.ram()[0x6000], 0) << "EE memory at the IOP address stays";
}

TEST(SifCopies, ClampStopAndForwardOverlap) {
  SifRig s;
  for (u32 i = 0; i < 8; ++i) s.ram()[0x100 + i] = static_cast<u8>(i + 1);
  // The destination lies 2 bytes ahead of the source, so the loop reads bytes it has just written
  // and the pair 1, 2 spreads over all 8 bytes.
  EXPECT_EQ(clampRpcCopy(s.ram(), 0x102, 0x100, 6), 6u);
  const u8 repeated[8] = {1, 2, 1, 2, 1, 2, 1, 2};
  EXPECT_EQ(std::memcmp(s.ram() + 0x100, repeated, 8), 0) << "a forward byte loop repeats an overlap ahead";
  // Only 4 bytes remain between 0x01FFFFFC and 0x02000000.
  EXPECT_EQ(clampRpcCopy(s.ram(), 0x01FFFFFC, 0x100, 8), 4u) << "stops at RDRAM's end";
  EXPECT_EQ(clampRpcCopy(s.ram(), 0x200, 0x3FFFFFFE, 8), 2u) << "the uncached mirror ends with RDRAM";
  EXPECT_EQ(clampRpcZeroFill(s.ram(), 0x100, 4), 4u);
  EXPECT_EQ(s.ram()[0x103], 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(clampRpcCopy(s.ram(), 0x1000000, 0x800000, 0x200000), 0x100000u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "[SifCallRpc] clamping copy size from 2097152 to 1048576 bytes (dst=0x1000000 src=0x800000)\n"),
            std::string::npos);
  testing::internal::CaptureStderr();
  // The copy above used the first of the 8 lines, so ten more clamps print 7. The count holds only
  // if nothing earlier in the process has clamped a copy.
  for (int i = 0; i < 10; ++i) clampSifCopySize(0x200000, 0x1000000, 0x800000);
  const std::string more = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(more.begin(), more.end(), '\n'), 7) << "8 clamp lines per process";
  // The scratchpad is 16 KiB from 0x70000000, so 16 bytes from 0x70003FF0 end exactly at its edge
  // and a 17th doesn't map.
  EXPECT_TRUE(validateGuestRange(s.ram(), 0x70003FF0, 16));
  EXPECT_FALSE(validateGuestRange(s.ram(), 0x70003FF0, 17));
  // The last byte would be 0x10000000F, beyond 32 bits; the range is refused, not wrapped to low
  // addresses.
  EXPECT_FALSE(validateGuestRange(s.ram(), 0xFFFFFFF0, 0x20));
  EXPECT_FALSE(validateGuestRange(nullptr, 0x1000, 1));
  // A range of length 0 is accepted without looking at its address.
  EXPECT_TRUE(validateGuestRange(s.ram(), 0x40000000, 0));
}

}  // namespace
