// Guest disc path rules and the index of loose host files under the CD root.
// Guest paths arrive as "cdrom0:\DATA\FILE.BIN;1"; host copies of the disc
// may use any letter case. Everything here is pure string work except the
// two lookups that walk the host folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace storage {

namespace fs = std::filesystem;

std::string toLowerAscii(std::string_view s);
std::string toForwardSlashes(std::string_view s);
// Cuts a trailing ";<digits>" version; anything else after ';' stays.
std::string stripIsoVersionSuffix(std::string_view s);
// Device prefix, leading slashes, surrounding white space and version dropped;
// the guest's letter case is kept.
std::string normalizeCdPath(std::string_view s);
// Lower case, version dropped, leading zeros of every digit run dropped.
std::string looseLeafKey(std::string_view name);
// Key of a path relative to the CD root; nullopt when it normalises to nothing.
std::optional<std::string> cdLoosePathKeyFromRelative(std::string_view rel);

// The relative form of a normalised guest disc path that stays under the root:
// "." and empty elements dropped, ".." resolved inside the path. nullopt when
// the path climbs above the root, is absolute, or names a drive, device or
// root ("c:", "host:"), so no guest path can reach outside the CD root.
std::optional<fs::path> safeCdRelativePath(std::string_view normalized);

// True when `path` lies strictly below `root` (lexically).
bool isInsideRoot(const fs::path& root, const fs::path& path);

// Walks `rel` below `root` element by element, taking the exact name when it
// exists and otherwise the first entry equal ignoring ASCII case. Succeeds
// when the result is a regular file. `rel` must be relative (see
// safeCdRelativePath); an absolute or climbing path fails.
bool findCaseInsensitivePath(const fs::path& root, const fs::path& rel, fs::path& out);

// Names no disc holds: hidden host names (".backups", ".git") and the
// card's unfinished writes ("*.ps2tmp").
bool isHostOnlyName(std::string_view name);
// True when `path` is one of `folders` or lies below one, compared lexically
// and with links resolved.
bool isWithinAny(const fs::path& path, const std::vector<fs::path>& folders);
// True when `path` under `root` is no disc file: inside one of `cardRoots`, or
// reached through a host-only name.
bool isOffDisc(const fs::path& root, const fs::path& path, const std::vector<fs::path>& cardRoots);

// The leaf and loose indexes of every regular file under one root, built once
// per root and card folders and never refreshed. The walk passes over the
// card folders and host-only names, so a save is never taken for a disc file.
struct LooseFileIndex {
  bool leafIndexBuilt = false;
  fs::path root;
  std::vector<fs::path> cardRoots;
  std::unordered_map<std::string, fs::path> leafIndex;   // lower-case file name
  std::unordered_map<std::string, fs::path> looseIndex;  // cdLoosePathKeyFromRelative

  void buildLooseFileIndex(const fs::path& root, const std::vector<fs::path>& cardRoots = {});
};

}  // namespace storage
