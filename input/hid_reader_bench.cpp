// The HID reader at rest: with no Sony pad attached it enumerates every
// 1200 ms and otherwise sleeps. Reports the share of one core it uses
// (process CPU time over wall time while the main thread sleeps).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "input/hid_pad_manager.h"

namespace {

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_HidReaderIdle(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<pad::HidDeviceIo> io = pad::openHidapiDeviceIo();
    if (!io) {
      state.SkipWithError("hidapi is not available");
      return;
    }
    pad::HidPadManager manager(io.get(), pad::monotonicMilliseconds);
    const double cpu0 = processCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    manager.startReaderThread();
    std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
    const double cpu = processCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    state.counters["core_share"] = cpu / wall;
    state.counters["pads"] = manager.connectedCount();
  }
}
BENCHMARK(BM_HidReaderIdle)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
