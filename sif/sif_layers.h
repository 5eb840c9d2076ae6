// The EE side of SIF as one object per runtime: the command layer's
// handler and register maps, the DMA transfer ids, the RPC tables, the
// remote sound library's bookkeeping, and the port through
// which the runtime reaches them (kernel calls 118, 119, 121, 122, IOP-to-EE
// command packets, the reset of a run). Made at bring-up or on first use;
// owned by the runtime.
#pragma once

#include <mutex>
#include <unordered_map>

#include "runtime/sif_port.h"
#include "sif/libsd_remote.h"
#include "sif/sif_rpc.h"
#include "sif/sif_rpc_state.h"

class PS2Runtime;

namespace ps2_stubs {

struct SifCommandHandler {
  u32 handler = 0;
  u32 argument = 0;
};

struct SifCommandState {
  std::recursive_mutex lock;  // guards all below but the DMA counter
  std::unordered_map<u32, SifCommandHandler> handlers;
  std::unordered_map<u32, u32> registers;
  std::unordered_map<u32, u32> softwareRegisters;
  u32 commandBuffer = 0;
  u32 systemCommandBuffer = 0;
  bool initialised = false;
  std::recursive_mutex dmaLock;  // guards dmaNextId; taken alone
  u32 dmaNextId = 1;             // never 0 once used
};

class SifLayers final : public SifPort {
 public:
  explicit SifLayers(PS2Runtime& runtime);
  bool kernelCall(s32 number, u8* rdram, R5900Context* ctx) override;
  bool deliverCommand(u32 commandId, const void* packet, u64 packetSize) override;
  void resetForRun() override;

  SifCommandState command;
  ps2_syscalls::SifRpcState rpc;
  LibsdRemoteState libsd;
  ps2_syscalls::PathResolverState paths;

 private:
  PS2Runtime& runtime_;
};

// The runtime's SIF layers, made and attached on first use.
SifLayers& sifLayers(PS2Runtime& runtime);
inline void attachSifLayers(PS2Runtime& runtime) { sifLayers(runtime); }

}  // namespace ps2_stubs
