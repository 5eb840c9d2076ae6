// A JAL whose target the generator resolved to a function of the same
// module, run as PS2Runtime::dispatchBranch would run it but without the
// out-of-line call, the trace setup and the indirect call.
//
// The inline path is taken only while every observable step is the one
// dispatchBranch takes on its fast path:
//   - the dispatch cache holds exactly `callee` for target at the current
//     table generation (an override, an overlay hook or a new main module
//     changes the generation, so the table cannot name another function);
//   - no dispatch trace hook is set;
//   - the budget covers the charge without asking the kernel.
// Anything else (a cold cache too) goes through dispatchBranch itself, which
// also refills the cache for the next call.
#pragma once

#include "runtime/ps2_runtime.h"

// How often guest code was told to give the host back (EeCycleBudget).
[[gnu::always_inline]] inline u32 guestYieldCount(const PS2Runtime* rt) { return rt->budget().guestYields; }

// What dispatchBranch concludes once a called function came back: false on
// a stop or pc 0; a callee that left pc at its entry without anything below
// it yielding has returned.
[[gnu::always_inline]] inline bool finishGuestCall(PS2Runtime* rt, R5900Context* ctx, u32 entry, u32 returnPc,
                                                   u32 yieldsBefore) {
  if (rt->isStopRequested() || ctx->pc == 0) return false;
  if (ctx->pc == entry && guestYieldCount(rt) == yieldsBefore) ctx->pc = returnPc;
  return ctx->pc == returnPc;
}

// The table still names callee at target and nothing traces dispatch: the
// budget alone decides whether the call may skip dispatchBranch.
[[gnu::always_inline]] inline bool knownCallCurrent(const PS2Runtime* rt, GuestFunction callee, u32 target) {
  const DispatchCacheEntry& entry = rt->dispatch().cache[(target >> 2) & (DISPATCH_CACHE_ENTRIES - 1)];
  return entry.fn == callee && entry.pc == target && entry.generation == static_cast<u32>(tableGeneration()) &&
         rt->dispatch().trace == nullptr;
}

// The checks and the charge of a known call that skips dispatchBranch, in
// this order; false leaves the budget and the call trace as they were.
[[gnu::always_inline]] inline bool admitKnownCall(PS2Runtime* rt, GuestFunction callee, u32 target) {
  EeCycleBudget& budget = rt->budget();
  if (!knownCallCurrent(rt, callee, target) || budget.cycleBudget <= DISPATCH_CYCLES ||
      __atomic_load_n(&budget.pollRequest, __ATOMIC_RELAXED) != 0)
    return false;
  takeBudgetCycles(budget, DISPATCH_CYCLES);
  pushCallTrace(target);
  return true;
}

// ctx->pc is target on entry (the caller stored it, as for dispatchBranch).
[[gnu::always_inline]] inline bool callKnownFunction(PS2Runtime* rt, u8* rdram, R5900Context* ctx,
                                                     GuestFunction callee, u32 target, u32 branchPc, u32 returnPc) {
  if (__builtin_expect(!admitKnownCall(rt, callee, target), 0))
    return rt->dispatchBranch(rdram, ctx, target, branchPc, returnPc, BRANCH_JAL, "JAL");
  const u32 yieldsBefore = guestYieldCount(rt);
  callee(rdram, ctx, rt);
  return finishGuestCall(rt, ctx, target, returnPc, yieldsBefore);
}
