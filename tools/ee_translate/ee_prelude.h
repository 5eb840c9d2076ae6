// Generator-private helpers that generated code includes after
// translated/translation_helpers.h. Memory accesses keep the fast path free
// of context stores: pc (and, in a delay slot, the bracket) is written only
// on the slow path, just before the runtime is entered; nothing else can
// observe it in between.
#pragma once

#include "translated/translation_helpers.h"

namespace ee_prelude {

// branchPc != 0: the access sits in the delay slot of the branch at branchPc.
inline void enterRuntime(R5900Context* ctx, u32 pc, u32 branchPc) {
  if (branchPc != 0) enterDelaySlot(ctx, pc, branchPc);
  else ctx->pc = pc;
}
inline void leaveRuntime(R5900Context* ctx, u32 branchPc) {
  if (branchPc != 0) leaveDelaySlot(ctx);
}

[[gnu::cold, gnu::noinline]] u8 slowLoad8(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 pc, u32 br);
[[gnu::cold, gnu::noinline]] u16 slowLoad16(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 pc, u32 br);
[[gnu::cold, gnu::noinline]] u32 slowLoad32(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 pc, u32 br);
[[gnu::cold, gnu::noinline]] u64 slowLoad64(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 pc, u32 br);
[[gnu::cold, gnu::noinline]] u128 slowLoad128(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 pc, u32 br);
[[gnu::cold, gnu::noinline]] void slowStore8(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u8 v, u32 pc, u32 br);
[[gnu::cold, gnu::noinline]] void slowStore16(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u16 v, u32 pc, u32 br);
[[gnu::cold, gnu::noinline]] void slowStore32(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 v, u32 pc, u32 br);
[[gnu::cold, gnu::noinline]] void slowStore64(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u64 v, u32 pc, u32 br);
[[gnu::cold, gnu::noinline]] void slowStore128(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u128 v, u32 pc,
                                               u32 br);

// Below this every access of up to 16 bytes is plain RDRAM (no special
// range starts lower, nothing crosses the end): one compare decides.
constexpr u32 kPlainRdramLimit = PS2_RAM_SIZE - 16;

inline u8 load8(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 pc, u32 br) {
  if (__builtin_expect(addr < kPlainRdramLimit, 1)) return rdram[addr];
  if (__builtin_expect(isSpecialAddress(addr), 0)) return slowLoad8(rdram, ctx, rt, addr, pc, br);
  return rdram[addr & PS2_RAM_MASK];
}
inline u16 load16(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 pc, u32 br) {
  if (__builtin_expect(addr < kPlainRdramLimit, 1)) return guestLoadFast<u16>(rdram, addr);
  if (__builtin_expect(isSpecialAddress(addr) || crossesRdramEnd(addr, 2), 0)) return slowLoad16(rdram, ctx, rt, addr, pc, br);
  return guestLoadFast<u16>(rdram, addr);
}
inline u32 load32(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 pc, u32 br) {
  if (__builtin_expect(addr < kPlainRdramLimit, 1)) return guestLoadFast<u32>(rdram, addr);
  if (__builtin_expect(isSpecialAddress(addr) || crossesRdramEnd(addr, 4), 0)) return slowLoad32(rdram, ctx, rt, addr, pc, br);
  return guestLoadFast<u32>(rdram, addr);
}
inline u64 load64(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 pc, u32 br) {
  if (__builtin_expect(addr < kPlainRdramLimit, 1)) return guestLoadFast<u64>(rdram, addr);
  if (__builtin_expect(isSpecialAddress(addr) || crossesRdramEnd(addr, 8), 0)) return slowLoad64(rdram, ctx, rt, addr, pc, br);
  return guestLoadFast<u64>(rdram, addr);
}
inline u128 load128(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 pc, u32 br) {
  if (__builtin_expect(addr < kPlainRdramLimit, 1)) return guestLoadFast<u128>(rdram, addr);
  if (__builtin_expect(isSpecialAddress(addr) || crossesRdramEnd(addr, 16), 0)) return slowLoad128(rdram, ctx, rt, addr, pc, br);
  return guestLoadFast<u128>(rdram, addr);
}
inline void store8(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u8 v, u32 pc, u32 br) {
  if (__builtin_expect(addr < kPlainRdramLimit, 1)) {
    rdram[addr] = v;
    return;
  }
  if (__builtin_expect(isSpecialAddress(addr), 0)) return slowStore8(rdram, ctx, rt, addr, v, pc, br);
  rdram[addr & PS2_RAM_MASK] = v;
}
inline void store16(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u16 v, u32 pc, u32 br) {
  if (__builtin_expect(addr < kPlainRdramLimit, 1)) return guestStoreFast(rdram, addr, v);
  if (__builtin_expect(isSpecialAddress(addr) || crossesRdramEnd(addr, 2), 0)) return slowStore16(rdram, ctx, rt, addr, v, pc, br);
  guestStoreFast(rdram, addr, v);
}
inline void store32(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 v, u32 pc, u32 br) {
  if (__builtin_expect(addr < kPlainRdramLimit, 1)) return guestStoreFast(rdram, addr, v);
  if (__builtin_expect(isSpecialAddress(addr) || crossesRdramEnd(addr, 4), 0)) return slowStore32(rdram, ctx, rt, addr, v, pc, br);
  guestStoreFast(rdram, addr, v);
}
inline void store64(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u64 v, u32 pc, u32 br) {
  if (__builtin_expect(addr < kPlainRdramLimit, 1)) return guestStoreFast(rdram, addr, v);
  if (__builtin_expect(isSpecialAddress(addr) || crossesRdramEnd(addr, 8), 0)) return slowStore64(rdram, ctx, rt, addr, v, pc, br);
  guestStoreFast(rdram, addr, v);
}
inline void store128(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, const u128& v, u32 pc, u32 br) {
  if (__builtin_expect(addr < kPlainRdramLimit, 1)) return guestStoreFast(rdram, addr, v);
  if (__builtin_expect(isSpecialAddress(addr) || crossesRdramEnd(addr, 16), 0)) return slowStore128(rdram, ctx, rt, addr, v, pc, br);
  guestStoreFast(rdram, addr, v);
}

}  // namespace ee_prelude
