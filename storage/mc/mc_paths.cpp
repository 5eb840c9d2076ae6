// Card roots and the mapping of guest card paths to host paths.
#include <system_error>

#include "storage/cd/cd_paths.h"
#include "storage/mc/mc_store.h"

namespace storage {

namespace {

// The prefix is matched without regard to case and its digit is thrown away, so "MC1:/A" gives
// "/A" for either port; callers go by their own port argument. The result is a view into the
// caller's text and must not outlive it.
std::string_view dropCardPrefix(std::string_view text) {
  if (text.size() >= 4) {
    std::string p = toLowerAscii(text.substr(0, 4));
    if (p == "mc0:" || p == "mc1:") text.remove_prefix(4);
  }
  return text;
}

bool hasCardPrefix(std::string_view text) { return dropCardPrefix(text).size() != text.size(); }

}  // namespace

// Built on the first call and shared by every later caller.
MemoryCardStore& memoryCardStore() {
  static MemoryCardStore store;
  return store;
}

// Case is ignored. ".backups" must be the whole name, while ".ps2tmp" is matched as an ending, so
// "SAVE.DAT.PS2TMP" is hidden too. These are the names under which the store keeps its backups and
// temporaries.
bool isHiddenCardName(std::string_view name) {
  std::string lower = toLowerAscii(name);
  static constexpr std::string_view kTemp = ".ps2tmp";
  return lower == ".backups" ||
         (lower.size() >= kTemp.size() && lower.compare(lower.size() - kTemp.size(), kTemp.size(), kTemp) == 0);
}

// One hidden element hides the whole path, so a plainly named file below .backups is hidden as
// well.
bool hasHiddenCardComponent(const fs::path& rel) {
  for (const auto& part : rel) {
    if (isHiddenCardName(part.string())) return true;
  }
  return false;
}

// Empty parts are dropped, so "/A//B/" gives "A" and "B", and "/" gives no parts at all.
std::vector<std::string> splitCardPath(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    // The end of the text counts as a separator; without that the last part would be lost.
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      if (i > start) parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string joinCardPath(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? std::string("/") : out;
}

// Port 0 uses the configured root or a fallback; port 1 has no setting of its own and gets a path
// derived from port 0's.
fs::path MemoryCardStore::memoryCardRoot(int32_t port) const {
  fs::path root = paths.mcRoot;
  if (root.empty()) {
    std::error_code ec;
    if (!paths.elfDir.empty()) {
      root = paths.elfDir / "mc0";
    } else if (fs::path cwd = fs::current_path(ec); !ec) {
      root = cwd / "mc0";
    } else {
      root = "mc0";
    }
  }
  root = root.lexically_normal();
  if (port < 1) return root;

  // The last element decides the name for port 1: "/cards/mc0" becomes "/cards/mc1", and
  // "/cards/main" becomes "/cards/main_slot1".
  const std::string s = root.string();
  const size_t sep = s.find_last_of('/');
  const std::string last = sep == std::string::npos ? s : s.substr(sep + 1);
  std::string parent;
  if (sep != std::string::npos) {
    size_t end = sep;
    while (end > 0 && s[end - 1] == '/') --end;
    // For "/mc0" nothing is left before the slash, so the parent must be spelled "/" or the result
    // would turn relative.
    parent = end == 0 ? std::string(1, '/') : s.substr(0, end);
  }
  fs::path out;
  if (toLowerAscii(last) == "mc0") {
    out = fs::path(parent) / "mc1";
  } else if (!last.empty()) {
    std::string name = last;
    name.append("_slot").append(std::to_string(port));
    out = fs::path(parent) / name;
  } else {
    // Reached when the root ends in a slash, as "/" itself does, which gives "/mc1".
    out = root / "mc1";
  }
  return out.lexically_normal();
}

// The lenient form: ".." at the card root is dropped and hidden names pass. With the current
// folder "/SAVES", "../A/./B" becomes "/A/B".
std::string MemoryCardStore::normaliseCardPath(int32_t port, std::string_view text) const {
  std::string s = toForwardSlashes(text);
  std::string_view rest = dropCardPrefix(s);
  std::vector<std::string> parts;
  // A port other than 0 or 1 has no current folder, so relative text then starts at the card root.
  if ((rest.empty() || rest.front() != '/') && (port == 0 || port == 1)) {
    parts = splitCardPath(ports[port].currentDir);
  }
  for (auto& part : splitCardPath(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  return joinCardPath(parts);
}

// The strict form for guest text. The port must already be 0 or 1, because it indexes ports
// unchecked.
std::optional<std::string> MemoryCardStore::normaliseGuestCardPath(int32_t port, std::string_view text) const {
  std::string s = toForwardSlashes(text);
  std::string_view rest = dropCardPrefix(s);
  std::vector<std::string> parts;
  if (rest.empty() || rest.front() != '/') parts = splitCardPath(ports[port].currentDir);
  for (auto& part : splitCardPath(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;  // above the card root
      parts.pop_back();
      continue;
    }
    // Only one prefix is cut, so "mc0:mc1:/A" still holds a colon and is refused. A NUL would end
    // the name early in C file calls.
    if (part.find(':') != std::string::npos || part.find('\0') != std::string::npos ||
        isHiddenCardName(part)) {
      return std::nullopt;
    }
    parts.push_back(std::move(part));
  }
  // The current folder itself could name a hidden entry only through a bug
  // elsewhere; check the whole result, not just the new components.
  for (const auto& part : parts) {
    if (isHiddenCardName(part) || part == "..") return std::nullopt;
  }
  return joinCardPath(parts);
}

fs::path MemoryCardStore::cardHostPath(int32_t port, const std::string& cardPath) const {
  fs::path out = memoryCardRoot(port);
  // Plain names only: never a root, drive or parent element.
  for (const auto& part : splitCardPath(cardPath)) {
    if (part == "." || part == "..") continue;
    // Appending an absolute path would replace everything joined so far; relative_path prevents
    // that.
    out /= fs::path(part).relative_path();
  }
  return out.lexically_normal();
}

bool MemoryCardStore::isInsideCardRoot(int32_t port, const fs::path& path) const {
  return isInsideRoot(memoryCardRoot(port), path);
}

bool MemoryCardStore::isVisibleInsideRoot(int32_t port, const fs::path& path) const {
  if (!isInsideCardRoot(port, path)) return false;
  // Only elements below the root are tested, so a card root that itself lies in a hidden-looking
  // folder stays usable.
  fs::path rel = path.lexically_normal().lexically_relative(memoryCardRoot(port).lexically_normal());
  return !hasHiddenCardComponent(rel);
}

// The outputs are optional and are written only on success.
int32_t MemoryCardStore::resolveGuestCardPath(int32_t port, std::string_view text, std::string* cardPath,
                                              fs::path* hostPath) const {
  if (port != 0 && port != 1) return mc::kNoEntry;
  auto normal = normaliseGuestCardPath(port, text);
  if (!normal) return mc::kRefused;
  fs::path host = cardHostPath(port, *normal);
  // The card root itself is accepted without the visibility test.
  if (*normal != "/" && !isVisibleInsideRoot(port, host)) return mc::kRefused;
  if (cardPath) *cardPath = *normal;
  if (hostPath) *hostPath = host;
  return mc::kOk;
}

// A bare name stays in the source's folder: "/SAVES/A" renamed to "B" gives "/SAVES/B". A name
// with a separator or prefix is a card path, so "mc0:/B" gives "/B".
std::optional<fs::path> MemoryCardStore::resolveRenameTarget(int32_t port, const fs::path& source,
                                                             std::string_view newName) const {
  if (newName.empty() || (port != 0 && port != 1)) return std::nullopt;
  const fs::path src = source.lexically_normal();
  if (!isVisibleInsideRoot(port, src)) return std::nullopt;

  fs::path target;
  const bool bare = newName.find('/') == std::string_view::npos &&
                    newName.find('\\') == std::string_view::npos && !hasCardPrefix(newName);
  if (bare) {
    if (newName == "." || newName == ".." || newName.find(':') != std::string_view::npos) return std::nullopt;
    target = (src.parent_path() / std::string(newName)).lexically_normal();
  } else {
    std::string_view rest = dropCardPrefix(newName);
    if (rest.find(':') != std::string_view::npos) return std::nullopt;
    for (const auto& part : splitCardPath(rest)) {
      // Refused here because normaliseCardPath would resolve it silently.
      if (part == "..") return std::nullopt;
    }
    std::string normal = normaliseCardPath(port, rest);
    if (normal == "/") return std::nullopt;
    target = cardHostPath(port, normal);
  }
  // Catches hidden names in both branches.
  if (!isVisibleInsideRoot(port, target)) return std::nullopt;
  return target;
}

}  // namespace storage
