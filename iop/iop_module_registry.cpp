/*
 * Keeps track of loaded modules by turning each path into a lower-case name and counting it.
 * resolveHleModule hands out ids from one counter and remembers them by name, while
 * recordPhysicalModule files a module under an id the caller brings; both feed loadCounts, which
 * loadCount reads. save and load stream the counter and the three maps in one fixed order, so a
 * change to one needs the same change in the other and a new kRegistryVersion.
 */
#include "iop/iop_module_registry.h"

#include "iop/iop_device_path.h"
#include "savestate/state_bytes.h"

namespace halx::iop {
namespace {

constexpr const char* kKnownModules[] = {
    "sysmem",  "loadcore", "intrman",  "sifman",  "sifcmd",   "sifinit", "ioman",   "iomanx",  "modload", "stdio",
    "sysclib", "thbase",   "thevent",  "thsemap", "thmsgbx",  "timrman", "vblank",  "secrman", "sio2man", "xsio2man",
    "sio2d",   "padman",   "xpadman",  "mcman",   "xmcman",   "mcserv",  "libsd",   "cdvdman", "cdvdfsv", "dev9",
    "usbd",    "usbhdfsd", "udnl",     "fileio",  "poweroff", "netman",  "ps2ip",   "dbcman",  "dbcm",
};
static_assert(std::size(kKnownModules) == 39);

constexpr uint32_t kRegistryVersion = 1;
constexpr uint32_t kMaxRecords = 0x4000;
constexpr uint32_t kMaxName = 4096;

IopLoadResult failedLoad() { return {1, -1, -1}; }

}  // namespace

IopModuleRegistry::IopModuleRegistry() : knownModules(std::begin(kKnownModules), std::end(kKnownModules)) {}

// Keeps knownModules and providerAliases, so names stay resolvable; ids restart at
// kFirstHleModuleId.
void IopModuleRegistry::reset() {
  moduleEntries.clear();
  moduleIds.clear();
  loadCounts.clear();
  nextHleModuleId = kFirstHleModuleId;
}

IopLoadResult IopModuleRegistry::resolveHleModule(std::string_view path) {
  const std::string name = moduleNameFromPath(path);
  if (name.empty() || (!knownModules.contains(name) && !providerAliases.contains(name))) return failedLoad();
  int32_t id;
  if (auto it = moduleIds.find(name); it != moduleIds.end()) {
    id = it->second;
    moduleEntries[id].refCount += 1;
  } else {
    // load can set the counter to any 32-bit value, so zero and negative ids are refused before
    // one is handed out.
    if (nextHleModuleId < 1) return failedLoad();
    id = nextHleModuleId++;
    moduleEntries.try_emplace(id, IopModuleEntry{name, 1, 0});
    moduleIds.try_emplace(name, id);
  }
  loadCounts[name] += 1;
  return {1, id, 0};
}

void IopModuleRegistry::recordPhysicalModule(int32_t id, std::string_view path) {
  const std::string name = moduleNameFromPath(path);
  if (id <= 0 || name.empty()) return;
  // Replaces what the id held: recording the same module twice leaves refCount at 1 while its load
  // count reaches 2. moduleIds stays untouched, so a later resolveHleModule of that name uses an
  // id of its own.
  moduleEntries[id] = IopModuleEntry{name, 1, 1};
  loadCounts[name] += 1;
}

// Names are stored the way moduleNameFromPath returns them, so ask for "libsd", not "LIBSD.IRX".
uint32_t IopModuleRegistry::loadCount(std::string_view name) const {
  const auto it = loadCounts.find(name);
  return it == loadCounts.end() ? 0 : it->second;
}

void IopModuleRegistry::save(std::vector<uint8_t>& out) const {
  savestate::ByteWriter w(out);
  w.put<uint32_t>(kRegistryVersion);
  w.put<uint32_t>(uint32_t(nextHleModuleId));
  w.put<uint32_t>(uint32_t(moduleEntries.size()));
  for (const auto& [id, entry] : moduleEntries) {
    w.put<uint32_t>(uint32_t(id));
    w.text(entry.name);
    w.put<uint32_t>(entry.refCount);
    w.strictFlag(entry.physical != 0);
  }
  w.put<uint32_t>(uint32_t(moduleIds.size()));
  for (const auto& [name, id] : moduleIds) {
    w.text(name);
    w.put<uint32_t>(uint32_t(id));
  }
  w.put<uint32_t>(uint32_t(loadCounts.size()));
  for (const auto& [name, count] : loadCounts) {
    w.text(name);
    w.put<uint32_t>(count);
  }
}

bool IopModuleRegistry::load(const uint8_t* data, size_t size, size_t& position) {
  savestate::ByteReader r(data, size, position);
  if (r.get<uint32_t>() != kRegistryVersion) return false;
  nextHleModuleId = int32_t(r.get<uint32_t>());
  auto count = [&r] {
    const uint32_t n = r.get<uint32_t>();
    // A count above 0x4000 fails the reader, and a failed reader yields 0, so the loops don't run
    // on a bad count.
    if (n > kMaxRecords) r.fail();
    return r.ok() ? n : 0;
  };
  // The old entries go before the new ones have been read, so a false return past this point
  // leaves the object incomplete; position moves only on success.
  moduleEntries.clear();
  moduleIds.clear();
  loadCounts.clear();
  for (uint32_t n = count(), k = 0; k < n && r.ok(); ++k) {
    const int32_t id = int32_t(r.get<uint32_t>());
    IopModuleEntry entry;
    r.text(entry.name, kMaxName);
    entry.refCount = r.get<uint32_t>();
    entry.physical = r.strictFlag() ? 1 : 0;
    moduleEntries[id] = std::move(entry);
  }
  for (uint32_t n = count(), k = 0; k < n && r.ok(); ++k) {
    std::string name;
    r.text(name, kMaxName);
    moduleIds[std::move(name)] = int32_t(r.get<uint32_t>());
  }
  for (uint32_t n = count(), k = 0; k < n && r.ok(); ++k) {
    std::string name;
    r.text(name, kMaxName);
    loadCounts[std::move(name)] = r.get<uint32_t>();
  }
  if (!r.ok()) return false;
  position = r.position();
  return true;
}

}  // namespace halx::iop
