// Benchmark support: a translated guest program against the same source
// built natively. Each iteration runs every executable at two work scales
// (argv[1], see bench_scale.h: 1 and the program's long scale, chosen so
// the difference outweighs the start-up), whole processes; the counters
// take the fastest run of each:
//   ratio         translated / native at scale 1, start-up included;
//   steady_ratio  the same over the difference of the two scales, so
//                 start-up cancels out;
//   steady_ratio_scalar  against a native build without auto-vectorisation
//                 (when the program has one);
//   guest_startup_s      the guest's time at scale 0, extrapolated.
// VELQUOR_BIN_DIR names the build's bin folder.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

namespace velquor_guest_bench {

inline double runSeconds(const std::string& command) {
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const auto t1 = std::chrono::steady_clock::now();
  if (rc != 0) return -1;
  return std::chrono::duration<double>(t1 - t0).count();
}

// Seconds at scale 1 and at the long scale: the fastest of the iterations,
// the figure a loaded machine disturbs least.
struct TwoScales {
  int longScale;
  double one = 1e30, longer = 1e30, last = 0;
  bool add(const std::string& command) {
    const double a = runSeconds(command + " 1 > /dev/null");
    const double b = runSeconds(command + " " + std::to_string(longScale) + " > /dev/null");
    if (a < 0 || b < 0) return false;
    one = std::min(one, a);
    longer = std::min(longer, b);
    last = a;
    return true;
  }
  double perScale() const { return (longer - one) / (longScale - 1); }
};

inline void guestVersusNative(benchmark::State& state, const char* program, bool scalarBuild, int longScale) {
  const std::string bin = std::string(VELQUOR_BIN_DIR) + "/" + program;
  TwoScales guest{longScale}, native{longScale}, scalar{longScale};
  for (auto _ : state) {
    if (!native.add(bin + "_native") || !guest.add("VELQUOR_TURBO=1 " + bin) ||
        (scalarBuild && !scalar.add(bin + "_native_scalar"))) {
      state.SkipWithError("program failed");
      return;
    }
    state.SetIterationTime(guest.last);
  }
  state.counters["native_s"] = native.one;
  state.counters["guest_s"] = guest.one;
  state.counters["ratio"] = guest.one / native.one;
  state.counters["steady_ratio"] = guest.perScale() / native.perScale();
  state.counters["guest_startup_s"] = guest.one - guest.perScale();
  if (scalarBuild) state.counters["steady_ratio_scalar"] = guest.perScale() / scalar.perScale();
}

}  // namespace velquor_guest_bench
