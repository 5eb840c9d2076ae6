/*
 * Turns guest device paths into host paths: the parser splits off the device, the device picks a
 * root, and the remainder is checked before it is joined to that root. The checks are lexical and
 * need no existing file. Refusals show up as false or as an empty string.
 */
#include "runtime/boot/guest_paths.h"

#include <algorithm>
#include <cctype>

#include "iop/iop_device_path.h"
#include "runtime/boot/io_paths.h"

namespace ps2_stubs {
namespace fs = std::filesystem;

// The IOP side owns the one parser; this view keeps the SDK stand-ins' kinds.
IopDevicePath parseIopDevicePath(std::string_view path) {
  // Indexed by the parser's own kind value, so the order must follow that enum; here Invalid comes
  // first, while IopDeviceKind has Host at 0.
  static constexpr IopDeviceKind kKinds[] = {IopDeviceKind::Invalid, IopDeviceKind::Host, IopDeviceKind::Cdrom,
                                             IopDeviceKind::Mc0,     IopDeviceKind::Rom0, IopDeviceKind::Native};
  halx::iop::IopDevicePath parsed = halx::iop::parseIopDevicePath(path);
  return {kKinds[parsed.kind], std::move(parsed.device), std::move(parsed.relativePath)};
}

GuestPathRoots currentGuestPathRoots() {
  const IoPathSettings& s = ioPathSettings();
  return {fs::path(s.hostRoot), fs::path(s.cdRoot), fs::path(s.mc0Root)};
}

bool validateRelativeGuestPath(std::string_view rest, fs::path& out) {
  out.clear();
  std::string r(rest);
  // Done before splitting, so that "a\..\b" shows its ".." element on hosts where a backslash is
  // an ordinary filename character.
  std::replace(r.begin(), r.end(), '\\', '/');
  const fs::path raw(r);
  if (raw.is_absolute() || raw.has_root_name() || raw.has_root_directory()) return false;
  // A ':' anywhere would name a device or drive on some host; refuse it too.
  if (r.find(':') != std::string::npos) return false;
  // Must run before normalising, which would fold "a/../b" into "b" and hide the "..".
  for (const auto& element : raw)
    if (element == "..") return false;
  out = raw.lexically_normal();
  // An empty result with true means the root itself, as for "." or an empty path.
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
  // Joining to an empty root would give a path relative to the current folder.
  if (root->empty()) return false;
  fs::path rel;
  if (!validateRelativeGuestPath(parsed.rest, rel)) return false;
  out = (*root / rel).lexically_normal();
  return true;
}

std::string joinHostPath(const fs::path& base, std::string_view rest) {
  fs::path rel;
  if (!validateRelativeGuestPath(halx::iop::normalizeIopRelativePath(rest), rel)) return {};
  fs::path joined = base;
  // Appending an empty path would add a trailing separator to base.
  if (!rel.empty()) joined /= rel;
  return joined.lexically_normal().string();
}

bool isInsideRoot(const fs::path& root, const fs::path& path) {
  if (root.empty()) return false;
  const fs::path r = root.lexically_normal();
  const fs::path p = path.lexically_normal();
  auto ri = r.begin(), pi = p.begin();
  for (; ri != r.end(); ++ri, ++pi) {
    // A root such as "/data/" ends in an empty element, which would otherwise fail to match "a" in
    // "/data/a".
    if (ri->empty() && std::next(ri) == r.end()) break;  // trailing separator
    // Whole elements are compared, so "/database" is not inside "/data".
    if (pi == p.end() || *ri != *pi) return false;
  }
  // Normalising keeps leading ".." in relative paths: with root "..", the path "../../x" matches
  // the first element and is refused here.
  for (; pi != p.end(); ++pi)
    if (*pi == "..") return false;
  return true;
}

bool isInsideAnyRoot(const GuestPathRoots& roots, const fs::path& path) {
  return isInsideRoot(roots.hostRoot, path) || isInsideRoot(roots.cdRoot, path) || isInsideRoot(roots.mc0Root, path);
}

}  // namespace ps2_stubs
