// Fuzzes the VIF interpreters with arbitrary code streams cut into pieces
// of arbitrary sizes; every GIF packet handed out must lie inside what the
// stream delivered, and nothing may touch memory outside the VU memories.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vu/vif/vif.h"

using namespace halx::vu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool vif1 = data[0] & 1;
  // Exact sizes, so the sanitizer sees any write past a unit's memories.
  std::vector<u8> micro(vif1 ? 16384 : 4096), mem(vif1 ? 16384 : 4096);
  static std::atomic<u64> generation{0};
  u32 regs[kVifRegCount] = {};
  u8 msk = 0;
  u64 path2Bytes = 0;
  VifHost host;
  host.regs = regs;
  host.microMemory = micro.data();
  host.dataMemory = mem.data();
  host.microGeneration = &generation;
  host.mskPath3 = &msk;
  host.submitPath2 = [&](const u8* d, u32 n, bool) {
    if (n < 16) __builtin_trap();
    volatile u8 sink = d[0] ^ d[n - 1];
    (void)sink;
    path2Bytes += n;
  };
  const u32 piece = 1 + data[1] % 64;
  Vif1Interpreter v1(host);
  Vif0Interpreter v0(host);
  for (size_t at = 2; at < size; at += piece) {
    u32 n = static_cast<u32>(std::min<size_t>(piece, size - at));
    if (vif1) v1.runVif1Commands(data + at, n);
    else v0.runVif0Commands(data + at, n);
  }
  std::vector<u8> state;
  v1.saveState(state);
  size_t offset = 0;
  Vif1Interpreter again(host);
  if (!again.loadState(state.data(), state.size(), offset)) __builtin_trap();
  return 0;
}
