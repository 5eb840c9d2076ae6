// The one header generated code includes. Inline register, memory and
// cycle-charge helpers over the runtime's entry points, so the generator
// emits short calls instead of open-coding the contracts.
//
// Function shape: void fn(u8* rdram, R5900Context* ctx, PS2Runtime* runtime)
//   switch (ctx->pc) { case RESUME: goto label; ... default: break; }
// Branches:  JAL/JALR: ra = pc + 8, delay slot, ctx->pc = target,
//            if (!runtime->dispatchBranch(rdram, ctx, target, pc, pc + 8, BRANCH_JAL, "JAL")) return;
//            J/JR to a foreign label: dispatchBranch(..., 0, BRANCH_J, "J"); return;
//            back edge: ctx->pc = head; if (guestBackEdge(runtime)) return; goto head;
// Syscall:   ctx->pc = pc + 4; runtime->handleSyscall(rdram, ctx, code); ctx->pc = pc + 4;
#pragma once

#include <cstring>

#include "runtime/memory/r5900_context.h"
#include "runtime/ps2_runtime.h"
#include "translated/shared_functions.h"

// --- registers ----------------------------------------------------------------
inline u64 gprU64(const R5900Context* ctx, u32 n) { return ctx->gpr[n].d[0]; }
inline s64 gprS64(const R5900Context* ctx, u32 n) { return ctx->gpr[n].sd[0]; }
inline u32 gprU32(const R5900Context* ctx, u32 n) { return ctx->gpr[n].w[0]; }
// 32-bit result: sign-extended into the low 64 bits; bits 64..127 kept.
inline void setGprS32(R5900Context* ctx, u32 n, u32 value) {
  if (n != 0) ctx->gpr[n].sd[0] = static_cast<s32>(value);
}
// 64-bit result: low 64 bits; bits 64..127 kept.
inline void setGprU64(R5900Context* ctx, u32 n, u64 value) {
  if (n != 0) ctx->gpr[n].d[0] = value;
}
// 128-bit result (LQ, MMI).
inline void setGprU128(R5900Context* ctx, u32 n, u128 value) {
  if (n != 0) ctx->gpr[n].q = value;
}

// --- memory -------------------------------------------------------------------
// Fast path into RDRAM unless isSpecialAddress; accesses that would cross
// the end of RDRAM wrap byte by byte. pc must already hold the instruction.
template <typename T>
inline T guestLoadFast(const u8* rdram, u32 addr) {
  T value;
  std::memcpy(&value, rdram + (addr & PS2_RAM_MASK), sizeof(T));
  return value;
}
template <typename T>
inline void guestStoreFast(u8* rdram, u32 addr, const T& value) {
  std::memcpy(rdram + (addr & PS2_RAM_MASK), &value, sizeof(T));
}
inline bool crossesRdramEnd(u32 addr, u32 size) { return (addr & PS2_RAM_MASK) > PS2_RAM_SIZE - size; }

inline u8 guestLoad8(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr) {
  if (isSpecialAddress(addr)) return rt->guestRead8(rdram, ctx, addr);
  return rdram[addr & PS2_RAM_MASK];
}
inline u16 guestLoad16(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr) {
  if (isSpecialAddress(addr)) return rt->guestRead16(rdram, ctx, addr);
  if (crossesRdramEnd(addr, 2)) return readRdram16Wrapped(rdram, addr & PS2_RAM_MASK);
  return guestLoadFast<u16>(rdram, addr);
}
inline u32 guestLoad32(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr) {
  if (isSpecialAddress(addr)) return rt->guestRead32(rdram, ctx, addr);
  if (crossesRdramEnd(addr, 4)) return readGuestU32(rdram, addr & PS2_RAM_MASK);
  return guestLoadFast<u32>(rdram, addr);
}
inline u64 guestLoad64(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr) {
  if (isSpecialAddress(addr)) return rt->guestRead64(rdram, ctx, addr);
  if (crossesRdramEnd(addr, 8)) return readRdram64Wrapped(rdram, addr & PS2_RAM_MASK);
  return guestLoadFast<u64>(rdram, addr);
}
inline u128 guestLoad128(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr) {
  if (isSpecialAddress(addr)) return rt->guestRead128(rdram, ctx, addr);
  if (crossesRdramEnd(addr, 16)) return readRdram128Wrapped(rdram, addr & PS2_RAM_MASK);
  return guestLoadFast<u128>(rdram, addr);
}
inline void guestStore8(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u8 value) {
  if (isSpecialAddress(addr)) return rt->guestWrite8(rdram, ctx, addr, value);
  rdram[addr & PS2_RAM_MASK] = value;
}
inline void guestStore16(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u16 value) {
  if (isSpecialAddress(addr)) return rt->guestWrite16(rdram, ctx, addr, value);
  if (crossesRdramEnd(addr, 2)) return writeRdram16Wrapped(rdram, addr & PS2_RAM_MASK, value);
  guestStoreFast(rdram, addr, value);
}
inline void guestStore32(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 value) {
  if (isSpecialAddress(addr)) return rt->guestWrite32(rdram, ctx, addr, value);
  if (crossesRdramEnd(addr, 4)) return writeRdram32Wrapped(rdram, addr & PS2_RAM_MASK, value);
  guestStoreFast(rdram, addr, value);
}
inline void guestStore64(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u64 value) {
  if (isSpecialAddress(addr)) return rt->guestWrite64(rdram, ctx, addr, value);
  if (crossesRdramEnd(addr, 8)) return writeRdram64Wrapped(rdram, addr & PS2_RAM_MASK, value);
  guestStoreFast(rdram, addr, value);
}
inline void guestStore128(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, const u128& value) {
  if (isSpecialAddress(addr)) return rt->guestWrite128(rdram, ctx, addr, value);
  if (crossesRdramEnd(addr, 16)) return writeRdram128Wrapped(rdram, addr & PS2_RAM_MASK, value);
  guestStoreFast(rdram, addr, value);
}

// --- cycle charging -------------------------------------------------------------
// Back-edge charge, inline fast path: true when the function must return
// with ctx->pc at the loop head.
inline bool guestBackEdge(PS2Runtime* rt) {
  if (rt->budget().cycleBudget > BACK_EDGE_CYCLES && rt->budget().pollRequest == 0) {
    takeBudgetCycles(rt->budget(), BACK_EDGE_CYCLES);
    return false;
  }
  return rt->pollScheduler(BACK_EDGE_CYCLES);
}

// --- delay slots -----------------------------------------------------------------
inline void enterDelaySlot(R5900Context* ctx, u32 slotPc, u32 branchPc) {
  ctx->pc = slotPc;
  ctx->inDelaySlot = 1;
  ctx->delaySlotBranchPc = branchPc;
}
inline void leaveDelaySlot(R5900Context* ctx) { ctx->inDelaySlot = 0; }

// --- ERET -----------------------------------------------------------------------
// The caller stored the ERET's pc; returns from the translated function after.
inline void guestEret(R5900Context* ctx, PS2Runtime* rt) {
  cop0ReturnFromException(ctx);
  rt->afterEret(ctx);
}
