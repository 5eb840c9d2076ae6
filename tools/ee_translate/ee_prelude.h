// Generator-private helpers that generated code includes after
// translated/translation_helpers.h. Memory accesses keep the fast path free
// of context stores: pc (and, in a delay slot, the bracket) is written only
// on the slow path, just before the runtime is entered; nothing else can
// observe it in between.
#pragma once

#include "translated/fpu_semantics.h"
#include "translated/mmi_semantics.h"
#include "translated/translation_helpers.h"
#include "translated/vu0_macro.h"

namespace ee_prelude {

// branchPc != 0: the access sits in the delay slot of the branch at branchPc.
inline void enterRuntime(R5900Context* ctx, u32 pc, u32 branchPc) {
  if (branchPc != 0) enterDelaySlot(ctx, pc, branchPc);
  else ctx->pc = pc;
}

// Special addresses go to the runtime, accesses crossing the RDRAM end wrap
// byte by byte; both with pc and the bracket set. T is u8, u16, u32, u64 or
// u128 (instantiated in ee_prelude.cpp).
template <typename T>
[[gnu::cold, gnu::noinline]] T slowLoad(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 pc, u32 br);
template <typename T>
[[gnu::cold, gnu::noinline]] void slowStore(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, T v, u32 pc, u32 br);

// Below this every access of up to 16 bytes is plain RDRAM (no special
// range starts lower, nothing crosses the end): one compare decides.
constexpr u32 kPlainRdramLimit = PS2_RAM_SIZE - 16;

template <typename T>
inline bool needsSlowPath(u32 addr) {
  return isSpecialAddress(addr) || (sizeof(T) > 1 && crossesRdramEnd(addr, sizeof(T)));
}

template <typename T>
inline T load(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 pc, u32 br) {
  if (__builtin_expect(addr < kPlainRdramLimit, 1)) return guestLoadFast<T>(rdram, addr);
  if (__builtin_expect(needsSlowPath<T>(addr), 0)) return slowLoad<T>(rdram, ctx, rt, addr, pc, br);
  return guestLoadFast<T>(rdram, addr);
}

template <typename T>
inline void store(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, T v, u32 pc, u32 br) {
  if (__builtin_expect(addr >= kPlainRdramLimit && needsSlowPath<T>(addr), 0))
    return slowStore<T>(rdram, ctx, rt, addr, v, pc, br);
  guestStoreFast(rdram, addr, v);
}

}  // namespace ee_prelude
