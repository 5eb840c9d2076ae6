// Guest device paths ("host0:", "cdrom0:", "mc0:", "rom0:" ...) and their
// mapping to host files. Every mapping goes through one containment check,
// so no guest path reaches a host file outside its root.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ps2_stubs {

enum class IopDeviceKind { Host, Cdrom, Mc0, Rom0, Native, Invalid };

struct IopDevicePath {
  IopDeviceKind kind = IopDeviceKind::Invalid;
  std::string device;  // "host0", "host", "cdrom0", "cdrom", "mc0", "rom0", "native" or empty
  std::string rest;    // slashes forward, leading slashes and ";digits" dropped (not for native)
};

IopDevicePath parseIopDevicePath(std::string_view path);

struct GuestPathRoots {
  std::filesystem::path hostRoot;
  std::filesystem::path cdRoot;
  std::filesystem::path mc0Root;
};

// The roots of the process-wide I/O path settings, read now.
GuestPathRoots currentGuestPathRoots();

// The relative path a guest may name below a root: refused (false) when it
// is absolute, names a drive or root, or has any ".." element.
bool validateRelativeGuestPath(std::string_view rest, std::filesystem::path& out);

// Host file for a guest path. Refused: invalid devices, rom0, drive-letter
// paths, empty roots and every path validateRelativeGuestPath refuses.
bool mapGuestPathToHost(std::string_view guestPath, const GuestPathRoots& roots, std::filesystem::path& out);

// base joined with a guest-relative path; empty when the path is refused.
std::string joinHostPath(const std::filesystem::path& base, std::string_view rest);

// True when `path`, lexically normalised, lies inside `root` (or is it).
bool isInsideRoot(const std::filesystem::path& root, const std::filesystem::path& path);
bool isInsideAnyRoot(const GuestPathRoots& roots, const std::filesystem::path& path);

}  // namespace ps2_stubs
