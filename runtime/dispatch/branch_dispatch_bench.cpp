// Dispatch cost: a JAL whose callee returns by JR ra (the common guest call),
// the same call to a target the generator knew, and a plain scheduler-style
// lookup that hits the per-thread cache.
#include <benchmark/benchmark.h>

#include <array>

#include "runtime/dispatch/known_call.h"
#include "runtime/ps2_runtime.h"
#include "translated/translation_helpers.h"

namespace {

constexpr u32 kStart = 0x200000;
constexpr u32 kSlots = 0x400;
constexpr u32 kCallee = 0x200100;

// Guest: addiu v0, v0, 1 ; jr ra
void callee(u8*, R5900Context* ctx, PS2Runtime*) {
  setGprS32(ctx, GPR_V0, gprU32(ctx, GPR_V0) + 1);
  ctx->pc = gprU32(ctx, GPR_RA);
}

struct Setup {
  std::array<GuestFunction, kSlots> table{};
  PS2Runtime runtime;
  R5900Context ctx;
  Setup() {
    table[(kCallee - kStart) / 4] = callee;
    registerMainModule({kStart, kStart + 4 * kSlots, kSlots, table.data()});
    runtime.initialize();
    ctx.reset();
  }
};

void BM_JalJrPair(benchmark::State& state) {
  Setup s;
  u8* rdram = s.runtime.rdram();
  for (auto _ : state) {
    // Budget stays on the fast path; refill it out of band as the scheduler would.
    if (s.runtime.budget().cycleBudget < 64) s.runtime.budget().cycleBudget = 0x7FFFFFFF;
    setGprU64(&s.ctx, GPR_RA, 0x200008);
    s.ctx.pc = kCallee;
    const bool ok = s.runtime.dispatchBranch(rdram, &s.ctx, kCallee, 0x200000, 0x200008, BRANCH_JAL, "JAL");
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JalJrPair);

void BM_KnownJalJrPair(benchmark::State& state) {
  Setup s;
  u8* rdram = s.runtime.rdram();
  for (auto _ : state) {
    if (s.runtime.budget().cycleBudget < 64) s.runtime.budget().cycleBudget = 0x7FFFFFFF;
    setGprU64(&s.ctx, GPR_RA, 0x200008);
    s.ctx.pc = kCallee;
    const bool ok = callKnownFunction(&s.runtime, rdram, &s.ctx, &callee, kCallee, 0x200000, 0x200008);
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KnownJalJrPair);

void BM_LookupCacheHit(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    GuestFunction fn = s.runtime.lookupFunction(kCallee);
    benchmark::DoNotOptimize(fn);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupCacheHit);

}  // namespace

BENCHMARK_MAIN();
