/*
 * Turns an import stub that the emulated CPU has reached into a library name, version, export
 * number and kind, and keeps the export tables that guest modules register. resolveStub answers
 * from a cache, and on a miss walks back through RAM to the descriptor. The dispatcher asks
 * exportAddress for a guest function when no host library has served the call. Registering or
 * releasing a library needs no cache flush, because an entry holds a name and number but no target
 * address. Loading a state parses into a separate registry and commits it only when the whole
 * parse succeeds.
 */
#include "iop/emu/iop_import_table.h"

#include <cstring>

#include "iop/emu/iop_memory.h"
#include "iop/emu/iop_state_io.h"

namespace halx::iop {
namespace {

constexpr uint32_t kStateVersion = 1;
// This is 0x10000 less the 20-byte descriptor header, so the farthest magic word read lies exactly
// 0x10000 below the stub: for a stub at 0x20000 the search ends at first stub 0x10014, whose
// descriptor is at 0x10000.
constexpr uint32_t kSearchWindow = 65516;
constexpr uint32_t kMaxExports = 1024;

struct KindName {
  const char* name;
  IopLibraryKind kind;
};
constexpr KindName kKindNames[] = {
    {"sysmem", IopLibraryKind::Sysmem},   {"cdvdman", IopLibraryKind::Cdvdman}, {"loadcore", IopLibraryKind::Loadcore},
    {"thbase", IopLibraryKind::Thbase},   {"threadman", IopLibraryKind::Thbase}, {"thsemap", IopLibraryKind::Thsemap},
    {"thevent", IopLibraryKind::Thevent}, {"sifcmd", IopLibraryKind::Sifcmd},   {"intrman", IopLibraryKind::Intrman},
    {"secrman", IopLibraryKind::Secrman}, {"modload", IopLibraryKind::Modload}, {"ioman", IopLibraryKind::Ioman},
    {"sifman", IopLibraryKind::Sifman},   {"vblank", IopLibraryKind::Vblank},   {"timrman", IopLibraryKind::Timrman},
    {"dmacman", IopLibraryKind::Dmacman}, {"stdio", IopLibraryKind::Stdio},     {"sysclib", IopLibraryKind::Sysclib},
    {"heaplib", IopLibraryKind::Heaplib},
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (lower(a[k]) != lower(b[k])) return false;
  }
  return true;
}

// Up to 8 bytes at address, cut at the first NUL.
std::string readName(IopMemory& m, uint32_t address) {
  std::string name;
  for (uint32_t k = 0; k < 8; ++k) {
    const uint8_t c = m.read8(address + k);
    if (!c) break;
    name.push_back(static_cast<char>(c));
  }
  return name;
}

}  // namespace

IopLibraryKind libraryKindFromName(std::string_view name) {
  for (const KindName& row : kKindNames) {
    if (sameName(name, row.name)) return row.kind;
  }
  return IopLibraryKind::Other;
}

IopImportTable::IopImportTable(IopMemory& memory) : memory_(&memory), cache_(kCacheEntries) {}

void IopImportTable::clearCache() { std::fill(cache_.begin(), cache_.end(), CacheEntry{}); }

void IopImportTable::reset() {
  registry_.clear();
  clearCache();
  ++tableGeneration_;
}

// The caller has already matched the jr ra at pc, and stubWord is the word after it, with the
// export number in its low half. On success call.name points into the cache entry, so it is valid
// only until that slot is refilled or cleared.
bool IopImportTable::resolveStub(uint32_t pc, uint32_t stubWord, IopImportCall& call) {
  const uint32_t stubAddress = pc & kIopAddressMask;
  CacheEntry& entry = cache_[(stubAddress >> 2) & (kCacheEntries - 1)];
  // An entry counts only if all four keys agree. The full address is compared because many stubs
  // share a slot, and the stub word because the executing word decides the export number.
  if (entry.pc != stubAddress || entry.codeGeneration != memory_->codeGeneration() ||
      entry.tableGeneration != tableGeneration_ || entry.stubWord != stubWord) {
    const std::optional<uint32_t> firstStub = findFirstStub(stubAddress);
    if (!firstStub) return false;
    // Marking first: a later write into the descriptor or stubs bumps the generation.
    memory_->markCodePages(*firstStub - 20, stubAddress + 8);
    const std::string name = readName(*memory_, *firstStub - 8);
    entry.codeGeneration = memory_->codeGeneration();
    entry.tableGeneration = tableGeneration_;
    entry.pc = stubAddress;
    entry.stubWord = stubWord;
    entry.exportNumber = static_cast<uint16_t>(stubWord & 0xFFFF);
    entry.version = memory_->read16(*firstStub - 12);
    entry.kind = libraryKindFromName(name);
    entry.nameLength = static_cast<uint8_t>(name.size());
    std::memset(entry.name, 0, sizeof entry.name);
    std::memcpy(entry.name, name.data(), name.size());
  }
  call.name = std::string_view(entry.name, entry.nameLength);
  call.exportNumber = entry.exportNumber;
  call.version = entry.version;
  call.kind = entry.kind;
  return true;
}

// Tries each word downwards as a possible first stub, looking for the magic 20 bytes before it.
// For 0x401C with a descriptor at 0x4000, the third try, 0x4014, matches. A magic word that fails
// validation does not end the search. The limit of 20 for low addresses keeps the subtraction from
// wrapping below zero.
std::optional<uint32_t> IopImportTable::findFirstStub(uint32_t stubAddress) {
  const uint32_t lowerLimit = stubAddress > 0x10000 ? stubAddress - kSearchWindow : 20;
  for (uint32_t firstStub = stubAddress & ~3u; firstStub >= lowerLimit; firstStub -= 4) {
    if (memory_->read32(firstStub - 20) == kImportDescriptorMagic) {
      if (validDescriptor(firstStub, stubAddress)) return firstStub;
    } else if (firstStub == lowerLimit) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The stub run from firstStub to the calling stub has no terminating pair.
bool IopImportTable::validDescriptor(uint32_t firstStub, uint32_t stubAddress) {
  if (stubAddress < firstStub || (stubAddress - firstStub) % 8 != 0 || firstStub + 7 >= kIopRamBytes) return false;
  for (uint32_t s = firstStub; s <= stubAddress && s + 7 < kIopRamBytes; s += 8) {
    // A pair of zero words closes a stub list, so a stub beyond it cannot belong to this
    // descriptor.
    if (memory_->read32(s) == 0 && memory_->read32(s + 4) == 0) return false;
    if (s == stubAddress) return true;
  }
  return false;
}

bool IopImportTable::registerLibrary(uint32_t address) {
  const uint32_t table = address & kIopAddressMask;
  // The header is 20 bytes, and 0x1FFFEC is the last address where it fits below the end of RAM. A
  // refusal here or further down leaves the registry unchanged.
  if (table > 0x1FFFEC || memory_->read32(table) != kExportTableMagic) return false;
  IopRegisteredLibrary library;
  library.tableAddress = table;
  library.version = memory_->read16(table + 8);
  library.name = readName(*memory_, table + 12);
  for (uint32_t at = table + 20; at + 3 < kIopRamBytes; at += 4) {
    const uint32_t word = memory_->read32(at);
    if (!word) break;
    if (library.exports.size() == kMaxExports) return false;
    library.exports.push_back(word);
  }
  // The limit applies to new tables only; registering a known address again replaces its record
  // even when the registry is full.
  if (!registry_.count(table) && registry_.size() >= kIopStateRecordLimit) return false;
  registry_[table] = std::move(library);
  return true;
}

bool IopImportTable::releaseLibrary(uint32_t address) { return registry_.erase(address & kIopAddressMask) != 0; }

int32_t IopImportTable::setExportTableMode(uint32_t address, uint32_t mode) {
  if (address == 0) return -214;
  const uint32_t table = address & kIopAddressMask;
  // The halfword changed below lies at offset 10, so a table at 0x1FFFF4 still has it in RAM.
  if (table > 0x1FFFF4) return -213;
  if (!registry_.count(table) && memory_->read32(table) != kExportTableMagic) return -213;
  const uint16_t old = memory_->read16(address + 10);
  // Only bits 1 and 2 come from mode: an old value of 0x0101 with mode 0xFFFF becomes 0x0107.
  memory_->write16(address + 10, static_cast<uint16_t>((old & ~6u) | (mode & 6u)));
  return 0;
}

// A nonzero byte in bits 16 to 23 of versionRequest demands an equal major version; otherwise the
// name alone decides. Among the matches the highest version wins, and the requested minor version
// is not compared. With equal versions the first in registry order stays.
const IopRegisteredLibrary* IopImportTable::findLibrary(std::string_view name, uint32_t versionRequest) const {
  const IopRegisteredLibrary* best = nullptr;
  const bool majorMustMatch = (versionRequest >> 16) & 0xFF;
  for (const auto& [address, library] : registry_) {
    if (!sameName(library.name, name)) continue;
    if (majorMustMatch && ((versionRequest ^ library.version) & 0xFF00)) continue;
    if (!best || library.version > best->version) best = &library;
  }
  return best;
}

uint32_t IopImportTable::libraryTableAddress(std::string_view name, uint32_t versionRequest) const {
  const IopRegisteredLibrary* library = findLibrary(name, versionRequest);
  return library ? library->tableAddress : 0;
}

uint32_t IopImportTable::exportAddress(std::string_view name, uint32_t exportNumber, uint32_t versionRequest) const {
  const IopRegisteredLibrary* library = findLibrary(name, versionRequest);
  if (!library || exportNumber >= library->exports.size()) return 0;
  return library->exports[exportNumber];
}

void IopImportTable::saveState(std::vector<uint8_t>& out) const {
  StateWriter w(out);
  w.u32(kStateVersion);
  w.u32(static_cast<uint32_t>(registry_.size()));
  for (const auto& [key, library] : registry_) {
    w.u32(key);
    w.u32(library.tableAddress);
    w.u16(library.version);
    w.string(library.name);
    w.u32(static_cast<uint32_t>(library.exports.size()));
    for (uint32_t address : library.exports) w.u32(address);
  }
}

bool IopImportTable::loadState(const uint8_t* data, size_t size, size_t& cursor) {
  Registry staged;
  if (!parseState(data, size, cursor, staged)) return false;
  commitState(std::move(staged));
  return true;
}

// Fills only the registry passed in, and moves cursor only on success, so a failed parse leaves
// the live libraries and the caller's position as they were.
bool IopImportTable::parseState(const uint8_t* data, size_t size, size_t& cursor, Registry& registry) const {
  StateReader r(data, size, cursor);
  registry.clear();
  if (r.u32() != kStateVersion) return false;
  const uint32_t count = r.count(kIopStateRecordLimit);
  for (uint32_t k = 0; k < count && r.ok(); ++k) {
    const uint32_t key = r.u32();
    IopRegisteredLibrary library;
    library.tableAddress = r.u32();
    library.version = r.u16();
    r.string(library.name, 256);
    const uint32_t exports = r.count(4096);
    for (uint32_t e = 0; e < exports && r.ok(); ++e) library.exports.push_back(r.u32());
    if (r.ok()) registry.emplace(key, std::move(library));  // a repeated key keeps its first record
  }
  if (!r.ok()) return false;
  cursor = r.position();
  return true;
}

void IopImportTable::commitState(Registry&& staged) {
  registry_ = std::move(staged);
  clearCache();
  ++tableGeneration_;
}

}  // namespace halx::iop
