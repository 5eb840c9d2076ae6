// Fuzzes the overlay-linker blob loader, which reads save-state bytes. The
// first input byte is the offset to load at. A refused blob must leave the
// hook state and the offset as they were; an accepted one must save back
// to the same fields (version 2 carries all of them).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/dispatch/title_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t start = data[0];
  const std::vector<uint8_t> blob(data + 1, data + size);
  TitleHookState& state = titleHookState();
  state = {};
  state.depth = 77;
  state.argSlots[3].active = 1;
  size_t offset = start;
  const bool accepted = overlayLinkerLoad(blob.data(), blob.size(), offset);
  if (!accepted) {
    if (offset != start || state.depth != 77 || !state.argSlots[3].active) __builtin_trap();
    return 0;
  }
  const size_t used = offset - start;
  if ((used != kOverlayLinkerBlobV1 && used != kOverlayLinkerBlobV2) || !overlayLinkerIsDefault()) __builtin_trap();
  std::vector<uint8_t> saved;
  overlayLinkerSave(saved);
  if (saved.size() != kOverlayLinkerBlobV2) __builtin_trap();
  // Depth, width anchor and its flag are the same bytes in both versions.
  if (std::memcmp(saved.data() + 4, blob.data() + start + 4, 9) != 0) __builtin_trap();
  if (used == kOverlayLinkerBlobV2 && std::memcmp(saved.data() + 13, blob.data() + start + 13, 5) != 0) __builtin_trap();
  return 0;
}
