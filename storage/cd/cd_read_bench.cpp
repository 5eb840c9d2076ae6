// sceCdRead throughput of 64-sector reads against a pread loop over the same
// bytes on one open descriptor, for a loose file and for the image; both
// timed in one run, so the ratio (ours/reference) is what to quote. Also the
// close latency of a 64 KiB card file (copy to backups, fsync, rename).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "storage/cd/cd_entries.h"
#include "storage/mc/mc_ops.h"
#include "storage/test_support.h"

namespace {

using namespace storage;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRdram = 0x2000000;
constexpr uint32_t kFileSectors = 8192;  // 16 MiB
constexpr uint32_t kChunk = 64;

// Guest memory of 32 MiB, the same size as kCdMainMemoryBytes. The sum is taken in 64 bits, so an
// address near the top of the 32-bit range cannot wrap round and pass the check.
struct Rdram : GuestMemoryView {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kRdram);
  uint8_t* span(uint32_t addr, uint32_t size) override {
    return uint64_t{addr} + size <= kRdram ? bytes.data() + addr : nullptr;
  }
};

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Each iteration reads the whole file twice, first through sceCdRead and then with pread, in 8192
// / 64 = 128 steps of 128 KiB. Separate clocks time the two halves, and the sums become the
// counters.
void readAgainstPread(benchmark::State& state, bool image) {
  testing::ScratchDir dir;
  const fs::path root = dir.path / "disc";
  const fs::path file = image ? dir.path / "disc.iso" : root / "BIG.BIN";
  testing::writeText(file, std::string(size_t{kFileSectors} * 2048, 'd'));
  CdModuleState cd;
  cd.paths.cdRoot = root;
  uint32_t first = 0;
  if (image) {
    cd.paths.cdImage = file;
  } else {
    RegisteredCdFile f;
    // A loose file has no LBN until it is registered, so this must come before the reads; the
    // image is read from sector 0.
    cd.resolveCdFile("BIG.BIN", f);
    first = f.lbn;
  }
  Rdram g;
  std::vector<uint8_t> host(kChunk * 2048);
  // Opened once for the reference loop, whereas readHostFileAt opens and closes the file on every
  // call.
  const int fd = ::open(file.c_str(), O_RDONLY);
  double ours = 0, reference = 0, bytes = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (uint32_t s = 0; s < kFileSectors; s += kChunk) sceCdRead(cd, g, {first + s, kChunk, 0x100000});
    const auto t1 = Clock::now();
    for (uint32_t s = 0; s < kFileSectors; s += kChunk)
      benchmark::DoNotOptimize(::pread(fd, host.data(), host.size(), off_t{s} * 2048));
    const auto t2 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
    bytes += double(kFileSectors) * 2048;
  }
  ::close(fd);
  state.counters["ours_MBps"] = bytes / ours / 1e6;
  state.counters["pread_MBps"] = bytes / reference / 1e6;
  // Both halves move the same bytes, so the times alone give it: 10 ms for pread against 20 ms for
  // ours is 0.5.
  state.counters["ratio"] = reference / ours;  // throughput ours / reference
}

void BM_CdReadLooseFile(benchmark::State& state) { readAgainstPread(state, false); }
void BM_CdReadImage(benchmark::State& state) { readAgainstPread(state, true); }

struct NoGuest : GuestMemoryView {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(0x20000);
  uint8_t* span(uint32_t addr, uint32_t size) override {
    return uint64_t{addr} + size <= bytes.size() ? bytes.data() + addr : nullptr;
  }
};

// Times the close alone: open and write run with the timer paused, and each round truncates and
// rewrites the same file.
void BM_CardClose64KiB(benchmark::State& state) {
  testing::ScratchDir dir;
  MemoryCardStore store;
  store.paths.mcRoot = dir.path / "mc0";
  NoGuest g;
  sceMcInit(store, g, {});
  // Six bytes, so the terminating zero of the path is copied too.
  std::memcpy(g.bytes.data() + 0x100, "/SAVE", 6);
  for (auto _ : state) {
    state.PauseTiming();
    sceMcOpen(store, g, {0, 0, 0x100, mc::kOpenWrite | mc::kOpenCreate | mc::kOpenTruncate});
    const int32_t fd = store.lastResult;
    // 0x10000 bytes from 0x1000 end at 0x11000, inside NoGuest's 0x20000 and clear of the path at
    // 0x100.
    sceMcWrite(store, g, {uint32_t(fd), 0x1000, 0x10000});
    state.ResumeTiming();
    sceMcClose(store, g, {uint32_t(fd)});
  }
}

}  // namespace

// For both read benchmarks the library's own time per iteration covers the two halves together;
// the counters tell them apart.
BENCHMARK(BM_CdReadLooseFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CdReadImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardClose64KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
