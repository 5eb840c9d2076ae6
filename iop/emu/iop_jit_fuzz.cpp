// Arbitrary program bytes, start pc and slice budgets: the JIT must leave
// every context field, RAM byte, defined byte and count as the interpreter
// does. Input: byte 0 picks the segment and start offset, bytes 1..8 are
// slice budgets, the rest (up to 512 bytes) is code at 0x10000.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "iop/emu/iop_jit_lockstep.h"

namespace {

halx::iop::test::Lockstep& pair() {
  static halx::iop::test::Lockstep instance;
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halx::iop;
  if (size < 9) return 0;
  test::Lockstep& p = pair();
  p.interp->impl().reset();
  p.jit->impl().reset();
  const size_t codeBytes = std::min<size_t>((size - 9) & ~size_t{3}, 512);
  std::vector<uint32_t> code(codeBytes / 4);
  if (codeBytes) std::memcpy(code.data(), data + 9, codeBytes);
  p.load(0x10000, code);
  p.load(0x80, {0x401A7000, 0, 0x275A0008, 0x03400008, 0x42000010});  // skip the faulting pair
  IopCpuContext c;
  for (uint32_t k = 1; k < 26; ++k) c.gpr[k] = 0x10000 + k * 0x104;
  c.pc = ((data[0] & 0x80) ? 0x80010000u : 0x00010000u) + 4 * (data[0] & 0x3F) % (codeBytes + 4);
  p.start(c);
  for (int k = 1; k <= 8 && !p.ctxA.finished; ++k) {
    if (!p.slice(1 + data[k]).empty()) std::abort();
  }
  return 0;
}
