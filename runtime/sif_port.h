// The SIF layers as the runtime reaches them: the kernel calls they serve,
// IOP-to-EE command packets, and the reset at the start of a run. sif/
// implements it and attaches it to the runtime (attachSifLayers); a runtime
// without one answers those kernel calls as unimplemented and delivers no
// packet.
#pragma once

#include "runtime/memory/r5900_context.h"

class SifPort {
 public:
  virtual ~SifPort() = default;
  // True when the number is one of the SIF kernel calls (v0 set).
  virtual bool kernelCall(s32 number, u8* rdram, R5900Context* ctx) = 0;
  // An IOP-to-EE command packet; true when its handler was queued.
  virtual bool deliverCommand(u32 commandId, const void* packet, u64 packetSize) = 0;
  // PS2Runtime::run, before the boot thread starts.
  virtual void resetForRun() = 0;
};
