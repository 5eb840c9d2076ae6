// Arbitrary bytes as an IOP state: a refused state leaves the saved one in
// place, an accepted one saves again without crashing. The first byte picks
// where the input lands: over the scheduler fields at the front, or as the
// sub-blocks that follow the 4 MiB memory block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "iop/emu/iop_emulator_impl.h"
#include "iop/emu/iop_test_support.h"

namespace {

struct Target {
  halx::iop::test::FakeIopHost host;
  halx::iop::IopEmulator iop{host};
  std::vector<uint8_t> baseline;
  size_t tailStart = 0;

  Target() {
    iop.saveState(baseline);
    std::vector<uint8_t> memory;
    iop.impl().memory.saveState(memory);
    constexpr size_t kOwnFieldsOfAFreshIop = 88;
    tailStart = kOwnFieldsOfAFreshIop + memory.size();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Target t;
  if (size == 0) return 0;
  std::vector<uint8_t> state = t.baseline;
  if (data[0] & 1) {
    state.resize(t.tailStart);
    state.insert(state.end(), data + 1, data + size);
  } else {
    for (size_t k = 1; k < size && k - 1 < state.size(); ++k) state[k - 1] = data[k];
  }
  size_t position = 0;
  if (t.iop.loadState(state.data(), state.size(), position)) {
    std::vector<uint8_t> again;
    t.iop.saveState(again);
    t.iop.advance(8 * 1000);
    size_t reset = 0;
    if (!t.iop.loadState(t.baseline.data(), t.baseline.size(), reset)) std::abort();
  } else if (position != 0) {
    std::abort();
  }
  return 0;
}
