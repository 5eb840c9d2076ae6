// The "rom0:" files (an in-memory store with the default "ROMVER"), the
// ROM profiles that title support code registers to supply more, and the
// hooks that run once the boot executable is loaded.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/memory/ps2_memory.h"

class PS2Runtime;

namespace ps2_stubs {

// "rom0:" prefix (any case) and leading slashes dropped, '\' to '/', lower case.
std::string normalizeRomPath(std::string_view name);

class Rom0Store {
 public:
  Rom0Store();
  // Clears the store down to the default "ROMVER".
  void reset();
  void put(std::string_view name, std::vector<u8> content);
  bool lookup(std::string_view name, std::vector<u8>& out) const;

 private:
  std::unordered_map<std::string, std::vector<u8>> files_;
};

struct RomProfile {
  std::string id;
  std::string name;
  std::string elfName;  // empty: any
  u32 entryPoint = 0;   // 0: any
  u32 crc = 0;          // 0: any
  std::unordered_map<std::string, std::vector<u8>> files;
};

struct RomBootKey {
  std::string elfName;
  u32 entryPoint = 0;
  u32 crc = 0;
};

struct ElfLoadedHook {
  std::optional<std::string> elfName;
  u32 entryPoint = 0;
  u32 crc = 0;
  std::function<void(PS2Runtime*)> callback;
};

// Title support code appends here (under the lists' own mutexes).
void registerRomProfile(RomProfile profile);
void registerElfLoadedHook(ElfLoadedHook hook);
void clearRomProfilesAndHooks();  // tests

// Rebuilds the store for the boot executable; false (message filled) when
// two best profiles tie.
bool findRomProfile(Rom0Store& store, const RomBootKey& key, std::string* message);
void notifyElfLoadedHooks(PS2Runtime* runtime, const std::string& bootPath, u32 entryPoint, u32 crc, bool crcKnown);

}  // namespace ps2_stubs
