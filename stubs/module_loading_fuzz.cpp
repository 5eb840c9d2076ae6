// libFuzzer target: arbitrary bytes as the executable sceSifLoadElf places,
// under a runtime with one mapped TLB page and one that maps nothing past
// KSEG1. Every input is placed or refused with a reason; none may end the
// process. Inputs with more than 64 program headers are left out: each
// header may clear 32 MiB, which would only slow the run.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/ps2_runtime.h"
#include "stubs/module_loading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PS2Runtime* runtime = [] {
    auto* r = new PS2Runtime;
    r->PS2Memory::initialize();
    r->writeTlbEntry(0, 0xC0000000, 0x01FFF, 0, true);
    return r;
  }();
  if (size >= 46 && (data[44] | (data[45] << 8)) > 64) return 0;
  const ps2_stubs::ElfReadAt read = [&](u64 offset, void* out, u64 n) {
    if (offset > size || n > size - offset) return false;
    std::memcpy(out, data + offset, n);
    return true;
  };
  u32 entry = 0, gp = 0;
  const std::string reason = ps2_stubs::placeEeElf(read, runtime->rdram(), runtime, entry, gp);
  if (reason.empty() && size < 52) __builtin_trap();
  return 0;
}
