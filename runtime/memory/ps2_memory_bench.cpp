// Slow-path access cost by target; RDRAM and register-page reads are the
// common cases translated code sends here.
#include "runtime/memory/ps2_memory.h"

#include <benchmark/benchmark.h>

namespace {

// The instance is built once, on first use, and then shared by every benchmark here, so set-up
// stays out of the timings. TLB entry 0 maps 0xC0000000 to frame 0x100, which is physical
// 0x00100000: the TLB case reads the same RDRAM words as the KSEG0 case and differs only in
// translation.
PS2Memory& memory() {
  static PS2Memory* mem = [] {
    auto* m = new PS2Memory;
    m->initialize();
    m->writeTlbEntry(0, 0xC0000000, 0x100, 0, true);
    return m;
  }();
  return *mem;
}

void readAt(benchmark::State& state, u32 base) {
  PS2Memory& mem = memory();
  u32 v = 0, i = 0;
  for (auto _ : state) {
    // The offset cycles through 256 words, 0 to 0x3FC, so it never leaves the single 4 KiB page
    // that the TLB entry maps.
    mem.read32(base + ((i++ & 0xFF) << 2), v);
    benchmark::DoNotOptimize(v);
  }
}

void BM_Read32Rdram(benchmark::State& s) { readAt(s, 0x80100000); }
void BM_Read32Scratchpad(benchmark::State& s) { readAt(s, 0x70000000); }
void BM_Read32Tlb(benchmark::State& s) { readAt(s, 0xC0000000); }
void BM_Read32Register(benchmark::State& s) { readAt(s, 0x10003000); }
void BM_Read32GsPrivileged(benchmark::State& s) { readAt(s, 0x12000000); }

void BM_Write128Rdram(benchmark::State& state) {
  PS2Memory& mem = memory();
  u32 i = 0;
  for (auto _ : state) mem.write128(0x00100000 + ((i++ & 0xFF) << 4), u128(i));
}

void BM_AdvanceTimers(benchmark::State& state) {
  PS2Memory& mem = memory();
  mem.writeHwRegister(0x10000010, 0x180);
  mem.writeHwRegister(0x10000810, 0x183);
  for (auto _ : state) benchmark::DoNotOptimize(mem.advanceTimers(97));
}

BENCHMARK(BM_Read32Rdram);
BENCHMARK(BM_Read32Scratchpad);
BENCHMARK(BM_Read32Tlb);
BENCHMARK(BM_Read32Register);
BENCHMARK(BM_Read32GsPrivileged);
BENCHMARK(BM_Write128Rdram);
BENCHMARK(BM_AdvanceTimers);

}  // namespace

BENCHMARK_MAIN();
