// Benchmark support: a translated guest program against the same source
// built natively. Each iteration runs both executables once (whole
// processes, start-up included); counters give their times and the ratio
// translated / native. VELQUOR_BIN_DIR names the build's bin folder.
#pragma once

#include <benchmark/benchmark.h>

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

inline void guestVersusNative(benchmark::State& state, const char* program) {
  const std::string bin = std::string(VELQUOR_BIN_DIR) + "/";
  double guest = 0, native = 0;
  for (auto _ : state) {
    const double n = runSeconds(bin + program + "_native > /dev/null");
    const double g = runSeconds("VELQUOR_TURBO=1 " + bin + program + " > /dev/null");
    if (n < 0 || g < 0) {
      state.SkipWithError("program failed");
      return;
    }
    native += n;
    guest += g;
    state.SetIterationTime(g);
  }
  const double iters = static_cast<double>(state.iterations());
  state.counters["native_s"] = native / iters;
  state.counters["guest_s"] = guest / iters;
  state.counters["ratio"] = guest / native;
}

}  // namespace velquor_guest_bench
