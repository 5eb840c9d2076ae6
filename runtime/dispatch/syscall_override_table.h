// The guest-installed syscall handlers of one runtime and the RDRAM words
// they are mirrored into (syscall_overrides.cpp); saved in the runtime's
// own chunk.
#pragma once

#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/int_types.h"

struct SyscallOverrideTable {
  std::mutex mutex;  // guards the two maps
  // Syscall number -> guest handler address.
  std::unordered_map<s32, u32> handlers;
  // RDRAM offsets of the kernel-view words written for them.
  std::unordered_set<u32> mirrorOffsets;
};
