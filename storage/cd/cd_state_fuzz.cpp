// Fuzzes the sceCd block reader: a failed load changes nothing, and a block
// that loads writes back as the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "storage/cd/cd_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Host paths of a loaded registry must lie below the root; "/" admits
  // every absolute path the input names.
  storage::CdModuleState cd;
  cd.paths.cdRoot = "/";
  std::vector<uint8_t> before;
  storage::cdSaveState(cd, before);
  size_t pos = 0;
  if (!storage::cdLoadState(cd, data, size, pos)) {
    std::vector<uint8_t> after;
    storage::cdSaveState(cd, after);
    if (pos != 0 || after != before) __builtin_trap();
    return 0;
  }
  if (pos > size) __builtin_trap();
  std::vector<uint8_t> again;
  storage::cdSaveState(cd, again);
  storage::CdModuleState other;
  other.paths.cdRoot = "/";
  size_t pos2 = 0;
  if (!storage::cdLoadState(other, again.data(), again.size(), pos2) || pos2 != again.size()) __builtin_trap();
  std::vector<uint8_t> third;
  storage::cdSaveState(other, third);
  if (third != again) __builtin_trap();
  return 0;
}
