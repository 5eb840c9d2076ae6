// IRX images: validation, placement (fixed ET_EXEC or into the module arena),
// segment or section copy into IOP RAM, and MIPS REL/RELA relocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halx::iop {

class IopMemory;

constexpr uint32_t kModuleArenaStart = 0x10000;
constexpr uint32_t kModuleArenaEnd = 0x120000;

enum class IrxStatus : uint8_t { Loaded = 0, Invalid = 1, ArenaExhausted = 2, Incomplete = 3 };

struct IrxPlacement {
  IrxStatus status = IrxStatus::Incomplete;
  uint32_t base = 0;
  uint32_t span = 0;
  uint32_t entry = 0;
  uint32_t gp = 0;
  uint32_t cursor = 0;  // the arena cursor after placement, set even when the copy fails
  bool relocationsComplete = true;
};

namespace irx_elf {
// Leaves the image in IOP RAM; the cursor is where relocatable images go.
IrxPlacement parse(const uint8_t* image, size_t size, IopMemory& memory, uint32_t cursor);
}  // namespace irx_elf

}  // namespace halx::iop
