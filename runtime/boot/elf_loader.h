// Boot executable loading: places the PT_LOAD segments of a 32-bit
// little-endian MIPS ELF into RDRAM or the scratchpad, registers executable
// code, places the guest heap above the image, identifies the file by its
// CRC-32 and hands over to the ROM-profile, IOP-reset and ELF-loaded hooks.
//
// Every failure comes back as ElfLoadResult::error with ok false (no
// exception escapes); the caller prints it. Segments copied before a failure
// stay in guest memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/memory/guest_heap.h"
#include "runtime/memory/ps2_memory.h"

// Byte source of an ELF image: a host file or a buffer.
class ElfSource {
 public:
  virtual ~ElfSource() = default;
  virtual uint64_t size() const = 0;
  // False unless all len bytes at offset were read.
  virtual bool read(uint64_t offset, void* dst, uint64_t len) = 0;
};

class ElfMemorySource : public ElfSource {
 public:
  ElfMemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint64_t size() const override { return m_size; }
  bool read(uint64_t offset, void* dst, uint64_t len) override;

 private:
  const uint8_t* m_data;
  size_t m_size;
};

// The runtime's record of a loaded executable (first one names the title).
struct LoadedImage {
  std::string name;  // file name without folders
  uint32_t base = 0;  // lowest loaded virtual address
  uint64_t size = 0;  // highest loaded end minus base
  uint8_t loaded = 0;
};

struct ElfSegmentPlacement {
  uint32_t index = 0;       // program-header index
  uint32_t vaddr = 0;
  uint32_t target = 0;      // RDRAM or scratchpad offset
  bool scratchpad = false;
  uint32_t fileSize = 0;
  uint32_t memSize = 0;
  uint32_t flags = 0;
};

struct ElfLoadResult {
  bool ok = false;
  std::string error;          // the one line to print when !ok
  bool entryRecorded = false; // header accepted: entry is the boot pc
  uint32_t entry = 0;
  std::vector<ElfSegmentPlacement> segments;
  uint32_t imageEnd = 0x100000;  // end of the highest RDRAM segment
  LoadedImage image;
  uint32_t crc = 0;
  bool crcValid = false;
};

struct RomProfileRequest {
  std::string moduleName;
  uint32_t entry = 0;
  uint32_t crc = 0;  // 0 when it could not be computed
};

// Neighbouring services the boot load calls; empty members are skipped
// (an empty ROM-profile lookup succeeds without configuring anything).
struct ElfLoadHooks {
  std::function<bool(const RomProfileRequest& request, std::string& error)> findRomProfile;
  std::function<void()> resetIop;
  std::function<void(const std::string& path, uint32_t entry, uint32_t crc, bool crcValid)> notifyElfLoaded;
};

// Header checks and segment placement. `displayName` is the path used in
// messages. Does not touch the heap or the hooks.
ElfLoadResult loadElfSegments(PS2Memory& memory, ElfSource& source, const std::string& displayName);

// The whole boot load: I/O paths, segments, heap placement, CRC-32, ROM
// profile, IOP reset and ELF-loaded hooks.
ElfLoadResult loadBootElf(PS2Memory& memory, GuestHeap& heap, const std::string& path, const ElfLoadHooks& hooks);

// Text after the last '/' or '\'.
std::string elfFileName(const std::string& path);
