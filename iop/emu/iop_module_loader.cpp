// IRX loading from host files and EE memory: read, place, relocate, give the
// start function its argument block, run it, record the module.
#include <algorithm>
#include <cstdio>
#include <string>

#include "iop/emu/iop_emulator_impl.h"
#include "iop/emu/iop_state_io.h"
#include "iop/emu/irx_elf.h"
#include "iop/iop_host.h"

namespace halx::iop {
namespace {

// Brings an IRX image into memory, starts it and records it as a module. A host file is read
// whole, while an EE buffer comes without a length and is measured from its ELF tables first. Both
// routes end in loadModuleImage, which has the image placed at the arena cursor, runs its entry
// point and then fills the record. Failures before the start return an empty result, and an id is
// taken only once placement has succeeded.
constexpr uint64_t kMaxImageBytes = 0x4000000;
constexpr size_t kMaxModulePath = 4096;  // the state reader's limit

std::string moduleName(const std::string& path) {
  // Device colons and both slashes count as separators, so cdrom0:\MODULES\SPIN.IRX;1 gives
  // SPIN.IRX;1. A path without any is its own name.
  const size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// There is no bounds check, so callers must make sure that four bytes exist at this offset. The
// top byte is cast first because shifting a value of 0x80 or more by 24 would overflow a signed
// int.
uint32_t u32At(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint32_t u16At(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }

// The file must resolve through the host's device map; no path is opened as given.
bool readHostImage(IopHost& host, const std::string& path, std::vector<uint8_t>& image) {
  const std::string hostPath = host.resolveGuestPath(path);
  if (hostPath.empty()) return false;
  const uint64_t handle = host.openHostFile(hostPath);
  if (!handle) return false;
  uint64_t size = 0, read = 0;
  // Empty files and files above 64 MiB are refused before the buffer is sized, and a short read
  // below counts as failure. The handle is closed on either outcome.
  bool ok = host.hostFileSize(handle, size) && size >= 1 && size <= kMaxImageBytes;
  if (ok) {
    image.resize(size);
    ok = host.readHostFile(handle, 0, image.data(), size, read) && read == size;
  }
  host.closeHostFile(handle);
  return ok;
}

}  // namespace

IopLoadResult IopEmulator::Impl::loadModuleFile(const std::string& path, const uint8_t* args, uint32_t argLength) {
  std::vector<uint8_t> image;
  if (!readHostImage(host, path, image)) {
    host.log(kIopLogWarning, "[IOP] failed to open IRX '" + path + "'");
    return {};
  }
  return loadModuleImage(path, image, args, argLength);
}

IopLoadResult IopEmulator::Impl::loadModuleFromEeBuffer(uint32_t eeAddress, const uint8_t* args, uint32_t argLength) {
  std::vector<uint8_t> header(52);
  if (!host.readEeMemory(eeAddress, header.data(), header.size())) return {};
  // Only a 32-bit little-endian ELF header for MIPS passes, with a stated header size of at least
  // the 52 bytes read here.
  if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F' || header[4] != 1 ||
      header[5] != 1 || u16At(header, 18) != 8 || u16At(header, 40) < 52) {
    return {};
  }
  const uint32_t phoff = u32At(header, 28), phentsize = u16At(header, 42), phnum = u16At(header, 44);
  const uint32_t shoff = u32At(header, 32), shentsize = u16At(header, 46), shnum = u16At(header, 48);
  // First estimate: the header and both tables. The sums are 64-bit so that large offsets cannot
  // wrap to a small size; a program table at 52 with one 32-byte entry gives 84.
  uint64_t size = std::max<uint64_t>({52, uint64_t{phoff} + uint64_t{phnum} * phentsize,
                                      uint64_t{shoff} + uint64_t{shnum} * shentsize});
  if (size > kMaxImageBytes) return {};
  std::vector<uint8_t> tables(size);
  if (!host.readEeMemory(eeAddress, tables.data(), size)) return {};
  if (shentsize >= 40) {
    for (uint32_t k = 0; k < shnum; ++k) {
      const size_t s = shoff + size_t{k} * shentsize;
      // Sections of type 8 (NOBITS) take no bytes in the file, so counting their size would ask
      // for memory beyond the image.
      if (u32At(tables, s + 4) != 8) size = std::max<uint64_t>(size, uint64_t{u32At(tables, s + 16)} + u32At(tables, s + 20));
    }
  }
  if (phentsize >= 32) {
    for (uint32_t k = 0; k < phnum; ++k) {
      const size_t p = phoff + size_t{k} * phentsize;
      // Uses the segment's size in the file, not its size in memory, since zero-filled space is
      // not part of the image.
      size = std::max<uint64_t>(size, uint64_t{u32At(tables, p + 4)} + u32At(tables, p + 16));
    }
  }
  // The sections and segments may have raised the size past the limit, so it is tested again
  // before the whole image is read from its start.
  if (size > kMaxImageBytes) return {};
  std::vector<uint8_t> image(size);
  if (!host.readEeMemory(eeAddress, image.data(), size)) return {};
  char name[32];
  std::snprintf(name, sizeof name, "buffer@0x%x", eeAddress);
  return loadModuleImage(name, image, args, argLength);
}

IopLoadResult IopEmulator::Impl::loadModuleImage(std::string path, const std::vector<uint8_t>& image,
                                                 const uint8_t* args, uint32_t argLength) {
  idle = 0;
  IopLoadResult result;
  // A record the state reader would refuse must never be made.
  if (path.size() > kMaxModulePath) {
    host.log(kIopLogError, "[IOP] IRX path longer than 4096 bytes");
    return result;
  }
  if (modules.size() >= kIopStateRecordLimit) {
    host.log(kIopLogError, "[IOP] module table full");
    return result;
  }
  const IrxPlacement placed = irx_elf::parse(image.data(), image.size(), memory, moduleArenaCursor);
  // The cursor is taken over whatever the status, before the failures are sorted out.
  moduleArenaCursor = placed.cursor;
  if (placed.status == IrxStatus::Invalid) host.log(kIopLogError, "[IOP] rejected invalid/non-MIPS IRX ELF");
  if (placed.status == IrxStatus::ArenaExhausted) host.log(kIopLogError, "[IOP] module arena exhausted");
  if (placed.status != IrxStatus::Loaded) return result;
  if (!placed.relocationsComplete) host.log(kIopLogWarning, "[IOP] one or more IRX relocations were unsupported");
  const int32_t id = static_cast<int32_t>(nextModuleId++);
  uint32_t block = 0;
  if (args && argLength > 0) {
    // The extra byte holds a terminating zero after the arguments; five argument bytes ask for six
    // and occupy one 16-byte granule.
    block = memory.allocate(argLength + 1, 16);
    if (block) {
      memory.writeBlock(block, args, argLength);
      memory.write8(block + argLength, 0);
      if (memory.dmaCompletionPending()) scheduleBusInterrupt();
    }
  }
  bool returned = false;
  // The entry point receives the argument length first and the block's address second, and runs
  // with the module's own gp.
  const int32_t start =
      static_cast<int32_t>(callGuest(placed.entry, argLength, block, 0, 0, placed.gp, kDefaultCallBudget, &returned));
  if (block) memory.free(block);
  // A start function still running at the end of its budget may yet serve:
  // it stays resident, and the cut is said, once, under the module's name.
  if (!returned)
    host.log(kIopLogWarning, "[IOP] start function of '" + moduleName(path) + "' ran past its " +
                                 std::to_string(kDefaultCallBudget) + "-cycle budget; counted resident");
  IopModuleRecord& record = modules[id];
  // Start results 0 and 2 count as resident, and so does a start function that was cut off; a
  // returned 1 does not.
  record = {id, path, moduleName(path), placed.base, placed.span, placed.entry, placed.gp,
            static_cast<uint8_t>(!returned || start == 0 || start == 2)};
  char line[128];
  std::snprintf(line, sizeof line, "[IOP] loaded IRX id=%d entry=0x%x base=0x%x start=%d", id, placed.entry,
                placed.base, start);
  host.log(kIopLogInfo, line);
  return {1, id, start};
}

}  // namespace halx::iop
