// The frame every card entry shares: port checks, name resolution and the
// record sceMcSync hands over.
#pragma once

#include <mutex>
#include <string>

#include "storage/mc/mc_ops.h"

namespace storage::mcframe {

inline int32_t asInt(uint32_t v) { return static_cast<int32_t>(v); }

// Runs `work` under the card mutex and records its result for sceMcSync.
template <class Work>
int32_t recorded(MemoryCardStore& store, int32_t cmd, Work&& work) {
  std::lock_guard lock(store.mutex);
  const int32_t result = work();
  store.lastCmd = cmd;
  store.lastResult = result;
  store.pending = true;
  return result;
}

// kOk, kNoEntry for a port other than 0 or 1 or a slot other than 0, or
// kNotFormatted when `needFormatted` and the card is not formatted.
inline int32_t checkPort(const MemoryCardStore& store, uint32_t port, uint32_t slot, bool needFormatted) {
  if (port > 1 || slot != 0) return mc::kNoEntry;
  if (needFormatted && !store.ports[port].formatted) return mc::kNotFormatted;
  return mc::kOk;
}

// A hidden component anywhere in a guest name is no entry of the card.
inline bool namesHiddenEntry(std::string_view text) {
  for (const auto& part : splitCardPath(text)) {
    if (isHiddenCardName(part)) return true;
  }
  return false;
}

// A guest name on a checked port: kNoEntry through a hidden entry,
// kRefused when it climbs above the root or names a device.
inline int32_t resolveName(const MemoryCardStore& store, int32_t port, std::string_view text, std::string* cardPath,
                           fs::path* hostPath) {
  if (namesHiddenEntry(text)) return mc::kNoEntry;
  return store.resolveGuestCardPath(port, text, cardPath, hostPath);
}

// A card entry's port, slot and name: kOk with its card and host paths,
// else the result the entry gives.
struct NamedEntry {
  int32_t port = 0;
  std::string card;
  fs::path host;
};
inline int32_t resolveEntry(const MemoryCardStore& store, const GuestCall& a, std::string_view name, NamedEntry& out) {
  if (int32_t r = checkPort(store, a.a0, a.a1, true); r != mc::kOk) return r;
  out.port = asInt(a.a0);
  return resolveName(store, out.port, name, &out.card, &out.host);
}

// Renames a resolved entry: kNoEntry for a hidden new name, kRefused when
// the target leaves the card, else the rename's result.
inline int32_t renameEntryTo(MemoryCardStore& store, const NamedEntry& e, std::string_view newName) {
  if (namesHiddenEntry(newName)) return mc::kNoEntry;
  auto target = store.resolveRenameTarget(e.port, e.host, newName);
  if (!target) return mc::kRefused;
  return store.renameCardEntry(e.port, e.host, *target);
}

// Makes the card folder; a path that cannot be one is reported on the host.
inline void createRoot(MemoryCardStore& store, int32_t port) {
  const fs::path root = store.memoryCardRoot(port);
  std::error_code made, probe;
  fs::create_directories(root, made);
  if (fs::is_directory(root, probe)) return;
  if (fs::exists(root, probe)) store.reportFolderFault(root, "is a file, not a folder");
  else store.reportFolderFault(root, "cannot be created: " + made.message());
}

}  // namespace storage::mcframe
