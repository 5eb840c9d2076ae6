// Untrusted ELF bytes through the reader, the analysis and the emitters:
// faults must come back as exceptions, never as out-of-bounds accesses.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "tools/ee_translate/analysis.h"
#include "tools/ee_translate/elf_image.h"
#include "tools/ee_translate/module_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ee_translate;
  try {
    ElfImage elf = ElfImage::parse(std::vector<uint8_t>(data, data + size));
    uint64_t lo = UINT32_MAX, hi = 0;
    for (const auto& r : elf.textRanges()) {
      lo = std::min<uint64_t>(lo, r.start);
      hi = std::max<uint64_t>(hi, r.end);
    }
    if (hi > lo && hi - lo > (1u << 18)) return 0;  // keep single runs short
    ModuleAnalysis m = analyseModule(elf, {});
    ModuleOptions mo;
    mo.parts = 2;
    (void)renderModule(elf, m, mo);
  } catch (const std::exception&) {
  }
  return 0;
}
