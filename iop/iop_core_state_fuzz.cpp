// Arbitrary bytes as the module registry of an "IOP0" chunk, followed by a
// valid emulator block: a refused chunk leaves the saved state as it was,
// an accepted one saves again and loads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "iop/emu/iop_test_support.h"
#include "iop/iop_core.h"

namespace {

struct Target {
  halx::iop::test::FakeIopHost host;
  std::unique_ptr<halx::iop::IopCore> core = halx::iop::IopCore::make(host);
  std::vector<uint8_t> baseline, emulatorBlock;

  Target() {
    core->loadModule("rom0:SIO2MAN", nullptr, 0);
    core->saveState(baseline);
    core->emulator().saveState(emulatorBlock);
  }
  std::vector<uint8_t> saved() {
    std::vector<uint8_t> out;
    core->saveState(out);
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Target t;
  std::vector<uint8_t> chunk = {1, 0, 0, 0};
  chunk.insert(chunk.end(), data, data + size);
  chunk.insert(chunk.end(), t.emulatorBlock.begin(), t.emulatorBlock.end());
  size_t position = 0;
  if (!t.core->loadState(chunk.data(), chunk.size(), position)) {
    if (position != 0 || t.saved() != t.baseline) std::abort();
    return 0;
  }
  const std::vector<uint8_t> once = t.saved();
  position = 0;
  if (!t.core->loadState(once.data(), once.size(), position) || t.saved() != once) std::abort();
  position = 0;
  if (!t.core->loadState(t.baseline.data(), t.baseline.size(), position)) std::abort();
  return 0;
}
