/*
 * Keeps an in-memory file store keyed by normalized path, and a process-wide registry of profiles
 * and hooks matched against the boot executable. Profiles are registered first; findRomProfile
 * then resets the store and adds the files of the single best match. Hooks are matched separately,
 * and each one that fits is run. Both lists are copied under their own mutex and searched
 * unlocked.
 */
#include "stubs/rom0.h"

#include <algorithm>
#include <cctype>

namespace ps2_stubs {
namespace {

constexpr char kRomVersion[] = "0200AC20040614";

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

struct Registry {
  std::mutex profileLock;
  std::vector<RomProfile> profiles;
  std::mutex hookLock;
  std::vector<ElfLoadedHook> hooks;
};
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::string normalizeRomPath(std::string_view name) {
  // The prefix is dropped once and before the slashes, so "ROM0:/Dir\A" becomes "dir/a" while
  // "/rom0:a" keeps its prefix.
  if (name.size() >= 5 && equalsIgnoreCase(name.substr(0, 5), "rom0:")) name.remove_prefix(5);
  while (!name.empty() && (name.front() == '/' || name.front() == '\\')) name.remove_prefix(1);
  std::string out(name);
  for (char& c : out) c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Rom0Store::Rom0Store() { reset(); }

void Rom0Store::reset() {
  files_.clear();
  // The -1 leaves out the literal's terminating zero, so the file holds 14 bytes.
  put("ROMVER", std::vector<u8>(kRomVersion, kRomVersion + sizeof kRomVersion - 1));
}

void Rom0Store::put(std::string_view name, std::vector<u8> content) { files_[normalizeRomPath(name)] = std::move(content); }

bool Rom0Store::lookup(std::string_view name, std::vector<u8>& out) const {
  auto it = files_.find(normalizeRomPath(name));
  if (it == files_.end()) {
    out.clear();
    return false;
  }
  out = it->second;
  return true;
}

void registerRomProfile(RomProfile profile) {
  std::lock_guard<std::mutex> g(registry().profileLock);
  registry().profiles.push_back(std::move(profile));
}

void registerElfLoadedHook(ElfLoadedHook hook) {
  std::lock_guard<std::mutex> g(registry().hookLock);
  registry().hooks.push_back(std::move(hook));
}

void clearRomProfilesAndHooks() {
  {
    std::lock_guard<std::mutex> g(registry().profileLock);
    registry().profiles.clear();
  }
  std::lock_guard<std::mutex> g(registry().hookLock);
  registry().hooks.clear();
}

bool findRomProfile(Rom0Store& store, const RomBootKey& key, std::string* message) {
  store.reset();
  std::vector<RomProfile> profiles;
  {
    std::lock_guard<std::mutex> g(registry().profileLock);
    // best and tie point into this copy, so it must stay unchanged until the files are stored.
    profiles = registry().profiles;
  }
  int bestScore = -1;
  const RomProfile* best = nullptr;
  const RomProfile* tie = nullptr;
  for (const RomProfile& p : profiles) {
    // One point per field the profile sets, and a set field that differs rules it out. Name plus
    // crc scores 2 and beats name alone at 1; a profile with no fields set scores 0 and still
    // beats the initial -1.
    int score = 0;
    if (!p.elfName.empty()) {
      if (!equalsIgnoreCase(p.elfName, key.elfName)) continue;
      ++score;
    }
    if (p.entryPoint) {
      if (p.entryPoint != key.entryPoint) continue;
      ++score;
    }
    if (p.crc) {
      if (p.crc != key.crc) continue;
      ++score;
    }
    if (score > bestScore) {
      best = &p;
      // A tie at a lower score no longer matters once a better profile turns up.
      tie = nullptr;
      bestScore = score;
    } else if (score == bestScore && best) {
      tie = &p;
    }
  }
  // No match counts as success, with only the default file in the store.
  if (!best) return true;
  if (tie) {
    if (message)
      *message = "ambiguous ROM profiles '" + best->name + ":" + best->id + "' and '" + tie->name + ":" + tie->id + "'";
    return false;
  }
  for (const auto& [name, content] : best->files) store.put(name, content);
  return true;
}

void notifyElfLoadedHooks(PS2Runtime* runtime, const std::string& bootPath, u32 entryPoint, u32 crc, bool crcKnown) {
  std::vector<ElfLoadedHook> hooks;
  {
    std::lock_guard<std::mutex> g(registry().hookLock);
    // Running from a copy lets a callback register further hooks without deadlocking on hookLock;
    // those wait for the next notification.
    hooks = registry().hooks;
  }
  const size_t slash = bootPath.find_last_of("/\\");
  std::string fileName = slash == std::string::npos ? bootPath : bootPath.substr(slash + 1);
  if (fileName.empty()) fileName = bootPath;
  for (const ElfLoadedHook& h : hooks) {
    if (!h.callback) continue;
    if (h.elfName && !h.elfName->empty() && !equalsIgnoreCase(*h.elfName, fileName)) continue;
    if (h.entryPoint && h.entryPoint != entryPoint) continue;
    // A hook that names a crc is skipped while the crc is unknown, whatever value was passed.
    if (h.crc && (!crcKnown || h.crc != crc)) continue;
    h.callback(runtime);
  }
}

}  // namespace ps2_stubs
