// Feeds the kernel's state loader, on a kernel built from guest memory
// alone, with a started kernel's blob patched and cut by the input (byte 0
// picks raw input instead). A blob is refused or taken without a crash; a
// taken blob saves to bytes that load again and save to the same bytes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/ee_scheduler.h"
#include "runtime/memory/guest_heap.h"
#include "runtime/memory/ps2_memory.h"

namespace {

class NoRuntime final : public EeKernelHost {
 public:
  PS2Runtime* guestRuntime() override { return nullptr; }
  bool hasGuestFunction(u32) override { return false; }
  GuestFunction lookupFunction(u32) override { return nullptr; }
  void reportMissingFunction(u8*, R5900Context&) override {}
  bool isStopRequested() const override { return false; }
  bool activateOverlayFromMemory(u8*) override { return false; }
  bool lookupSyscallOverride(s32, u32&) override { return false; }
  void installSyscallOverride(u8*, s32, u32) override {}
};

struct Rig {
  PS2Memory memory;
  EeCycleBudget budget;
  NoRuntime host;
  GuestHeap heap;
  EeScheduler kernel{memory, budget, host, heap};
  std::vector<u8> started;
  Rig() {
    if (!memory.initialize(PS2_RAM_SIZE)) std::abort();
    R5900Context boot;
    boot.reset();
    boot.pc = 0x100000;
    boot.gpr[GPR_SP].d[0] = 0x1F00000;
    kernel.start(memory.rdram(), boot);
    kernel.saveState(started);
  }
};

// Input after byte 0: a u16 length to cut at, then (u16 offset, u8 value) patches.
std::vector<u8> patched(const std::vector<u8>& base, const uint8_t* in, size_t n) {
  std::vector<u8> blob = base;
  if (n >= 2) blob.resize(std::min<size_t>(blob.size(), in[0] | in[1] << 8));
  for (size_t i = 2; i + 3 <= n && !blob.empty(); i += 3) blob[(in[i] | in[i + 1] << 8) % blob.size()] = in[i + 2];
  return blob;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  if (size == 0) return 0;
  const std::vector<u8> blob =
      data[0] & 1 ? std::vector<u8>(data + 1, data + size) : patched(rig.started, data + 1, size - 1);
  u64 offset = 0;
  if (!rig.kernel.loadState(blob.data(), blob.size(), offset)) return 0;
  std::vector<u8> first, second;
  rig.kernel.saveState(first);
  offset = 0;
  if (!rig.kernel.loadState(first.data(), first.size(), offset) || offset != first.size()) std::abort();
  rig.kernel.saveState(second);
  if (first != second) std::abort();
  return 0;
}
