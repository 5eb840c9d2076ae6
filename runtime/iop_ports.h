// The runtime's faces of the IOP front object towards the host and the SDK
// libraries: the SPU2 output ring for the audio thread, and the module loads
// of sceSifLoadModule(Buffer).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "runtime/host_ports.h"
#include "runtime/iop_module_port.h"

class PS2Runtime;

namespace halx::iop {
class IopCore;
}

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

// {accepted, id}: accepted whenever the core handled the request, the id
// as it answered (below 1 when nothing loaded).
class RuntimeIopModules final : public ps2_stubs::IopModulePort {
 public:
  explicit RuntimeIopModules(PS2Runtime& runtime) : runtime_(runtime) {}
  std::pair<bool, s32> loadModule(const std::string& path, const u8* args, u32 length) override;
  std::pair<bool, s32> loadModuleBuffer(u32 address, const u8* args, u32 length) override;

 private:
  PS2Runtime& runtime_;
};
