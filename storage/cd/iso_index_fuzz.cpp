// Fuzzes the ISO 9660 walk with untrusted images. The input is placed after
// the 16 system-area sectors, so it starts with the volume descriptor.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/cd/iso_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(16 * storage::kCdSectorSize, 0);
  image.insert(image.end(), data, data + size);
  storage::CdIsoIndex index;
  storage::MemoryImageReader reader(image.data(), image.size());
  index.build(reader);
  storage::IsoFileExtent out;
  for (const auto& [key, extent] : index.fullPathMap) {
    // Everything indexed lies inside the image.
    if (uint64_t{extent.lbn} * storage::kCdSectorSize + extent.size > image.size()) __builtin_trap();
    // Plain names are found again by their own key (others are legitimately
    // changed by the guest path rules: prefixes, spaces, versions).
    bool plain = !key.empty() && key.front() != '/' && key.back() != '/';
    for (char c : key) plain &= (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '/';
    if (plain && !index.find(key, out)) __builtin_trap();
  }
  index.find("cdrom0:\\DATA\\FILE.BIN;1", out);
  return 0;
}
