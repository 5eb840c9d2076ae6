// Benchmark support: a translated guest program against the same source
// built natively. Each iteration runs every executable at two work scales
// (argv[1], see bench_scale.h: 1 and the program's long scale, chosen so
// the native build's difference is near a second: far above the start-up
// and the clock's grain), whole processes, one after the
// other, so the four runs of an iteration share the machine's load. The
// steady figures come from each iteration's own pair of runs, in CPU time
// (a loaded machine's run-queue waits left out), and the median over the
// iterations is taken, so one disturbed run moves no figure. The guest's
// CPU time counts every thread of its process (game, audio), so it errs
// against the guest:
//   ratio         translated / native at scale 1, start-up included (wall
//                 time, the fastest run of each);
//   steady_ratio  the median over iterations of the translated program's
//                 time per scale step over the native one's, the
//                 difference of the two scales leaving start-up out;
//   steady_low, steady_high  the smallest and largest of those;
//   steady_ratio_scalar  the same median against a native build without
//                 auto-vectorisation (when the program has one);
//   guest_startup_s      the guest's CPU time at scale 0, extrapolated
//                 (median).
// VELQUOR_BIN_DIR names the build's bin folder.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/private_home.h"

namespace velquor_guest_bench {

struct RunTime {
  double wall = -1, cpu = -1;  // seconds; -1 when the program failed
};

inline double cpuSeconds(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

// The command's wall time and the CPU time of every process it ran (the
// children's totals grow by theirs once system() has reaped them).
inline RunTime runTimed(const std::string& command) {
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const auto t1 = std::chrono::steady_clock::now();
  getrusage(RUSAGE_CHILDREN, &after);
  if (rc != 0) return {};
  return {std::chrono::duration<double>(t1 - t0).count(), cpuSeconds(after) - cpuSeconds(before)};
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One executable's runs at scale 1 and at the long scale, per iteration.
struct TwoScales {
  int longScale;
  std::vector<double> oneWall, oneCpu, perScale;
  bool add(const std::string& command) {
    const RunTime a = runTimed(command + " 1 > /dev/null");
    const RunTime b = runTimed(command + " " + std::to_string(longScale) + " > /dev/null");
    if (a.cpu < 0 || b.cpu < 0) return false;
    oneWall.push_back(a.wall);
    oneCpu.push_back(a.cpu);
    perScale.push_back((b.cpu - a.cpu) / (longScale - 1));
    return true;
  }
  double fastestOne() const { return *std::min_element(oneWall.begin(), oneWall.end()); }
};

// Per iteration, a's time per scale step over b's.
inline std::vector<double> ratios(const TwoScales& a, const TwoScales& b) {
  std::vector<double> r;
  for (size_t k = 0; k < a.perScale.size() && k < b.perScale.size(); ++k)
    if (a.perScale[k] > 0 && b.perScale[k] > 0) r.push_back(a.perScale[k] / b.perScale[k]);
  return r;
}

inline void guestVersusNative(benchmark::State& state, const char* program, bool scalarBuild, int longScale) {
  const std::string bin = std::string(VELQUOR_BIN_DIR) + "/" + program;
  // The programs run with user folders of their own, so no player folder is
  // read or written; the folders go when the benchmark ends.
  const velquor_testing::PrivateHome home;
  const std::string guestCommand = "VELQUOR_TURBO=1 " + bin;
  TwoScales guest{longScale}, native{longScale}, scalar{longScale};
  for (auto _ : state) {
    if (!native.add(bin + "_native") || !guest.add(guestCommand) ||
        (scalarBuild && !scalar.add(bin + "_native_scalar"))) {
      state.SkipWithError("program failed");
      return;
    }
    state.SetIterationTime(guest.oneWall.back());
  }
  const std::vector<double> steady = ratios(guest, native);
  if (steady.empty()) {
    state.SkipWithError("no steady-state time measured");
    return;
  }
  std::vector<double> startup;
  for (size_t k = 0; k < guest.oneCpu.size(); ++k) startup.push_back(guest.oneCpu[k] - guest.perScale[k]);
  state.counters["native_s"] = native.fastestOne();
  state.counters["guest_s"] = guest.fastestOne();
  state.counters["ratio"] = guest.fastestOne() / native.fastestOne();
  state.counters["steady_ratio"] = median(steady);
  state.counters["steady_low"] = *std::min_element(steady.begin(), steady.end());
  state.counters["steady_high"] = *std::max_element(steady.begin(), steady.end());
  state.counters["guest_startup_s"] = median(startup);
  if (const std::vector<double> r = ratios(guest, scalar); scalarBuild && !r.empty())
    state.counters["steady_ratio_scalar"] = median(r);
}

}  // namespace velquor_guest_bench
