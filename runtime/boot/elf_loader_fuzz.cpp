// libFuzzer target: arbitrary bytes as a boot executable. The loader must
// reject or place them without touching memory outside the guest buffers.
#include <cstddef>
#include <cstdint>

#include "runtime/boot/elf_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PS2Memory* memory = [] {
    auto* m = new PS2Memory;
    m->initialize();
    // One mapped TLB page so translated addresses are reached too.
    m->writeTlbEntry(0, 0xC0000000, 0x01FFF, 0, true);
    return m;
  }();
  ElfMemorySource source(data, size);
  ElfLoadResult result = loadElfSegments(*memory, source, "fuzz.elf");
  if (result.ok && result.segments.empty()) __builtin_trap();
  memory->codeRegions().clear();
  return 0;
}
