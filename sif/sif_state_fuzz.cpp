// Arbitrary bytes into one of the four SIF and IOP state loaders (the first
// byte picks it): a refused block leaves the saved state as it was, an
// accepted one saves again and loads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "iop/iop_core.h"
#include "runtime/ps2_runtime.h"
#include "sif/libsd_remote.h"
#include "sif/sif_command.h"
#include "sif/sif_layers.h"
#include "sif/sif_rpc_state.h"

namespace {

struct Loader {
  std::function<void(std::vector<uint8_t>&)> save;
  std::function<bool(const uint8_t*, size_t, size_t&)> load;
};

// The lambdas hold this and a reference to the runtime's layers, so a Target must stay at one
// address once built; copying it would leave the copy's loaders working on the first object.
struct Target {
  PS2Runtime rt;
  std::vector<Loader> loaders;

  Target() {
    rt.PS2Memory::initialize();
    ps2_stubs::SifLayers& sif = ps2_stubs::sifLayers(rt);
    loaders.push_back({[this](auto& out) { ps2_syscalls::saveSifRpcState(rt, out); },
                       [this](const uint8_t* d, size_t n, size_t& p) { return ps2_syscalls::loadSifRpcState(rt, d, n, p); }});
    loaders.push_back({[&sif](auto& out) { ps2_stubs::saveSifCommandState(sif.command, out); },
                       [&sif](const uint8_t* d, size_t n, size_t& p) {
                         return ps2_stubs::loadSifCommandState(sif.command, d, n, p);
                       }});
    loaders.push_back({[&sif](auto& out) { ps2_stubs::saveLibsdState(sif.libsd, out); },
                       [&sif](const uint8_t* d, size_t n, size_t& p) { return ps2_stubs::loadLibsdState(sif.libsd, d, n, p); }});
    loaders.push_back({[this](auto& out) { rt.iopCore().saveState(out); },
                       [this](const uint8_t* d, size_t n, size_t& p) { return rt.iopCore().loadState(d, n, p); }});
  }
};

std::vector<uint8_t> saved(const Loader& l) {
  std::vector<uint8_t> out;
  l.save(out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once and kept between inputs, so state left by one input would leak into the next
  // without the reload of the baseline at the end.
  static Target t;
  if (size == 0) return 0;
  // With four loaders a first byte of 6 picks index 2, the libsd state. The size check above must
  // come first, as this reads data[0].
  const Loader& l = t.loaders[data[0] % t.loaders.size()];
  const std::vector<uint8_t> baseline = saved(l);
  size_t position = 0;
  // A refusal must also leave position at 0, not just the state unchanged.
  if (!l.load(data + 1, size - 1, position)) {
    if (position != 0 || saved(l) != baseline) std::abort();
    return 0;
  }
  const std::vector<uint8_t> once = saved(l);
  position = 0;
  // The accepted input may have had bytes left over, but a block the saver wrote must be consumed
  // to its last byte.
  if (!l.load(once.data(), once.size(), position) || position != once.size() || saved(l) != once) std::abort();
  position = 0;
  // Puts the chosen state back as it was before this input; a saved baseline that will not load is
  // a failure too.
  if (!l.load(baseline.data(), baseline.size(), position)) std::abort();
  return 0;
}
