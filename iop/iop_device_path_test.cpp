/*
 * Runs tables of paths through the parser and the module-name function and compares each result
 * with its row. The rows are independent, since both functions take only the path, and every
 * failure prints the path it came from.
 */
#include "iop/iop_device_path.h"

#include <gtest/gtest.h>

namespace halx::iop {
namespace {

TEST(IopDevicePath, PrefixesKindsAndNormalisation) {
  // "FILE;X" and "FILE;" keep their tails because no digits follow the semicolon. "C:" is too
  // short for a drive path, so its colon makes it unusable, while a path without a colon falls to
  // the disc.
  struct Case {
    const char* path;
    int32_t kind;
    const char* device;
    const char* relative;
  } cases[] = {
      {"HOST0:\\Dir\\A.IRX", kIopDeviceHost, "host0", "Dir/A.IRX"},
      {"host:x", kIopDeviceHost, "host", "x"},
      {"cdrom0:\\MODULES\\SIO2MAN.IRX;1", kIopDeviceCdrom, "cdrom0", "MODULES/SIO2MAN.IRX"},
      {"cdrom0:\\FILE;X", kIopDeviceCdrom, "cdrom0", "FILE;X"},
      {"cdrom0:\\FILE;", kIopDeviceCdrom, "cdrom0", "FILE;"},
      {"cdrom:A;12", kIopDeviceCdrom, "cdrom", "A"},
      {"mc0:/save/x", kIopDeviceMemoryCard0, "mc0", "save/x"},
      {"rom0:XMCSERV", kIopDeviceRom, "rom0", "XMCSERV"},
      {"C:\\games\\x.irx", kIopDeviceNative, "native", "C:\\games\\x.irx"},
      {"mc1:/save", kIopDeviceUnusable, "", ""},
      {"C:", kIopDeviceUnusable, "", ""},
      {"", kIopDeviceUnusable, "", ""},
      {"modules/padman.irx", kIopDeviceCdrom, "cdrom0", "modules/padman.irx"},
      {"\\\\x;1", kIopDeviceCdrom, "cdrom0", "x"},
  };
  for (const Case& c : cases) {
    const IopDevicePath p = parseIopDevicePath(c.path);
    EXPECT_EQ(p.kind, c.kind) << c.path;
    EXPECT_EQ(p.device, c.device) << c.path;
    EXPECT_EQ(p.relativePath, c.relative) << c.path;
  }
}

TEST(IopDevicePath, ModuleNames) {
  // "host0:.irx" keeps its name because the suffix is cut only from longer names.
  const std::pair<const char*, const char*> cases[] = {
      {"cdrom0:\\MODULES\\MCSERV.IRX;1", "mcserv"}, {"rom0:XMCSERV", "xmcserv"}, {"host0:.irx", ".irx"},
      {"host0:a/b/LIBSD.irx", "libsd"},              {"mc1:/x.irx", ""},          {"", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(moduleNameFromPath(path), name) << path;
}

}  // namespace
}  // namespace halx::iop
