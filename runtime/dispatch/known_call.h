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

// What dispatchBranch concludes once a called function came back: false on
// a stop or pc 0; a callee that left pc at its entry without anything below
// it yielding has returned.
[[gnu::always_inline]] inline bool finishGuestCall(PS2Runtime* rt, R5900Context* ctx, u32 entry, u32 returnPc,
                                                   u32 yieldsBefore) {
  if (rt->isStopRequested() || ctx->pc == 0) return false;
  if (ctx->pc == entry && rt->budget().guestYields == yieldsBefore) ctx->pc = returnPc;
  return ctx->pc == returnPc;
}

// ctx->pc is target on entry (the caller stored it, as for dispatchBranch).
[[gnu::always_inline]] inline bool callKnownFunction(PS2Runtime* rt, u8* rdram, R5900Context* ctx,
                                                     GuestFunction callee, u32 target, u32 branchPc, u32 returnPc) {
  const DispatchCacheEntry& entry = rt->dispatch().cache[(target >> 2) & (DISPATCH_CACHE_ENTRIES - 1)];
  EeCycleBudget& budget = rt->budget();
  const bool inline_ = entry.fn == callee && entry.pc == target &&
                       entry.generation == static_cast<u32>(tableGeneration()) && rt->dispatch().trace == nullptr &&
                       budget.cycleBudget > DISPATCH_CYCLES &&
                       __atomic_load_n(&budget.pollRequest, __ATOMIC_RELAXED) == 0;
  if (__builtin_expect(!inline_, 0))
    return rt->dispatchBranch(rdram, ctx, target, branchPc, returnPc, BRANCH_JAL, "JAL");
  takeBudgetCycles(budget, DISPATCH_CYCLES);
  pushCallTrace(target);
  const u32 yieldsBefore = rt->budget().guestYields;
  callee(rdram, ctx, rt);
  return finishGuestCall(rt, ctx, target, returnPc, yieldsBefore);
}
