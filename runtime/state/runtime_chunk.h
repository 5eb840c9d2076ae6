// The "RT00" chunk: the runtime's own tables (boot context, thread-exit
// handlers, syscall overrides and mirrors, guest heap, aligned region,
// active overlay, loaded modules). Unordered tables are written in key
// order so two captures of one machine are byte-identical.
#pragma once

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ee_scheduler.h"
#include "platform/int_types.h"
#include "runtime/boot/elf_loader.h"
#include "runtime/memory/guest_heap.h"

class PS2Runtime;

namespace machine_state {

inline constexpr u32 kRuntimeChunkVersion = 1;
inline constexpr u32 kContextSize = 1648;

struct RuntimeTables {
  std::array<u8, kContextSize> context{};
  std::map<s32, std::vector<EeExitHandler>> exitHandlers;
  std::vector<std::pair<s32, u32>> syscallOverrides;  // number, handler
  std::vector<u32> mirrorOffsets;
  u32 heapStart = 0, heapHighWater = 0, heapEnd = 0, heapConfiguredBase = 0;
  bool heapReady = false;
  std::vector<GuestHeapBlock> heapBlocks;
  u32 alignedFloor = 0, alignedTop = 0;
  std::string overlayName;
  std::vector<LoadedImage> modules;
};

// Each table under its own lock, one at a time.
RuntimeTables gatherRuntimeTables(PS2Runtime& runtime);
void encodeRuntimeChunk(const RuntimeTables& tables, std::vector<u8>& out);
// Parses and checks everything (limits, RDRAM bounds, block order) into
// `out`; false with the fixed message of the first fault.
bool parseRuntimeChunk(const u8* data, size_t size, RuntimeTables& out, std::string* error);
// Replaces the runtime's tables; the overlay is activated by name (none
// when it is not registered).
void applyRuntimeTables(PS2Runtime& runtime, const RuntimeTables& tables);

}  // namespace machine_state
