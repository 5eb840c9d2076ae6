// Nanoseconds per call of the title's translated soft-float add and
// double-to-u64 against the profile's exact hooks, over the oracle's
// operands. Each iteration times both in one run, and a routine that only
// returns, whose time (setting up the call) is taken off both; the
// counters give the net ns per call of each and the ratio translated / hook.
#include <benchmark/benchmark.h>

#include <chrono>

#include "guest/title/soft_float_cases.h"
#include "runtime/dispatch/title_profile.h"
#include "velquor_title_soft_float_decls.h"

namespace {

namespace sym = translated_velquor_title_soft_float::symbols;

// Only returns: what a call costs the rig around any routine.
void returnsAtOnce(u8*, R5900Context* ctx, PS2Runtime*) { ctx->pc = ctx->gpr[GPR_RA].w[0]; }

template <typename Call>
double secondsOf(Call call) {
  const auto t0 = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void compare(benchmark::State& state, const sym::Routine& routine, GuestFunction hook, bool binary) {
  SoftFloatRig rig;
  const std::vector<u64>& ops = softFloatOperands();
  u64 sink = 0;
  const auto pass = [&](GuestFunction fn) {
    for (u64 a0 : ops) {
      if (!binary) {
        sink += rig.call(fn, routine.pc, a0, 0);
        continue;
      }
      for (u64 a1 : ops) sink += rig.call(fn, routine.pc, a0, a1);
    }
  };
  const double calls = binary ? double(ops.size()) * double(ops.size()) : double(ops.size());
  double translated = 0, hooked = 0, empty = 0;
  for (auto _ : state) {
    const double a = secondsOf([&] { pass(routine.function); });
    const double b = secondsOf([&] { pass(hook); });
    const double c = secondsOf([&] { pass(returnsAtOnce); });
    translated += a;
    hooked += b;
    empty += c;
    state.SetIterationTime(a + b + c);
  }
  benchmark::DoNotOptimize(sink);
  const double n = double(state.iterations()) * calls;
  const double translatedNs = (translated - empty) / n * 1e9, hookNs = (hooked - empty) / n * 1e9;
  state.counters["call_overhead_ns"] = empty / n * 1e9;
  state.counters["translated_ns"] = translatedNs;
  state.counters["hook_ns"] = hookNs;
  state.counters["translated_over_hook"] = hookNs > 0 ? translatedNs / hookNs : 0;
}

void softFloatAdd(benchmark::State& state) { compare(state, sym::__adddf3, hookDoubleAdd, true); }
void doubleToU64(benchmark::State& state) { compare(state, sym::__fixunsdfdi, hookDoubleToU64, false); }

BENCHMARK(softFloatAdd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(doubleToU64)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
