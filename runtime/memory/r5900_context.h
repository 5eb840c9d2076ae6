// The EE register file as translated code, the runtime, the kernel's thread
// switch and save states see it: one plain record with fixed byte offsets,
// copied whole. Every offset below is part of the contract with generated
// code and with saved states; the static_asserts keep it from drifting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/int_types.h"

class PS2Runtime;
struct R5900Context;

// Every translated function, HLE stub, host replacement and table entry has
// this shape. The outcome of a call is read from ctx->pc, never from a result.
using GuestFunction = void (*)(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

// One 128-bit register, 16 little-endian bytes, lane 0 least significant.
union alignas(16) GuestReg128 {
  u128 q;
  u64 d[2];
  s64 sd[2];
  u32 w[4];
  s32 sw[4];
  u16 h[8];
  u8 b[16];
  float f[4];
};
static_assert(sizeof(GuestReg128) == 16);

// COP0 register numbers that have a slot in the context.
enum Cop0Register : u32 {
  COP0_INDEX = 0,
  COP0_RANDOM = 1,
  COP0_ENTRYLO0 = 2,
  COP0_ENTRYLO1 = 3,
  COP0_CONTEXT = 4,
  COP0_PAGEMASK = 5,
  COP0_WIRED = 6,
  COP0_BADVADDR = 8,
  COP0_COUNT = 9,
  COP0_ENTRYHI = 10,
  COP0_COMPARE = 11,
  COP0_STATUS = 12,
  COP0_CAUSE = 13,
  COP0_EPC = 14,
  COP0_PRID = 15,
  COP0_CONFIG = 16,
  COP0_BADPADDR = 23,
  COP0_DEBUG = 24,
  COP0_PERF = 25,
  COP0_TAGLO = 28,
  COP0_TAGHI = 29,
  COP0_ERROREPC = 30,
};

constexpr u32 STATUS_IE = 0x1;
constexpr u32 STATUS_EXL = 0x2;
constexpr u32 STATUS_ERL = 0x4;
constexpr u32 STATUS_EIE = 0x10000;
constexpr u32 STATUS_BEV = 0x400000;
constexpr u32 CAUSE_BD = 0x80000000;
constexpr u32 FCR31_CONDITION = 0x800000;
constexpr u32 TLB_RANDOM_RESET = 47;

// Exception codes raised from translated code (Cause.ExcCode).
enum GuestExceptionCode : u32 {
  EXC_TLB_REFILL_LOAD = 2,
  EXC_ADDRESS_LOAD = 4,
  EXC_ADDRESS_STORE = 5,
  EXC_BREAKPOINT = 9,
  EXC_RESERVED_INSTRUCTION = 10,
  EXC_OVERFLOW = 12,
  EXC_TRAP = 13,
};

// General register numbers.
enum GprIndex : u32 {
  GPR_ZERO = 0, GPR_AT = 1, GPR_V0 = 2, GPR_V1 = 3,
  GPR_A0 = 4, GPR_A1 = 5, GPR_A2 = 6, GPR_A3 = 7,
  GPR_T0 = 8, GPR_T1 = 9, GPR_T2 = 10, GPR_T3 = 11,
  GPR_S0 = 16, GPR_S1 = 17, GPR_GP = 28, GPR_SP = 29, GPR_FP = 30, GPR_RA = 31,
};

struct R5900Context {
  GuestReg128 gpr[32];      // 0x000; r0 is never written
  u32 pc;                   // 0x200
  u8 spare204[12];
  u64 hi;                   // 0x210
  u64 lo;                   // 0x218
  u64 hi1;                  // 0x220
  u64 lo1;                  // 0x228
  u32 sa;                   // 0x230
  u8 spare234[12];
  GuestReg128 vf[32];       // 0x240; lanes x, y, z, w
  u16 vi[16];               // 0x440; VI0 is 0
  float vuQ;                // 0x460
  float vuP;                // 0x464
  float vuI;                // 0x468
  u8 spare46c[4];
  u32 vuR[4];               // 0x470; held broadcast in all four words
  GuestReg128 vuAcc;        // 0x480
  u16 vuStatusFlag;         // 0x490
  u8 spare492[2];
  u32 vuMacFlag;            // 0x494
  u32 vuClipFlag;           // 0x498; 24 bits
  u32 vuClipFlagCopy;       // 0x49C; written after a microprogram run
  u32 vuCmsar0;             // 0x4A0
  u8 spare4a4[12];
  u32 vpuStat;              // 0x4B0
  u32 vpuStatAux;           // 0x4B4; cleared together with vpuStat
  u8 spare4b8[8];
  u32 vuTpc;                // 0x4C0
  u8 spare4c4[4];
  u32 vuFbrst;              // 0x4C8
  u8 spare4cc[12];
  u32 vuItop;               // 0x4D8
  u8 spare4dc[12];
  u32 vuCallAddress;        // 0x4E8
  u8 spare4ec[16];
  // COP0 block, 0x4FC: the 22 non-reserved registers in number order.
  u32 cop0Index;            // 0x4FC  (0)
  u32 cop0Random;           // 0x500  (1)
  u32 cop0EntryLo0;         // 0x504  (2)
  u32 cop0EntryLo1;         // 0x508  (3)
  u32 cop0Context;          // 0x50C  (4)
  u32 cop0PageMask;         // 0x510  (5)
  u32 cop0Wired;            // 0x514  (6)
  u32 cop0BadVAddr;         // 0x518  (8)
  u32 cop0Count;            // 0x51C  (9)
  u32 cop0EntryHi;          // 0x520  (10)
  u32 cop0Compare;          // 0x524  (11)
  u32 cop0Status;           // 0x528  (12)
  u32 cop0Cause;            // 0x52C  (13)
  u32 cop0Epc;              // 0x530  (14)
  u32 cop0PrId;             // 0x534  (15)
  u32 cop0Config;           // 0x538  (16)
  u32 cop0BadPAddr;         // 0x53C  (23)
  u32 cop0Debug;            // 0x540  (24)
  u32 cop0Perf;             // 0x544  (25)
  u32 cop0TagLo;            // 0x548  (28)
  u32 cop0TagHi;            // 0x54C  (29)
  u32 cop0ErrorEpc;         // 0x550  (30)
  // 64-bit word cleared by ERET; at 0x554 it is not 8-aligned, so it is kept
  // as two words to hold the offset.
  u32 eretScratch[2];       // 0x554
  u8 inDelaySlot;           // 0x55C
  u8 spare55d[3];
  u32 delaySlotBranchPc;    // 0x560
  u32 cop0Pcr[2];           // 0x564; performance counters PCR0, PCR1 (MFPC/MTPC)
  u8 spare56c[120];
  float fpr[32];            // 0x5E4; f12 at 0x614
  float fpuAcc;             // 0x664
  u32 fcr31;                // 0x668; bit 23 is the condition bit
  u8 spare66c[4];

  // All bytes zero, then Q = 1.0, Random = 47, Status = EIE | IE,
  // PRId = 0x2E20. The boot context adds its own values on top.
  void reset();

  // Enters a guest exception: Cause.ExcCode and BD, EPC, Status.EXL and the
  // vector in pc. Control is not diverted; translated code goes on and its
  // next pc store replaces the vector.
  void raiseException(u32 code, bool tlbRefill);

  // Slot of a COP0 register by number; null for the reserved numbers.
  u32* cop0Register(u32 number);
  const u32* cop0Register(u32 number) const { return const_cast<R5900Context*>(this)->cop0Register(number); }

  u32 gprLow32(u32 index) const { return index == 0 || index > 31 ? 0 : gpr[index].w[0]; }
};

static_assert(std::is_standard_layout_v<R5900Context>);
static_assert(std::is_trivially_copyable_v<R5900Context>);
static_assert(std::is_trivially_default_constructible_v<R5900Context>);
static_assert(sizeof(R5900Context) == 1648);
static_assert(offsetof(R5900Context, gpr) == 0x000);
static_assert(offsetof(R5900Context, gpr[GPR_A0]) == 0x040);
static_assert(offsetof(R5900Context, gpr[GPR_A1]) == 0x050);
static_assert(offsetof(R5900Context, gpr[GPR_A2]) == 0x060);
static_assert(offsetof(R5900Context, gpr[GPR_A3]) == 0x070);
static_assert(offsetof(R5900Context, gpr[GPR_T0]) == 0x080);
static_assert(offsetof(R5900Context, gpr[GPR_T3]) == 0x0B0);
static_assert(offsetof(R5900Context, gpr[GPR_S0]) == 0x100);
static_assert(offsetof(R5900Context, gpr[GPR_GP]) == 0x1C0);
static_assert(offsetof(R5900Context, gpr[GPR_SP]) == 0x1D0);
static_assert(offsetof(R5900Context, gpr[GPR_FP]) == 0x1E0);
static_assert(offsetof(R5900Context, gpr[GPR_RA]) == 0x1F0);
static_assert(offsetof(R5900Context, pc) == 0x200);
static_assert(offsetof(R5900Context, hi) == 0x210);
static_assert(offsetof(R5900Context, lo) == 0x218);
static_assert(offsetof(R5900Context, hi1) == 0x220);
static_assert(offsetof(R5900Context, lo1) == 0x228);
static_assert(offsetof(R5900Context, sa) == 0x230);
static_assert(offsetof(R5900Context, vf) == 0x240);
static_assert(offsetof(R5900Context, vi) == 0x440);
static_assert(offsetof(R5900Context, vuQ) == 0x460);
static_assert(offsetof(R5900Context, vuP) == 0x464);
static_assert(offsetof(R5900Context, vuI) == 0x468);
static_assert(offsetof(R5900Context, vuR) == 0x470);
static_assert(offsetof(R5900Context, vuAcc) == 0x480);
static_assert(offsetof(R5900Context, vuStatusFlag) == 0x490);
static_assert(offsetof(R5900Context, vuMacFlag) == 0x494);
static_assert(offsetof(R5900Context, vuClipFlag) == 0x498);
static_assert(offsetof(R5900Context, vuClipFlagCopy) == 0x49C);
static_assert(offsetof(R5900Context, vuCmsar0) == 0x4A0);
static_assert(offsetof(R5900Context, vpuStat) == 0x4B0);
static_assert(offsetof(R5900Context, vpuStatAux) == 0x4B4);
static_assert(offsetof(R5900Context, vuTpc) == 0x4C0);
static_assert(offsetof(R5900Context, vuFbrst) == 0x4C8);
static_assert(offsetof(R5900Context, vuItop) == 0x4D8);
static_assert(offsetof(R5900Context, vuCallAddress) == 0x4E8);
static_assert(offsetof(R5900Context, cop0Index) == 0x4FC);
static_assert(offsetof(R5900Context, cop0Random) == 0x500);
static_assert(offsetof(R5900Context, cop0EntryLo0) == 0x504);
static_assert(offsetof(R5900Context, cop0EntryLo1) == 0x508);
static_assert(offsetof(R5900Context, cop0Context) == 0x50C);
static_assert(offsetof(R5900Context, cop0PageMask) == 0x510);
static_assert(offsetof(R5900Context, cop0Wired) == 0x514);
static_assert(offsetof(R5900Context, cop0BadVAddr) == 0x518);
static_assert(offsetof(R5900Context, cop0Count) == 0x51C);
static_assert(offsetof(R5900Context, cop0EntryHi) == 0x520);
static_assert(offsetof(R5900Context, cop0Compare) == 0x524);
static_assert(offsetof(R5900Context, cop0Status) == 0x528);
static_assert(offsetof(R5900Context, cop0Cause) == 0x52C);
static_assert(offsetof(R5900Context, cop0Epc) == 0x530);
static_assert(offsetof(R5900Context, cop0PrId) == 0x534);
static_assert(offsetof(R5900Context, cop0Config) == 0x538);
static_assert(offsetof(R5900Context, cop0BadPAddr) == 0x53C);
static_assert(offsetof(R5900Context, cop0Debug) == 0x540);
static_assert(offsetof(R5900Context, cop0Perf) == 0x544);
static_assert(offsetof(R5900Context, cop0TagLo) == 0x548);
static_assert(offsetof(R5900Context, cop0TagHi) == 0x54C);
static_assert(offsetof(R5900Context, cop0ErrorEpc) == 0x550);
static_assert(offsetof(R5900Context, eretScratch) == 0x554);
static_assert(offsetof(R5900Context, inDelaySlot) == 0x55C);
static_assert(offsetof(R5900Context, delaySlotBranchPc) == 0x560);
static_assert(offsetof(R5900Context, fpr) == 0x5E4);
static_assert(offsetof(R5900Context, fpr[12]) == 0x614);
static_assert(offsetof(R5900Context, fpuAcc) == 0x664);
static_assert(offsetof(R5900Context, fcr31) == 0x668);
