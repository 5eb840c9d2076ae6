/*
 * Loads a boot ELF in two layers. The inner one checks the header, then validates and copies one
 * program header at a time, so a late failure leaves earlier segments written. The outer one sets
 * the I/O paths, runs the inner one on the file, then uses its results: the image end places the
 * heap, and the entry and CRC-32 decide whether the file may run before the hooks see it. Both
 * layers turn standard exceptions into a failed result.
 */
#include "runtime/boot/elf_loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/boot/boot_identity.h"
#include "runtime/boot/file_crc32.h"
#include "runtime/boot/io_paths.h"
#include "runtime/dispatch/guest_function_table.h"

namespace {

constexpr uint64_t kHeaderSize = 52;
constexpr uint64_t kPhdrSize = 32;
constexpr uint32_t kPtLoad = 1;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

class ElfFileSource : public ElfSource {
 public:
  explicit ElfFileSource(const std::string& path) {
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    // Folders and devices are turned away because the bounds checks rely on st_size, which is a
    // byte count for a regular file. isOpen is then false and the size stays 0.
    if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(m_fd);
      m_fd = -1;
    }
    if (m_fd >= 0) m_size = static_cast<uint64_t>(st.st_size);
  }
  ~ElfFileSource() override {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool isOpen() const { return m_fd >= 0; }
  uint64_t size() const override { return m_size; }
  bool read(uint64_t offset, void* dst, uint64_t len) override {
    auto* out = static_cast<uint8_t*>(dst);
    while (len > 0) {
      // One pread may return fewer bytes than asked, so the loop advances by what arrived. A
      // request is capped at 1 GiB, and both end of file and an error make the read fail.
      const ssize_t n = ::pread(m_fd, out, static_cast<size_t>(std::min<uint64_t>(len, 1u << 30)), static_cast<off_t>(offset));
      if (n <= 0) return false;
      out += n;
      offset += static_cast<uint64_t>(n);
      len -= static_cast<uint64_t>(n);
    }
    return true;
  }

 private:
  int m_fd = -1;
  uint64_t m_size = 0;
};

// Takes the result by value and keeps its other fields, so a failure after the header checks still
// reports the entry and the segments placed so far.
ElfLoadResult fail(ElfLoadResult r, std::string message) {
  r.ok = false;
  r.error = std::move(message);
  return r;
}

ElfLoadResult placeSegments(PS2Memory& memory, ElfSource& source, const std::string& name) {
  ElfLoadResult r;
  const uint64_t fileSize = source.size();
  if (fileSize < kHeaderSize) return fail(r, "ELF file is too small: " + name);
  uint8_t eh[kHeaderSize];
  if (!source.read(0, eh, sizeof eh)) return fail(r, "Failed to read ELF header from: " + name);
  if (eh[0] != 0x7F || eh[1] != 'E' || eh[2] != 'L' || eh[3] != 'F') return fail(r, "Invalid ELF magic number");
  if (eh[4] != 1 || eh[5] != 1) return fail(r, "Unsupported ELF format (expected 32-bit little-endian).");
  if (le16(eh + 18) != 8 || le16(eh + 16) != 2) return fail(r, "Not a MIPS executable ELF file");

  const uint32_t entry = le32(eh + 24);
  // Offsets and sizes are held in 64 bits so that sums do not wrap: 0xFFFFFFF0 plus one 32-byte
  // entry gives 0x100000010, past the end of the file, where 32 bits would give 0x10 and pass.
  const uint64_t phoff = le32(eh + 28);
  const uint64_t phentsize = le16(eh + 42);
  const uint64_t phnum = le16(eh + 44);
  if (phnum != 0 && phentsize < kPhdrSize)
    return fail(r, "Unsupported ELF program-header entry size: " + std::to_string(phentsize));
  if (phoff + phentsize * phnum > fileSize) return fail(r, "ELF program-header table is out of range.");
  r.entry = entry;
  r.entryRecorded = true;

  uint64_t lowest = 0xFFFFFFFF, highest = 0;
  bool loaded = false;
  for (uint64_t i = 0; i < phnum; ++i) {
    const std::string idx = std::to_string(i);
    const uint64_t at = phoff + i * phentsize;
    if (at + kPhdrSize > fileSize) return fail(r, "ELF program header " + idx + " is out of range.");
    uint8_t ph[kPhdrSize];
    if (!source.read(at, ph, sizeof ph)) return fail(r, "Failed to read ELF program header " + idx);
    const uint32_t type = le32(ph + 0);
    const uint64_t offset = le32(ph + 4);
    const uint32_t vaddr = le32(ph + 8);
    const uint64_t filesz = le32(ph + 16);
    const uint64_t memsz = le32(ph + 20);
    const uint32_t flags = le32(ph + 24);
    // Empty segments are skipped before their other fields are checked, so an odd address or
    // offset in one cannot fail the load.
    if (type != kPtLoad || memsz == 0) continue;
    if (filesz > memsz) return fail(r, "ELF segment " + idx + " has filesz > memsz.");
    if (offset + filesz > fileSize) return fail(r, "ELF segment " + idx + " exceeds file bounds.");

    uint32_t target = 0;
    try {
      target = memory.translateOrThrow(vaddr);
    } catch (const std::exception& e) {
      return fail(r, "Failed to translate ELF segment " + idx + " virtual address 0x" + hex(vaddr) + ": " + e.what());
    }
    // The mirror at 0xF0000000 translates to a scratchpad offset too, so the
    // destination follows the guest address, never the translated value.
    const bool toScratchpad = PS2Memory::isScratchpadAddress(vaddr);
    const uint64_t limit = toScratchpad ? PS2_SCRATCHPAD_SIZE : PS2_RAM_SIZE;
    // memsz, not filesz, is held against the limit because the zero fill below writes to this
    // memory too.
    if (uint64_t(target) + memsz > limit)
      return fail(r, "ELF segment " + idx + " exceeds " + (toScratchpad ? "scratchpad" : "RDRAM") + " bounds (vaddr=0x" +
                         hex(vaddr) + " memsz=0x" + hex(memsz) + ").");
    uint8_t* base = toScratchpad ? memory.scratchpad() : memory.rdram();
    if (!base) return fail(r, "ELF segment " + idx + " has no destination memory backing.");
    if (filesz && !source.read(offset, base + target, filesz))
      return fail(r, "Failed to read ELF segment " + idx + " payload.");
    std::memset(base + target + filesz, 0, static_cast<size_t>(memsz - filesz));

    // Scratchpad segments do not count, since the image end is an RDRAM offset used to place the
    // heap.
    if (!toScratchpad) r.imageEnd = static_cast<uint32_t>(std::max<uint64_t>(r.imageEnd, target + memsz));
    // Bit 0 is the ELF execute flag. Only bytes that come from the file count as code, and the end
    // must fit the 32-bit bound it is registered with.
    if ((flags & 1) && filesz != 0 && uint64_t(vaddr) + filesz <= 0xFFFFFFFFull)
      memory.registerCodeRegion(vaddr, static_cast<uint32_t>(vaddr + filesz));
    loaded = true;
    highest = std::max<uint64_t>(highest, std::min<uint64_t>(uint64_t(vaddr) + memsz, 0xFFFFFFFFull));
    lowest = std::min<uint64_t>(lowest, vaddr);
    r.segments.push_back({static_cast<uint32_t>(i), vaddr, target, toScratchpad, static_cast<uint32_t>(filesz),
                          static_cast<uint32_t>(memsz), flags});
  }
  if (!loaded) return fail(r, "ELF contains no loadable PT_LOAD segments.");

  r.image.name = elfFileName(name);
  r.image.base = static_cast<uint32_t>(lowest);
  r.image.size = lowest < highest ? highest - lowest : 0;
  r.image.loaded = 1;
  r.ok = true;
  return r;
}

}  // namespace

bool ElfMemorySource::read(uint64_t offset, void* dst, uint64_t len) {
  // Comparing len with the remainder avoids adding offset and len, a sum that could wrap and pass.
  if (offset > m_size || len > m_size - offset) return false;
  std::memcpy(dst, m_data + offset, static_cast<size_t>(len));
  return true;
}

std::string elfFileName(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

ElfLoadResult loadElfSegments(PS2Memory& memory, ElfSource& source, const std::string& displayName) {
  try {
    return placeSegments(memory, source, displayName);
  } catch (const std::exception& e) {
    ElfLoadResult r;
    r.error = std::string("Failed to load ELF segments: ") + e.what();
    return r;
  }
}

namespace {

ElfLoadResult loadBootElfUnguarded(PS2Memory& memory, GuestHeap& heap, const std::string& path,
                                   const ElfLoadHooks& hooks) {
  configureIoPaths(path);
  ElfFileSource file(path);
  if (!file.isOpen()) return fail(ElfLoadResult{}, "Failed to open ELF file: " + path);
  ElfLoadResult r = loadElfSegments(memory, file, path);
  if (!r.ok) return r;

  // The heap moves before the identity check and the hooks, so it stays moved when one of those
  // fails.
  heap.placeAboveImage(r.imageEnd);

  r.crcValid = computeFileCrc32(path, r.crc);
  if (!r.crcValid) {
    // A missing CRC-32 does not stop the load: the profile request then carries 0, and the
    // identity check skips its comparison.
    r.crc = 0;
    std::fprintf(stderr, "[halxIOP] failed to compute ELF CRC32 for '%s'\n", path.c_str());
  }
  const BootIdentity id = checkBootIdentity(mainModuleTable(), path, r.entry, r.crc, r.crcValid);
  if (!id.refusal.empty()) return fail(std::move(r), id.refusal);
  if (!id.warning.empty()) std::fprintf(stderr, "%s\n", id.warning.c_str());
  if (hooks.findRomProfile) {
    std::string error;
    if (!hooks.findRomProfile(RomProfileRequest{r.image.name, r.entry, r.crc}, error))
      return fail(std::move(r), "[ROM0] failed to configure profile: " + error);
  }
  // Reached only once the profile lookup has succeeded or was left empty. The notification comes
  // last, so its receiver runs after the IOP reset.
  if (hooks.resetIop) hooks.resetIop();
  if (hooks.notifyElfLoaded) hooks.notifyElfLoaded(path, r.entry, r.crc, r.crcValid);
  return r;
}

}  // namespace

ElfLoadResult loadBootElf(PS2Memory& memory, GuestHeap& heap, const std::string& path, const ElfLoadHooks& hooks) {
  try {
    return loadBootElfUnguarded(memory, heap, path, hooks);
  } catch (const std::exception& e) {
    // An exception discards the partial result, so unlike an ordinary failure this one carries no
    // entry or segments.
    return fail(ElfLoadResult{}, std::string("ELF load failed: ") + e.what());
  }
}
