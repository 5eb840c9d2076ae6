// The one parser of IOP device paths ("host0:", "cdrom0:", "mc0:", "rom0:",
// drive-letter native paths, bare CD paths) and the module name a path loads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halx::iop {

enum IopDevicePathKind : int32_t {
  kIopDeviceUnusable = 0,
  kIopDeviceHost = 1,
  kIopDeviceCdrom = 2,
  kIopDeviceMemoryCard0 = 3,
  kIopDeviceRom = 4,
  kIopDeviceNative = 5,
};

struct IopDevicePath {
  int32_t kind = kIopDeviceUnusable;
  std::string device;
  // Slashes forward, leading slashes and a ";digits" suffix dropped; native
  // paths are kept whole.
  std::string relativePath;
};

IopDevicePath parseIopDevicePath(std::string_view path);

// Slashes forward, leading slashes dropped, a trailing ";digits" removed.
std::string normalizeIopRelativePath(std::string_view relative);

// Lower-cased file name of the path without ".irx"; empty for unusable paths.
std::string moduleNameFromPath(std::string_view path);

}  // namespace halx::iop
