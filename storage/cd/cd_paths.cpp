/*
 * Turns disc paths as a title spells them into relative names and finds the host files they mean.
 * Text is first normalised (device prefix, slashes, version suffix), and from there two routes
 * lead to a file: a walk down the tree that ignores case, or the two maps that LooseFileIndex
 * fills in one pass over the root. Map keys and lookups must go through the same key functions, or
 * they will not meet. Host-only names and memory card folders are kept out of the index.
 */
#include "storage/cd/cd_paths.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace storage {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Only s is lowered, so prefix must be given in lower case.
bool startsWithLower(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && toLowerAscii(s.substr(0, prefix.size())) == prefix;
}

// A hostile or damaged tree cannot drive the walk arbitrarily deep.
constexpr int kMaxWalkDepth = 64;

}  // namespace

// Changes A to Z only and does not ask the locale, so keys come out the same on every host; bytes
// above 127 pass through.
std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string toForwardSlashes(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Cuts at the first semicolon, and only when one or more digits and nothing else follow. "A.BIN;1"
// becomes "A.BIN", while "A;", "A;1b" and "A;1;2" stay whole.
std::string stripIsoVersionSuffix(std::string_view s) {
  size_t semi = s.find(';');
  if (semi == std::string_view::npos || semi + 1 >= s.size()) return std::string(s);
  for (size_t i = semi + 1; i < s.size(); ++i) {
    if (!isDigit(s[i])) return std::string(s);
  }
  return std::string(s.substr(0, semi));
}

// "cdrom0:\DATA\A.BIN;1" becomes "DATA/A.BIN", and "cdrom0:\;1" becomes empty. Trailing spaces go
// before the version suffix, since "A;1 " would otherwise fail the digits test and keep it. Case
// and ".." parts are left for later steps.
std::string normalizeCdPath(std::string_view in) {
  std::string s = toForwardSlashes(in);
  std::string_view v = s;
  if (startsWithLower(v, "cdrom0:")) {
    v.remove_prefix(7);
  } else if (startsWithLower(v, "cdrom:")) {
    v.remove_prefix(6);
  }
  while (!v.empty() && v.front() == '/') v.remove_prefix(1);
  while (!v.empty() && isSpace(v.front())) v.remove_prefix(1);
  while (!v.empty() && isSpace(v.back())) v.remove_suffix(1);
  return stripIsoVersionSuffix(v);
}

// Lower-cases the name and drops leading zeros from each run of digits, so "IMG007.TM2;1" and
// "img7.tm2" share the key "img7.tm2".
std::string looseLeafKey(std::string_view name) {
  std::string s = toLowerAscii(stripIsoVersionSuffix(toForwardSlashes(name)));
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (!isDigit(s[i])) {
      out.push_back(s[i++]);
      continue;
    }
    size_t end = i;
    while (end < s.size() && isDigit(s[end])) ++end;
    // Stops one short of the run's end, so "000" keeps its last zero and becomes "0".
    size_t first = i;
    while (first + 1 < end && s[first] == '0') ++first;
    out.append(s, first, end - first);
    i = end;
  }
  return out;
}

// Only the leaf gets the loose treatment; folders are just lower-cased. "DATA01/SND002.BIN" gives
// "data01/snd2.bin", so DATA1 and DATA01 remain different folders.
std::optional<std::string> cdLoosePathKeyFromRelative(std::string_view rel) {
  std::string n = normalizeCdPath(rel);
  if (n.empty()) return std::nullopt;
  size_t sep = n.find_last_of("/\\");
  std::string parent;
  std::string leaf = n;
  if (sep != std::string::npos) {
    parent = n.substr(0, sep);
    while (!parent.empty() && (parent.back() == '/' || parent.back() == '\\')) parent.pop_back();
    leaf = n.substr(sep + 1);
  }
  std::string parentKey = toLowerAscii(toForwardSlashes(parent));
  std::string leafKey = looseLeafKey(leaf);
  if (parentKey.empty()) return leafKey;
  return parentKey + "/" + leafKey;
}

// Resolves dots on the text alone: "A/../B" gives "B", while "../B" gives none because it climbs
// above the start. An empty name gives an empty path, not none, so callers must tell the two
// apart.
std::optional<fs::path> safeCdRelativePath(std::string_view normalized) {
  std::string s = toForwardSlashes(normalized);
  if (!s.empty() && s.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t next = s.find('/', pos);
    if (next == std::string::npos) next = s.size();
    std::string part = s.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    // A colon could name a drive on some hosts, and a zero byte would end the name early in system
    // calls.
    if (part.find(':') != std::string::npos || part.find('\0') != std::string::npos) return std::nullopt;
    parts.push_back(std::move(part));
  }
  fs::path out;
  for (const auto& p : parts) out /= p;
  return out;
}

// Compares text only and follows no links. Against "/cd", the path "/cd2/x" becomes "../cd2/x" and
// is outside; the root itself does not count as inside.
bool isInsideRoot(const fs::path& root, const fs::path& path) {
  fs::path rel = path.lexically_normal().lexically_relative(root.lexically_normal());
  if (rel.empty() || rel == ".") return false;
  for (const auto& part : rel) {
    if (part == "..") return false;
  }
  return true;
}

bool findCaseInsensitivePath(const fs::path& root, const fs::path& rel, fs::path& out) {
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return false;
  fs::path cur = root;
  std::error_code ec;
  for (const auto& element : rel) {
    if (element == "..") return false;
    if (element.empty() || element == ".") continue;
    // The exact spelling wins before any listing is read. The choice at each level is final: if
    // the folder taken lacks the rest of the path, a sibling that differs only in case is not
    // tried.
    fs::path candidate = cur / element;
    if (fs::exists(candidate, ec)) {
      cur = candidate;
      continue;
    }
    std::string wanted = toLowerAscii(element.string());
    fs::directory_iterator it(cur, ec);
    if (ec) return false;
    std::vector<fs::path> matches;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return false;
      if (toLowerAscii(it->path().filename().string()) == wanted) matches.push_back(it->path());
    }
    if (matches.empty()) return false;
    // The listing order is the host's; the smallest name keeps results stable.
    cur = *std::min_element(matches.begin(), matches.end());
  }
  if (!fs::is_regular_file(cur, ec)) return false;
  out = cur;
  return true;
}

bool isHostOnlyName(std::string_view name) {
  static constexpr std::string_view kCardTemp = ".ps2tmp";
  return (!name.empty() && name.front() == '.') || toLowerAscii(name).ends_with(kCardTemp);
}

// The folder itself counts as within. Paths are compared as written and again with links resolved,
// so a link into a card folder is caught too; if resolving fails, only the written form decides.
bool isWithinAny(const fs::path& path, const std::vector<fs::path>& folders) {
  if (folders.empty()) return false;
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(path, ec);
  for (const fs::path& folder : folders) {
    if (folder.empty()) continue;
    const fs::path normal = folder.lexically_normal();
    if (path.lexically_normal() == normal || isInsideRoot(normal, path)) return true;
    std::error_code folderError;
    const fs::path canonicalFolder = fs::weakly_canonical(folder, folderError);
    if (!ec && !folderError && (canonical == canonicalFolder || isInsideRoot(canonicalFolder, canonical))) return true;
  }
  return false;
}

bool isOffDisc(const fs::path& root, const fs::path& path, const std::vector<fs::path>& cardRoots) {
  // A path that leaves root yields ".." parts, which begin with a dot and so count as host-only:
  // it is off the disc as well.
  for (const auto& part : path.lexically_normal().lexically_relative(root.lexically_normal())) {
    if (isHostOnlyName(part.string())) return true;
  }
  return isWithinAny(path, cardRoots);
}

namespace {

struct LooseWalk {
  LooseFileIndex& index;
  fs::path canonicalRoot;
  bool haveCanonicalRoot = false;

  void addFile(const fs::path& file) {
    // Done before the canonical path is needed, so a file that cannot be resolved is still found
    // by its leaf name. With emplace the first file met keeps a name that several share.
    index.leafIndex.emplace(toLowerAscii(file.filename().string()), file);
    if (!haveCanonicalRoot) return;
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(file, ec);
    if (ec) return;
    fs::path rel = canonical.lexically_relative(canonicalRoot);
    auto key = cdLoosePathKeyFromRelative(rel.generic_string());
    if (key && !key->empty()) index.looseIndex.emplace(*key, file);
  }

  // Goes depth first in name order, so a folder B is finished before a file C beside it. Depths 0
  // to 64 are listed.
  void walk(const fs::path& folder, int depth) {
    if (depth > kMaxWalkDepth) {
      std::fprintf(stderr, "[CD] loose file walk stops below '%s' (too deep)\n", folder.c_str());
      return;
    }
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) {
        std::fprintf(stderr, "[CD] loose file walk of '%s' cut short: %s\n", folder.c_str(),
                     ec.message().c_str());
        break;
      }
      entries.push_back(it->path());
    }
    // Sorted so that "first met" does not depend on the host's listing order.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
      if (isHostOnlyName(entry.filename().string())) continue;
      // Asks about the link and not its target, so linked folders are never entered and cannot
      // send the walk in circles. Linked files are still indexed, because the branch for files
      // follows the link.
      fs::file_status link = fs::symlink_status(entry, ec);
      if (ec) continue;
      if (fs::is_directory(link)) {
        if (!isWithinAny(entry, index.cardRoots)) walk(entry, depth + 1);
      } else if (fs::is_regular_file(fs::status(entry, ec)) && !ec) {
        addFile(entry);
      }
    }
  }
};

}  // namespace

void LooseFileIndex::buildLooseFileIndex(const fs::path& newRoot, const std::vector<fs::path>& newCardRoots) {
  // Only a change of root or card folders rebuilds the index; files added under the same root
  // later are not noticed.
  if (leafIndexBuilt && root == newRoot && cardRoots == newCardRoots) return;
  leafIndex.clear();
  looseIndex.clear();
  root = newRoot;
  // Must be stored before the walk, which reads the card folders from the index.
  cardRoots = newCardRoots;
  // Set before the check that root exists, so a missing root counts as built with empty maps and
  // is not tried again until an argument changes.
  leafIndexBuilt = true;
  std::error_code ec;
  if (!fs::exists(newRoot, ec)) return;
  LooseWalk walk{*this, fs::weakly_canonical(newRoot, ec), false};
  // Without a canonical root no relative key can be formed, and the walk then fills the leaf map
  // alone.
  walk.haveCanonicalRoot = !ec;
  walk.walk(newRoot, 0);
}

}  // namespace storage
