// Arbitrary bytes as an IOP state: a refused state leaves the saved one in
// place, an accepted one saves again without crashing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "iop/emu/iop_emulator_impl.h"
#include "iop/emu/iop_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static halx::iop::test::FakeIopHost host;
  static halx::iop::IopEmulator iop(host);
  static std::vector<uint8_t> baseline = [] {
    std::vector<uint8_t> out;
    iop.saveState(out);
    return out;
  }();
  // Mutations land in the small fields before the memory block, so splice the
  // input over the front of a valid state.
  std::vector<uint8_t> state = baseline;
  for (size_t k = 0; k < size && k < state.size(); ++k) state[k] = data[k];
  if (size > state.size()) state.insert(state.end(), data + state.size(), data + size);
  size_t position = 0;
  if (iop.loadState(state.data(), state.size(), position)) {
    std::vector<uint8_t> again;
    iop.saveState(again);
    size_t reset = 0;
    if (!iop.loadState(baseline.data(), baseline.size(), reset)) std::abort();
  } else if (position != 0) {
    std::abort();
  }
  return 0;
}
