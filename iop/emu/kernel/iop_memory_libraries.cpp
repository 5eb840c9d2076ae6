// sysmem, heaplib and loadcore exports.
#include <string>

#include "iop/emu/iop_import_table.h"
#include "iop/emu/iop_memory.h"
#include "iop/emu/kernel/iop_libraries.h"
#include "iop/emu/r3000_interpreter.h"
#include "iop/iop_host.h"

namespace halx::iop {
namespace {

constexpr uint32_t kMinusOne = 0xFFFFFFFF;
constexpr uint32_t kKprintfLimit = 512;

}  // namespace

bool IopSysmem::handleImport(uint16_t exportNumber, IopCpuContext& ctx) {
  const uint32_t a0 = ctx.gpr[kRegA0], a1 = ctx.gpr[kRegA1], a2 = ctx.gpr[kRegA2];
  uint32_t& v0 = ctx.gpr[kRegV0];
  switch (exportNumber) {
    // Only a0 == 2 passes a2 on to the allocator; for other values a2 is ignored.
    case 4: v0 = a0 == 2 ? memory_->allocate(a1, 16, a2) : memory_->allocate(a1, 16); return true;
    case 5: v0 = memory_->free(a0) ? 0 : kMinusOne; return true;
    case 6: v0 = kIopRamBytes; return true;
    case 7: v0 = memory_->largestFreeBlock(); return true;
    case 8: v0 = memory_->totalFreeBytes(); return true;
    // When no allocation is found this answers 0, whereas the size query below answers -1.
    case 9: v0 = memory_->findAllocation(a0) ? memory_->findAllocation(a0)->start : 0; return true;
    case 10: v0 = memory_->findAllocation(a0) ? memory_->findAllocation(a0)->size : kMinusOne; return true;
    case 14: {
      const std::string text = memory_->readCString(a0, kKprintfLimit);
      // The text is logged as read, without expanding format directives, and v0 is the length of
      // what was read.
      host_->log(kIopLogInfo, "[IOP Kprintf] " + text);
      v0 = static_cast<uint32_t>(text.size());
      return true;
    }
    case 15: v0 = 0; return true;
    default: return false;
  }
}

bool IopHeaplib::handleImport(uint16_t exportNumber, IopCpuContext& ctx) {
  const uint32_t a0 = ctx.gpr[kRegA0], a1 = ctx.gpr[kRegA1];
  uint32_t& v0 = ctx.gpr[kRegV0];
  switch (exportNumber) {
    case 4: v0 = memory_->allocate(16, 16); return true;  // a heap is only a token block
    case 5:
      // This frees the token block alone; blocks handed out by export 6 are not tied to a heap and
      // stay allocated. v0 is 0 even when the free fails.
      if (a0) memory_->free(a0);
      v0 = 0;
      return true;
    // The heap in a0 is not looked at, because all heaps draw on the one allocator.
    case 6: v0 = memory_->allocate(a1, 16); return true;
    case 7: v0 = memory_->free(a1) ? 0 : kMinusOne; return true;
    case 8: v0 = memory_->largestFreeBlock(); return true;
    case 11: v0 = 0; return true;
    case 15: v0 = memory_->findAllocation(a0) ? memory_->findAllocation(a0)->size : kMinusOne; return true;
    default: return false;
  }
}

bool IopLoadcore::handleImport(uint16_t exportNumber, IopCpuContext& ctx) {
  const uint32_t a0 = ctx.gpr[kRegA0], a1 = ctx.gpr[kRegA1];
  uint32_t& v0 = ctx.gpr[kRegV0];
  switch (exportNumber) {
    // These are answered with 0 and have no other effect.
    case 3: case 4: case 5: case 8: case 9: case 12: case 13: case 14: case 15: case 16: case 17: case 20: case 21:
      v0 = 0;
      return true;
    case 6:
    case 10: v0 = imports_->registerLibrary(a0) ? 0 : kMinusOne; return true;
    case 7: v0 = imports_->releaseLibrary(a0) ? 0 : kMinusOne; return true;
    case 11: {
      v0 = 0;
      // The 20-byte header must fit below 0x200000: the highest start let through, 0x1FFFEC, plus
      // 20 is exactly that. A refused address yields 0, the same answer as a library that is not
      // found.
      if (a0 == 0 || (a0 & kIopAddressMask) > 0x1FFFEC) return true;
      const uint16_t version = memory_->read16(a0 + 8);
      const std::string name = memory_->readCString((a0 & kIopAddressMask) + 12, 8);
      const uint32_t table = imports_->libraryTableAddress(name, version | kRequireMajorVersion);
      // The caller gets the address just past the 20-byte header, not the table itself.
      v0 = table ? table + 20 : 0;
      return true;
    }
    case 27: v0 = static_cast<uint32_t>(imports_->setExportTableMode(a0, a1)); return true;
    default: return false;
  }
}

}  // namespace halx::iop
