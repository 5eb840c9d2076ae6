// DMA chain walk of 1 MiB: VIF1 gathered into the staging buffer and GIF
// delivered as path-3 packets.
#include "runtime/memory/ps2_memory.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

constexpr u32 kChainBase = 0x100000;
constexpr u32 kTagQwc = 256;  // 4 KiB per tag
constexpr u32 kTags = 256;    // 1 MiB in all

// CNT tags with their data inline, then END.
void buildChain(PS2Memory& mem) {
  u32 at = kChainBase;
  for (u32 i = 0; i < kTags; ++i) {
    const u64 tag = u64(kTagQwc) | u64(1) << 28;
    std::memcpy(mem.rdram() + at, &tag, 8);
    std::memset(mem.rdram() + at + 8, 0, 8);
    at += 16 + kTagQwc * 16;
  }
  const u64 end = u64(7) << 28;
  std::memcpy(mem.rdram() + at, &end, 8);
}

void walk(benchmark::State& state, u32 channel) {
  PS2Memory mem;
  if (!mem.initialize()) {
    state.SkipWithError("memory");
    return;
  }
  u64 delivered = 0;
  mem.vif1CommandRunner = [&](PS2Memory&, const u8*, u32 n) { delivered += n; };
  mem.gif().connect([&](const u8*, u32 n) { delivered += n; });
  buildChain(mem);
  for (auto _ : state) {
    mem.writeHwRegister(channel + 0x30, kChainBase);
    mem.writeHwRegister(channel, 0x100 | 0x4);
    mem.takePendingDmacCauses();
  }
  benchmark::DoNotOptimize(delivered);
  state.SetBytesProcessed(s64(state.iterations()) * kTags * kTagQwc * 16);
}

void vif1Chain(benchmark::State& state) { walk(state, 0x10009000); }
void gifChain(benchmark::State& state) { walk(state, 0x1000A000); }

}  // namespace

BENCHMARK(vif1Chain);
BENCHMARK(gifChain);
BENCHMARK_MAIN();
