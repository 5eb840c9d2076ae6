// Building the virtual disc of a 5000-file folder (listing, layout and the
// directory sectors) against a recursive listing of the same folder that
// reads every file's size, as the build must; both timed in one run, so the
// ratio (reference/ours) is what to quote.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "storage/iopcdvd/iop_cdvd_test_support.h"
#include "storage/test_support.h"

namespace {

using namespace storage;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void BM_VirtualDiscBuild5000Files(benchmark::State& state) {
  testing::ScratchDir dir;
  const fs::path folder = dir.path / "disc";
  for (int k = 0; k < 5000; ++k)
    testing::writeText(folder / ("D" + std::to_string(k % 50)) / ("FILE" + std::to_string(k) + ".BIN"), "x");
  double ours = 0, reference = 0;
  for (auto _ : state) {
    testing::CdvdRig rig;
    rig.host.folder = folder.string();
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(rig.cdvd.buildVirtualIsoDisc());
    const auto t1 = Clock::now();
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) n += e.is_regular_file() ? e.file_size() : 0;
    benchmark::DoNotOptimize(n);
    const auto t2 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  state.counters["build_ms"] = ours / double(state.iterations()) * 1e3;
  state.counters["listing_ms"] = reference / double(state.iterations()) * 1e3;
  state.counters["ratio"] = reference / ours;  // speed ours / a sized listing
}

}  // namespace

BENCHMARK(BM_VirtualDiscBuild5000Files)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
