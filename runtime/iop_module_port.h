// The IOP side's module loading as the SDK's module loader reaches it: the
// runtime implements it over its IOP core (iop_ports.h) and attaches it to
// the loader, which stands above the runtime.
#pragma once

#include <string>
#include <utility>

#include "platform/int_types.h"

namespace ps2_stubs {

class IopModulePort {
 public:
  virtual ~IopModulePort() = default;
  // {accepted, module id}
  virtual std::pair<bool, s32> loadModule(const std::string& path, const u8* args, u32 length) = 0;
  virtual std::pair<bool, s32> loadModuleBuffer(u32 address, const u8* args, u32 length) = 0;
};

}  // namespace ps2_stubs
