/*
 * Sorts a guest path into a device kind, a device name and a path relative to that device.
 * parseIopDevicePath tries the prefix table first, then a drive letter, then refuses any leftover
 * colon, and treats what remains as a disc path. moduleNameFromPath builds on that result, so a
 * path the parser refuses gives no module name.
 */
#include "iop/iop_device_path.h"

#include <algorithm>
#include <cctype>

namespace halx::iop {
namespace {

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct DevicePrefix {
  const char* prefix;
  int32_t kind;
  const char* device;
};

// Order matters: "host0:" before "host:", "cdrom0:" before "cdrom:".
constexpr DevicePrefix kPrefixes[] = {
    {"host0:", kIopDeviceHost, "host0"},   {"host:", kIopDeviceHost, "host"},
    {"cdrom0:", kIopDeviceCdrom, "cdrom0"}, {"cdrom:", kIopDeviceCdrom, "cdrom"},
    {"mc0:", kIopDeviceMemoryCard0, "mc0"}, {"rom0:", kIopDeviceRom, "rom0"},
};

}  // namespace

std::string normalizeIopRelativePath(std::string_view s) {
  std::string r(s);
  std::replace(r.begin(), r.end(), '\\', '/');
  r.erase(0, std::min(r.find_first_not_of('/'), r.size()));
  const size_t semi = r.rfind(';');
  // The size test keeps a bare trailing semicolon: all_of is true for an empty range, so "FILE;"
  // would otherwise lose it.
  if (semi != std::string::npos && semi + 1 < r.size() &&
      std::all_of(r.begin() + static_cast<long>(semi) + 1, r.end(), [](char c) { return c >= '0' && c <= '9'; }))
    r.erase(semi);
  return r;
}

IopDevicePath parseIopDevicePath(std::string_view path) {
  IopDevicePath out;
  if (path.empty()) return out;
  const std::string lower = lowerAscii(path);
  for (const DevicePrefix& p : kPrefixes) {
    const std::string_view prefix(p.prefix);
    // Lowering keeps the length, so the prefix length also cuts the original path and the rest
    // keeps its case: "HOST0:\Dir" gives "Dir".
    if (lower.compare(0, prefix.size(), prefix) == 0) {
      out.kind = p.kind;
      out.device = p.device;
      out.relativePath = normalizeIopRelativePath(path.substr(prefix.size()));
      return out;
    }
  }
  // Must come before the colon check below, which would refuse every drive path.
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      (path[2] == '/' || path[2] == '\\')) {
    out.kind = kIopDeviceNative;
    out.device = "native";
    out.relativePath = std::string(path);
    return out;
  }
  if (path.find(':') != std::string_view::npos) return out;
  out.kind = kIopDeviceCdrom;
  out.device = "cdrom0";
  out.relativePath = normalizeIopRelativePath(path);
  return out;
}

std::string moduleNameFromPath(std::string_view path) {
  const IopDevicePath parsed = parseIopDevicePath(path);
  if (parsed.kind == kIopDeviceUnusable) return {};
  std::string name = parsed.relativePath;
  std::replace(name.begin(), name.end(), '\\', '/');
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  name = lowerAscii(name);
  // A name of exactly ".irx" stays whole rather than becoming empty.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".irx") == 0) name.resize(name.size() - 4);
  return name;
}

}  // namespace halx::iop
