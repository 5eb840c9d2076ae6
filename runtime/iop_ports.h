// The runtime's faces of the IOP front object towards the host, the SIF
// layers and the SDK libraries: the SPU2 output ring for the audio thread,
// the scoped link the SIF layers reach the IOP through, and the module loads
// of sceSifLoadModule(Buffer).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/host_ports.h"
#include "runtime/iop_module_port.h"

#include "platform/int_types.h"

class PS2Memory;
class PS2IopHostAdapter;
struct R5900Context;

namespace halx::iop {
class IopCore;
struct IopLoadResult;
struct SifRpcRequest;
struct SifRpcReply;
struct SifTransferNotice;
}  // namespace halx::iop

// Audio thread: forwards to the core's SPU2 pass-throughs, which take the
// SPU2's own lock.
class IopAudioSource final : public AudioFrameSource {
 public:
  explicit IopAudioSource(halx::iop::IopCore& core) : core_(core) {}
  uint64_t pullFrames(int16_t* frames, uint64_t count) override;
  uint64_t queuedFrames() override;
  uint64_t dropFrames(uint64_t count, uint64_t crossfade) override;
  AudioOutputStats stats() override;

 private:
  halx::iop::IopCore& core_;
};

// The IOP as the SIF layers reach it (game thread). The core answers
// memory, server and reset questions directly; an RPC, a module load and a
// transfer notice run IOP-side code, so each holds one adapter scope: such
// work runs one at a time and sees the calling thread's context and memory.
class IopSifLink {
 public:
  IopSifLink(halx::iop::IopCore& core, PS2IopHostAdapter& adapter, PS2Memory& memory)
      : core_(core), adapter_(adapter), memory_(memory) {}
  IopSifLink(const IopSifLink&) = delete;
  IopSifLink& operator=(const IopSifLink&) = delete;

  halx::iop::IopCore& core() { return core_; }
  // Stamps the request with the scope's sequence before the core serves it.
  halx::iop::SifRpcReply callRpc(u8* rdram, R5900Context* ctx, halx::iop::SifRpcRequest& request);
  // Loads see the runtime's RDRAM as EE memory, with no calling context.
  halx::iop::IopLoadResult loadModule(std::string_view path, const u8* args, u32 argLength);
  halx::iop::IopLoadResult loadModuleBuffer(u32 eeAddress, const u8* args, u32 argLength);
  void notifyTransfer(u8* rdram, const halx::iop::SifTransferNotice& notice);

 private:
  halx::iop::IopCore& core_;
  PS2IopHostAdapter& adapter_;
  PS2Memory& memory_;
};

// {accepted, id}: accepted whenever the core handled the request, the id
// as it answered (below 1 when nothing loaded).
class RuntimeIopModules final : public ps2_stubs::IopModulePort {
 public:
  explicit RuntimeIopModules(IopSifLink& link) : link_(link) {}
  std::pair<bool, s32> loadModule(const std::string& path, const u8* args, u32 length) override;
  std::pair<bool, s32> loadModuleBuffer(u32 address, const u8* args, u32 length) override;

 private:
  IopSifLink& link_;
};
