// Import stubs and the library registry. A stub (jr ra; addiu zero, zero, n)
// is resolved once by searching IOP RAM backwards for its import descriptor;
// a direct-mapped cache keyed by stub address keeps later calls to four
// comparisons, and stays valid only while both generation counters hold.
// The registry holds the export tables IRX modules registered via loadcore.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halx::iop {

class IopMemory;

enum class IopLibraryKind : uint8_t {
  Sysmem = 1, Cdvdman, Loadcore, Thbase, Thsemap, Thevent, Sifcmd, Intrman, Secrman, Modload,
  Ioman, Sifman, Vblank, Timrman, Dmacman, Stdio, Sysclib, Heaplib, Other,
};

IopLibraryKind libraryKindFromName(std::string_view name);

struct IopImportCall {
  std::string_view name;
  uint16_t exportNumber = 0;
  uint16_t version = 0;
  IopLibraryKind kind = IopLibraryKind::Other;
};

struct IopRegisteredLibrary {
  uint32_t tableAddress = 0;
  uint16_t version = 0;
  std::string name;
  std::vector<uint32_t> exports;
};

constexpr uint32_t kImportDescriptorMagic = 0x41E00000;
constexpr uint32_t kExportTableMagic = 0x41C00000;
// Bits 16..23 of a version request: the major version must match.
constexpr uint32_t kRequireMajorVersion = 0x10000;

class IopImportTable {
 public:
  explicit IopImportTable(IopMemory& memory);

  // pc is word-aligned in RAM and holds jr ra; stubWord is the next word.
  bool resolveStub(uint32_t pc, uint32_t stubWord, IopImportCall& call);

  bool registerLibrary(uint32_t address);
  bool releaseLibrary(uint32_t address);
  int32_t setExportTableMode(uint32_t address, uint32_t mode);
  const IopRegisteredLibrary* findLibrary(std::string_view name, uint32_t versionRequest) const;
  uint32_t libraryTableAddress(std::string_view name, uint32_t versionRequest) const;
  uint32_t exportAddress(std::string_view name, uint32_t exportNumber, uint32_t versionRequest) const;
  size_t libraryCount() const { return registry_.size(); }

  void reset();
  void saveState(std::vector<uint8_t>& out) const;
  bool loadState(const uint8_t* data, size_t size, size_t& cursor);
  using Registry = std::map<uint32_t, IopRegisteredLibrary>;
  bool parseState(const uint8_t* data, size_t size, size_t& cursor, Registry& staged) const;
  void commitState(Registry&& staged);

 private:
  struct CacheEntry {
    uint64_t codeGeneration = 0;
    uint64_t tableGeneration = 0;
    uint32_t pc = 0xFFFFFFFF;
    uint32_t stubWord = 0;
    uint16_t exportNumber = 0;
    uint16_t version = 0;
    IopLibraryKind kind = IopLibraryKind::Other;
    uint8_t nameLength = 0;
    char name[9] = {};
  };
  static constexpr size_t kCacheEntries = 2048;

  std::optional<uint32_t> findFirstStub(uint32_t stubAddress);
  bool validDescriptor(uint32_t firstStub, uint32_t stubAddress);
  void clearCache();

  IopMemory* memory_;
  Registry registry_;
  std::vector<CacheEntry> cache_;
  uint64_t tableGeneration_ = 1;
};

}  // namespace halx::iop
