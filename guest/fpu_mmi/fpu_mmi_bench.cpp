// Float-heavy and MMI-heavy translated guest programs against the same
// sources built natively (whole processes, start-up included); reports the
// times and the ratio translated / native of one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

double runSeconds(const std::string& command) {
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const auto t1 = std::chrono::steady_clock::now();
  if (rc != 0) return -1;
  return std::chrono::duration<double>(t1 - t0).count();
}

void guestVersusNative(benchmark::State& state, const char* program) {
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

}  // namespace

BENCHMARK_CAPTURE(guestVersusNative, vector_transforms, "guest_bench_fpu_vec")->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(guestVersusNative, mmi_row_average, "guest_bench_fpu_mmi")->UseManualTime()->Iterations(3);

BENCHMARK_MAIN();
