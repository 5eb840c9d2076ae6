// Interpreted IOP speed on CPU-bound guest code against the console's
// 36.864 M instructions per second, import calls on stub-cache hits and
// misses, IOP state capture and restore, and an idle IOP's cost per EE batch
// (alone and against a batch of CPU-bound work without an IOP).
#include <benchmark/benchmark.h>

#include "iop/emu/iop_emulator_impl.h"
#include "iop/emu/iop_test_support.h"

namespace halx::iop {
namespace {

using namespace test;
using namespace test::enc;

constexpr double kConsoleInstructionsPerSecond = 36.864e6;
constexpr uint32_t kLoop = 0x10000;

// A checksum loop of loads, ALU work, a store and a backward branch.
void writeCpuLoop(IopMemory& m) {
  const uint32_t code[] = {
      lui(8, 0x0001),        // t0 = data
      addiu(9, 0, 0),        // t1 = acc
      lw(10, 8, 0x1000),     // loop: t2 = data[i]
      addiu(11, 11, 1),      // t3++
      addu(9, 9, 10),        // acc += t2
      r(0, 12, 0, 9, 3),     // t4 = acc << 3
      r(38, 9, 9, 12),       // acc ^= t4
      sw(9, 8, 0x2000),
      bne(11, 0, -7),        // forever (t3 never wraps within a budget)
      i(12, 13, 11, 0xFF),   // delay slot: andi t5, t3, 0xFF
  };
  for (size_t k = 0; k < sizeof code / 4; ++k) m.write32(kLoop + 4 * k, code[k]);
}

void BM_IopInterpreter_CpuBound(benchmark::State& state) {
  FakeIopHost host;
  setenv("HALX_DISABLE_IOP_JIT", "", 1);  // the interpreter alone
  IopEmulator iop(host);
  unsetenv("HALX_DISABLE_IOP_JIT");
  IopEmulator::Impl& impl = iop.impl();
  writeCpuLoop(impl.memory);
  constexpr uint32_t kBudget = 1000000;
  uint64_t instructions = 0;
  for (auto _ : state) {
    const uint64_t before = impl.executed;
    impl.callWithBudget(kLoop, 0, 0, 0, 0, 0, kBudget);
    instructions += impl.executed - before;
  }
  state.counters["ips"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
  state.counters["x_console"] =
      benchmark::Counter(static_cast<double>(instructions) / kConsoleInstructionsPerSecond, benchmark::Counter::kIsRate);
}

// A loop calling sysclib export 5 through one stub: every call after the first hits the cache.
void BM_IopImport_CacheHits(benchmark::State& state) {
  FakeIopHost host;
  IopEmulator iop(host);
  IopEmulator::Impl& impl = iop.impl();
  IopMemory& m = impl.memory;
  writeImportDescriptor(m, 0x20000, "sysclib", 0x0101, {5});
  const uint32_t code[] = {j(3, 0x20014), nop(), j(2, kLoop), nop()};
  for (size_t k = 0; k < 4; ++k) m.write32(kLoop + 4 * k, code[k]);
  uint64_t calls = 0;
  for (auto _ : state) {
    const uint64_t before = impl.executed;
    impl.callWithBudget(kLoop, 0, 0, 0, 0, 0, 400000);
    calls += (impl.executed - before) / 5;  // jal, nop, stub, j, nop
  }
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
}

// Two descriptors whose stubs share a cache slot: every resolution searches RAM.
void BM_IopImport_CacheMisses(benchmark::State& state) {
  IopMemory m;
  IopImportTable table(m);
  std::vector<uint16_t> exports(64);
  for (uint16_t k = 0; k < 64; ++k) exports[k] = k;
  for (uint32_t base : {0x20000u, 0x22000u}) writeImportDescriptor(m, base, "sysclib", 0x0101, exports);
  IopImportCall call;
  uint64_t calls = 0;
  for (auto _ : state) {
    for (uint32_t k = 0; k < 1000; ++k) {
      const uint32_t stub = ((k & 1) ? 0x22000u : 0x20000u) + 20 + 8 * 63;
      benchmark::DoNotOptimize(table.resolveStub(stub, stubWord(63), call));
    }
    calls += 1000;
  }
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
}

void BM_IopState_Capture(benchmark::State& state) {
  FakeIopHost host;
  IopEmulator iop(host);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    iop.saveState(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}

void BM_IopState_Restore(benchmark::State& state) {
  FakeIopHost host;
  IopEmulator iop(host);
  std::vector<uint8_t> saved;
  iop.saveState(saved);
  for (auto _ : state) {
    size_t position = 0;
    if (!iop.loadState(saved.data(), saved.size(), position)) state.SkipWithError("load refused");
  }
}

// One EE batch of 8192 cycles forwarded to an IOP with nothing to do.
void BM_IopIdle_AdvancePerEeBatch(benchmark::State& state) {
  FakeIopHost host;
  IopEmulator iop(host);
  for (auto _ : state) iop.advance(8192);
  state.counters["ee_batches_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A stand-in for one EE batch of CPU-bound work (8192 dependent steps), alone
// and followed by the forward of its 8192 cycles to an idle IOP, as the EE
// kernel does once per batch; the two times give the idle IOP's share.
uint64_t eeBatchWork(uint64_t seed) {
  for (int k = 0; k < 8192; ++k) seed = seed * 6364136223846793005ull + 1442695040888963407ull;
  return seed;
}

void BM_EeBatch_NoIop(benchmark::State& state) {
  uint64_t seed = 1;
  for (auto _ : state) benchmark::DoNotOptimize(seed = eeBatchWork(seed));
}

void BM_EeBatch_IdleIopAttached(benchmark::State& state) {
  FakeIopHost host;
  IopEmulator iop(host);
  uint64_t seed = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(seed = eeBatchWork(seed));
    iop.advance(8192);
  }
}

BENCHMARK(BM_EeBatch_NoIop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EeBatch_IdleIopAttached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IopInterpreter_CpuBound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IopImport_CacheHits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IopImport_CacheMisses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IopState_Capture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IopState_Restore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IopIdle_AdvancePerEeBatch);

}  // namespace
}  // namespace halx::iop

BENCHMARK_MAIN();
