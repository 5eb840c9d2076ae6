// The cold call of a memory access's slow path. On x86-64 it goes through
// velquor_slow_path_thunk (slow_call_x86_64.S), which changes no register
// but the flags; the results come back in registers of the compiler's
// choice. The host compiler then keeps hot values in any register across
// the access instead of in callee-saved registers or stack slots for the
// whole function. Elsewhere it is a plain call.
//
// An exception of the slow path cannot unwind through the inline call (the
// call site is unknown to the unwinder's tables): the entry catches it and
// hands it back in the frame, and the call site rethrows the same object
// from C++.
#pragma once

#include <exception>

#include "runtime/guest_abi.h"
#include "runtime/memory/r5900_context.h"
#include "translated/vu0_macro.h"

namespace ee_prelude {

// Special addresses go to the runtime, accesses crossing the RDRAM end wrap
// byte by byte; both with pc and the bracket set. T is u8, u16, u32, u64 or
// u128 (instantiated in ee_prelude.cpp).
template <typename T>
[[gnu::cold, gnu::noinline]] T slowLoad(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 pc, u32 br);
template <typename T>
[[gnu::cold, gnu::noinline]] void slowStore(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, T v, u32 pc, u32 br);

#if defined(__x86_64__)

// What the call site pushes, lowest address first. value[] is the loaded
// value out of a load, the stored value into a store; failure is the
// carried exception (0: none). Narrower values sit in the low word.
struct SlowFrame {
  u64 entry, rdram, ctx, rt, addr, pc, br;
  u64 value[2];
  u64 failure;
};
static_assert(sizeof(SlowFrame) == 80, "the thunk's unwind rule counts 80 bytes");

using SlowEntry = void (*)(SlowFrame*) noexcept;

// Never returns, but is not declared so: an exit after every access would
// keep the compiler from hoisting loop-invariant work out of the loops
// that hold one (nothing is anticipated across an exit), which costs more
// than what the call keeps live.
[[gnu::cold]] void rethrowSlowFailure(u64 failure);
u64 carrySlowFailure(std::exception_ptr failure) noexcept;

// Runs body(frame) with its failure carried in the frame.
template <void (*Body)(SlowFrame&)>
void guardedEntry(SlowFrame* f) noexcept {
  try {
    Body(*f);
    f->failure = 0;
  } catch (...) {
    f->failure = carrySlowFailure(std::current_exception());
  }
}

// Every operand is a register of the compiler's choice or an immediate,
// never memory: rsp moves before the operands are read. pc and the bracket
// are pushed sign-extended so that kernel-segment addresses stay
// immediates; the entry reads their low words.
inline u64 slowImmediate(u32 v) { return static_cast<u64>(static_cast<s64>(static_cast<s32>(v))); }
#define VQ_SLOW_PUSH_ARGS                                                                                        \
  "push %[br]\n\tpush %[pc]\n\tpush %[addr]\n\tpush %[rt]\n\tpush %[ctx]\n\tpush %[rdram]\n\tpush %[entry]\n\t" \
  "call velquor_slow_path_thunk@PLT\n\t"
#define VQ_SLOW_ARGS(entry)                                                                                       \
  [entry] "r"(entry), [rdram] "r"(rdram), [ctx] "r"(ctx), [rt] "r"(rt), [addr] "r"(static_cast<u64>(addr)),     \
      [pc] "re"(slowImmediate(pc)), [br] "re"(slowImmediate(br))

// The red zone (128) and the words after the arguments are skipped first:
// the calling function may be a leaf to the compiler.
template <typename T>
[[gnu::always_inline]] inline T slowLoadVia(SlowEntry entry, u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr,
                                            u32 pc, u32 br) {
  u64 lo, failure;
  if constexpr (sizeof(T) == 16) {
    u64 hi;
    asm volatile("lea -152(%%rsp), %%rsp\n\t" VQ_SLOW_PUSH_ARGS
                 "mov 56(%%rsp), %[lo]\n\tmov 64(%%rsp), %[hi]\n\tmov 72(%%rsp), %[failure]\n\tlea 208(%%rsp), %%rsp"
                 : [lo] "=r"(lo), [hi] "=r"(hi), [failure] "=r"(failure)
                 : VQ_SLOW_ARGS(entry)
                 : "memory", "cc");
    if (__builtin_expect(failure != 0, 0)) rethrowSlowFailure(failure);
    return (static_cast<u128>(hi) << 64) | lo;
  } else {
    asm volatile("lea -152(%%rsp), %%rsp\n\t" VQ_SLOW_PUSH_ARGS
                 "mov 56(%%rsp), %[lo]\n\tmov 72(%%rsp), %[failure]\n\tlea 208(%%rsp), %%rsp"
                 : [lo] "=r"(lo), [failure] "=r"(failure)
                 : VQ_SLOW_ARGS(entry)
                 : "memory", "cc");
    if (__builtin_expect(failure != 0, 0)) rethrowSlowFailure(failure);
    return static_cast<T>(lo);
  }
}

template <typename T>
[[gnu::always_inline]] inline void slowStoreVia(SlowEntry entry, u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr,
                                                T v, u32 pc, u32 br) {
  u64 failure;
  const u64 lo = static_cast<u64>(v);
  u64 hi = 0;
  if constexpr (sizeof(T) == 16) hi = static_cast<u64>(v >> 64);
  asm volatile("lea -136(%%rsp), %%rsp\n\tpush %[hi]\n\tpush %[lo]\n\t" VQ_SLOW_PUSH_ARGS
               "mov 72(%%rsp), %[failure]\n\tlea 208(%%rsp), %%rsp"
               : [failure] "=r"(failure)
               : VQ_SLOW_ARGS(entry), [lo] "r"(lo), [hi] "re"(hi)
               : "memory", "cc");
  if (__builtin_expect(failure != 0, 0)) rethrowSlowFailure(failure);
}
#undef VQ_SLOW_ARGS
#undef VQ_SLOW_PUSH_ARGS

// The VU0 lane rules' slow path through the same thunk: both operands in
// the frame's argument words, the result in its value words.
template <int Op>
void vu0LaneOpEntry(SlowFrame* f) noexcept;
struct Vu0LaneOpThunk {
  template <int Op>
  [[gnu::always_inline]] static __m128 run(__m128 a, __m128 b) {
    __m128 r;
    asm volatile("lea -208(%%rsp), %%rsp\n\tmov %[entry], 0(%%rsp)\n\tmovups %[a], 8(%%rsp)\n\t"
                 "movups %[b], 24(%%rsp)\n\tcall velquor_slow_path_thunk@PLT\n\tmovups 56(%%rsp), %[r]\n\t"
                 "lea 208(%%rsp), %%rsp"
                 : [r] "=x"(r)
                 : [entry] "r"(&vu0LaneOpEntry<Op>), [a] "x"(a), [b] "x"(b)
                 : "cc");
    return r;
  }
};

// slowLoad / slowStore behind the thunk (instantiated in ee_prelude.cpp).
template <typename T>
void slowLoadEntry(SlowFrame* f) noexcept;
template <typename T>
void slowStoreEntry(SlowFrame* f) noexcept;

template <typename T>
[[gnu::always_inline]] inline T slowLoadCall(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 pc, u32 br) {
  return slowLoadVia<T>(&slowLoadEntry<T>, rdram, ctx, rt, addr, pc, br);
}
template <typename T>
[[gnu::always_inline]] inline void slowStoreCall(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, T v, u32 pc,
                                                 u32 br) {
  slowStoreVia<T>(&slowStoreEntry<T>, rdram, ctx, rt, addr, v, pc, br);
}

#else

using Vu0LaneOpThunk = vu0::v::LaneOpCall;

template <typename T>
inline T slowLoadCall(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 pc, u32 br) {
  return slowLoad<T>(rdram, ctx, rt, addr, pc, br);
}
template <typename T>
inline void slowStoreCall(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, T v, u32 pc, u32 br) {
  slowStore<T>(rdram, ctx, rt, addr, v, pc, br);
}

#endif

}  // namespace ee_prelude
