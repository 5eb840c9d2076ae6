// Swizzled upload (host to local) and readback (local to host) throughput.
#include "gs/cpu/gs_cpu_backend.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr u32 kSide = 512;

struct Fixture {
  std::vector<u8> vram = std::vector<u8>(GS_LOCAL_MEMORY_BYTES, 0);
  GSCpuBackend backend;
  // Attaches after both members are constructed. vram is declared first, so it is destroyed after
  // the backend that points into it.
  Fixture() { backend.attachLocalMemory(vram.data(), u32(vram.size())); }
};

// Right for the three formats registered below; a 4-bit format would wrongly count as one byte, so
// extend this before adding one.
u32 bytesPerPixel(u32 psm) { return psm == PSMCT32 ? 4 : psm == PSMCT16 ? 2 : 1; }

GSTransferRegisters regs(u32 psm, u32 xdir) {
  GSTransferRegisters r;
  r.sbp = r.dbp = 0;
  // Buffer widths count units of 64 pixels: 512 / 64 = 8.
  r.sbw = r.dbw = kSide / 64;
  r.spsm = r.dpsm = u8(psm);
  r.rrw = r.rrh = kSide;
  r.xdir = xdir;
  return r;
}

void upload(benchmark::State& state) {
  const u32 psm = u32(state.range(0));
  Fixture f;
  std::vector<u8> data(size_t(kSide) * kSide * bytesPerPixel(psm));
  for (size_t i = 0; i < data.size(); ++i) data[i] = u8(i * 31);
  for (auto _ : state) {
    f.backend.beginTransfer(regs(psm, 0));
    // GIF IMAGE data arrives in packets; 32 KiB pieces.
    for (size_t at = 0; at < data.size(); at += 0x8000)
      f.backend.writeImageData(data.data() + at, u32(std::min<size_t>(0x8000, data.size() - at)));
    benchmark::DoNotOptimize(f.vram.data());
  }
  state.SetBytesProcessed(s64(state.iterations()) * s64(data.size()));
}

void readback(benchmark::State& state) {
  const u32 psm = u32(state.range(0));
  Fixture f;
  std::vector<u8> out(size_t(kSide) * kSide * bytesPerPixel(psm));
  for (auto _ : state) {
    // Direction 1 reads local memory back to the host; upload passes 0. The transfer is set up
    // again for each iteration.
    f.backend.beginTransfer(regs(psm, 1));
    benchmark::DoNotOptimize(f.backend.readTransferData(out.data(), u32(out.size())));
  }
  state.SetBytesProcessed(s64(state.iterations()) * s64(out.size()));
}

}  // namespace

BENCHMARK(upload)->Arg(PSMCT32)->Arg(PSMCT16)->Arg(PSMT8)->ArgName("psm");
BENCHMARK(readback)->Arg(PSMCT32)->Arg(PSMCT16)->Arg(PSMT8)->ArgName("psm");
BENCHMARK_MAIN();
