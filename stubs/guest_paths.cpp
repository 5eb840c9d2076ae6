/*
 * Turns a guest path such as "cdrom0:\DIR\FILE.BIN;1" into a host path below a configured root.
 * parseIopDevicePath splits off the device and tidies the rest, validateRelativeGuestPath refuses
 * a rest that could climb out, and mapGuestPathToHost runs both in that order before joining the
 * rest to the device's root. isInsideRoot works the other way round, testing a finished host path
 * against a root. All of it works on path text, without looking anything up on disk.
 */
#include "stubs/guest_paths.h"

#include <algorithm>
#include <cctype>

#include "runtime/boot/io_paths.h"

namespace ps2_stubs {
namespace fs = std::filesystem;

namespace {

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Slashes forward, leading slashes dropped, a trailing ";<digits>" removed.
std::string normalizeRest(std::string_view s) {
  std::string r(s);
  std::replace(r.begin(), r.end(), '\\', '/');
  size_t lead = 0;
  while (lead < r.size() && r[lead] == '/') ++lead;
  r.erase(0, lead);
  const size_t semi = r.rfind(';');
  // At least one digit must follow the semicolon: all_of is true for an empty range, so without
  // the size test "A;" would lose its semicolon. "A;1" becomes "A", while "A;1b" stays whole.
  if (semi != std::string::npos && semi + 1 < r.size() &&
      std::all_of(r.begin() + static_cast<long>(semi) + 1, r.end(), [](char c) { return c >= '0' && c <= '9'; }))
    r.erase(semi);
  return r;
}

}  // namespace

IopDevicePath parseIopDevicePath(std::string_view path) {
  static const struct {
    const char* prefix;
    IopDeviceKind kind;
    const char* device;
  } kPrefixes[] = {
      {"host0:", IopDeviceKind::Host, "host0"},   {"host:", IopDeviceKind::Host, "host"},
      {"cdrom0:", IopDeviceKind::Cdrom, "cdrom0"}, {"cdrom:", IopDeviceKind::Cdrom, "cdrom"},
      {"mc0:", IopDeviceKind::Mc0, "mc0"},         {"rom0:", IopDeviceKind::Rom0, "rom0"},
  };
  const std::string lower = lowerAscii(path);
  IopDevicePath out;
  for (const auto& p : kPrefixes) {
    const size_t n = std::char_traits<char>::length(p.prefix);
    if (lower.compare(0, n, p.prefix) == 0) {
      out.kind = p.kind;
      out.device = p.device;
      // The rest is cut from the original path, not the lowered copy, so devices match in any case
      // while file names keep theirs.
      out.rest = normalizeRest(path.substr(n));
      return out;
    }
  }
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      (path[2] == '/' || path[2] == '\\')) {
    out.kind = IopDeviceKind::Native;
    out.device = "native";
    out.rest = std::string(path);
    return out;
  }
  // A colon still here belongs to an unlisted device or to a drive without a slash, such as "C:x";
  // the result goes back with its default kind. A name without a colon counts as a disc path.
  if (path.find(':') != std::string_view::npos) return out;
  out.kind = IopDeviceKind::Cdrom;
  out.device = "cdrom0";
  out.rest = normalizeRest(path);
  return out;
}

GuestPathRoots currentGuestPathRoots() {
  const IoPathSettings& s = ioPathSettings();
  return {fs::path(s.hostRoot), fs::path(s.cdRoot), fs::path(s.mc0Root)};
}

bool validateRelativeGuestPath(std::string_view rest, fs::path& out) {
  out.clear();
  std::string r(rest);
  std::replace(r.begin(), r.end(), '\\', '/');
  const fs::path raw(r);
  if (raw.is_absolute() || raw.has_root_name() || raw.has_root_directory()) return false;
  // A ':' anywhere would name a device or drive on some host; refuse it too.
  if (r.find(':') != std::string::npos) return false;
  // This must come before normalising, which would fold "a/../b" into "b" and hide the "..".
  for (const auto& element : raw)
    if (element == "..") return false;
  out = raw.lexically_normal();
  if (out == ".") out.clear();
  return true;
}

bool mapGuestPathToHost(std::string_view guestPath, const GuestPathRoots& roots, fs::path& out) {
  out.clear();
  const IopDevicePath parsed = parseIopDevicePath(guestPath);
  const fs::path* root = nullptr;
  switch (parsed.kind) {
    case IopDeviceKind::Host: root = &roots.hostRoot; break;
    case IopDeviceKind::Cdrom: root = &roots.cdRoot; break;
    case IopDeviceKind::Mc0: root = &roots.mc0Root; break;
    default: return false;  // invalid, rom0 and drive-letter paths never map
  }
  if (root->empty()) return false;
  fs::path rel;
  if (!validateRelativeGuestPath(parsed.rest, rel)) return false;
  out = (*root / rel).lexically_normal();
  return true;
}

std::string joinHostPath(const fs::path& base, std::string_view rest) {
  fs::path rel;
  if (!validateRelativeGuestPath(normalizeRest(rest), rel)) return {};
  fs::path joined = base;
  // Appending an empty path would add a trailing separator, turning "/cd" into "/cd/".
  if (!rel.empty()) joined /= rel;
  return joined.lexically_normal().string();
}

bool isInsideRoot(const fs::path& root, const fs::path& path) {
  if (root.empty()) return false;
  const fs::path r = root.lexically_normal();
  const fs::path p = path.lexically_normal();
  // Whole elements are compared, not characters, so "/cd2/x" does not count as inside "/cd".
  auto ri = r.begin(), pi = p.begin();
  for (; ri != r.end(); ++ri, ++pi) {
    if (ri->empty() && std::next(ri) == r.end()) break;  // trailing separator
    if (pi == p.end() || *ri != *pi) return false;
  }
  // After normalising, ".." can remain only at the front of a relative path: root ".." matches the
  // first element of "../../x", and the second ".." is caught here.
  for (; pi != p.end(); ++pi)
    if (*pi == "..") return false;
  return true;
}

bool isInsideAnyRoot(const GuestPathRoots& roots, const fs::path& path) {
  return isInsideRoot(roots.hostRoot, path) || isInsideRoot(roots.cdRoot, path) || isInsideRoot(roots.mc0Root, path);
}

}  // namespace ps2_stubs
