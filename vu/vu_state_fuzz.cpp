// Fuzzes the state chunk loader. Inputs either are a payload themselves or
// patch a valid mid-transfer payload (3 bytes per patch: offset high, offset
// low, value), so the checks behind the header are reached. Any accepted
// payload must save back to the same bytes and run a slice without harm.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vu/vector_unit.h"

using namespace halx::vu;

namespace {

std::vector<u8>& memory(size_t which) {
  static std::vector<u8> mem[2] = {std::vector<u8>(16384), std::vector<u8>(16384)};
  return mem[which];
}

const std::vector<u8>& basePayload() {
  static const std::vector<u8> base = [] {
    VectorUnit vu(1);
    std::vector<u8>& micro = memory(0);
    std::vector<u8>& data = memory(1);
    // xgkick vi0 | E-bit nop, with a 40-quadword packet at address 0.
    u32 prog[] = {0x80000000u | (0x6Cu >> 2 << 6) | 0x3C, 0x000002FF, 0x8000033C, 0x400002FF,
                  0x8000033C, 0x000002FF};
    std::memcpy(micro.data(), prog, sizeof(prog));
    u64 tag = 40 | (1ull << 15) | (1ull << 60);
    std::memcpy(data.data(), &tag, 8);
    vu.startMicroprogram(micro.data(), 16384, data.data(), 16384, nullptr, 0, 0, 0, 3);
    std::vector<u8> out;
    vu.saveState(out);
    std::fill(micro.begin(), micro.end(), 0);
    return out;
  }();
  return base;
}

void tryLoad(VectorUnit& vu, const std::vector<u8>& payload) {
  vu.reset();
  size_t offset = 0;
  if (!vu.loadState(payload.data(), payload.size(), offset)) return;
  std::vector<u8> saved;
  vu.saveState(saved);
  // A version-1 payload saves as version 2: the same bytes, the new version
  // word and a clear "cut by budget" byte after them.
  std::vector<u8> expected(payload.begin(), payload.begin() + offset);
  if (expected.size() >= 4 && expected[0] == 1) {
    expected[0] = 2;
    expected.push_back(0);
  }
  if (saved != expected) __builtin_trap();
  u32 size = vu.unit ? 16384 : 4096;
  vu.continueMicroprogram(memory(0).data(), size, memory(1).data(), size, nullptr, 0, 0, 64);
  vu.finishMicroprogram(memory(0).data(), size, memory(1).data(), size, nullptr, 64, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static VectorUnit units[2] = {VectorUnit(0), VectorUnit(1)};
  if (data[0] & 0x80) {
    tryLoad(units[data[0] & 1], std::vector<u8>(data + 1, data + size));
    return 0;
  }
  std::vector<u8> payload = basePayload();
  for (size_t n = 1; n + 3 <= size; n += 3) {
    size_t at = ((size_t(data[n]) << 8) | data[n + 1]) % payload.size();
    payload[at] = data[n + 2];
  }
  if (data[0] & 0x40) payload.resize(payload.size() - (data[0] & 0x3F) % payload.size());
  tryLoad(units[1], payload);
  return 0;
}
