// Fuzzes translated code against the interpreter loops, or the loops
// against the stepping executor: the input picks the seed of a random
// program, the unit, the generator and the pair; any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vu/jit/vu_jit_differential.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t seed = 2166136261u;
  for (size_t n = 0; n < size; ++n) seed = (seed ^ data[n]) * 16777619u;
  const u8 unit = size > 0 && (data[0] & 3) == 0 ? 0 : 1;
  using halx::vu::jit::Mix;
  const Mix mix = size == 0 ? Mix::Plain : (data[0] & 8) ? Mix::Kicks : (data[0] & 4) ? Mix::Wide : Mix::Plain;
  using halx::vu::jit::Against;
  const Against against = size > 0 && (data[0] & 16) ? Against::Stepping : Against::Interpreter;
  halx::vu::jit::DiffOutcome o = halx::vu::jit::runDifferential(seed, unit, mix, against);
  if (!o.error.empty()) {
    std::fputs(o.error.c_str(), stderr);
    std::abort();
  }
  return 0;
}
