// The IOP memory services the EE side asks for on its own (title hooks
// freeing an IOP heap block, reading IOP RAM). The IOP front object
// implements it once it is bound to the runtime; until then the runtime
// holds none and both answers are false.
#pragma once

#include "platform/int_types.h"

class IopMemoryPort {
 public:
  virtual ~IopMemoryPort() = default;
  // Copies length bytes of IOP RAM at address; false when out of range.
  virtual bool readIopMemory(u32 address, void* destination, u64 length) = 0;
  // Releases the IOP heap block at address; false when it is not one.
  virtual bool freeIopMemory(u32 address) = 0;
};
