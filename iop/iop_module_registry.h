// Which modules the title loaded, real or host-emulated; the loads decide
// which host RPC services are active. Maps iterate in key order so a saved
// registry is byte-identical after a load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "iop/emu/iop_emulator.h"
#include "iop/iop_core.h"

namespace halx::iop {

constexpr int32_t kFirstHleModuleId = 0x40000000;

struct IopModuleRegistry {
  std::set<std::string, std::less<>> knownModules;
  std::set<std::string, std::less<>> providerAliases;
  std::map<int32_t, IopModuleEntry> moduleEntries;
  std::map<std::string, int32_t, std::less<>> moduleIds;
  std::map<std::string, uint32_t, std::less<>> loadCounts;
  int32_t nextHleModuleId = kFirstHleModuleId;

  IopModuleRegistry();
  void reset();
  // A known name or a service alias gets a host-emulated id (the same id on
  // every load of that name); anything else fails.
  IopLoadResult resolveHleModule(std::string_view path);
  void recordPhysicalModule(int32_t id, std::string_view path);
  uint32_t loadCount(std::string_view name) const;

  void save(std::vector<uint8_t>& out) const;
  // Reads into this object's maps; the caller reads into a copy and commits.
  bool load(const uint8_t* data, size_t size, size_t& position);
};

}  // namespace halx::iop
