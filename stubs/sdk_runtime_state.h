// State the SDK bodies keep per runtime (the guest file table, the rom0
// store and the ports to subsystems the runtime does not own yet). The
// runtime owns it; created on first use, destroyed with the runtime.
#pragma once

#include <functional>
#include <memory>

#include "runtime/guest_abi.h"
#include "runtime/runtime_attachment.h"
#include "stubs/guest_file_table.h"
#include "stubs/rom0.h"

namespace ps2_stubs {

class LibgraphGsPort;
class IopModulePort;
struct MovieState;

struct SdkRuntimeState final : RuntimeAttachment {
  GuestFileTable files;
  Rom0Store rom0;
  // Stands in for the sound-driver player's sample registration.
  std::function<void(const u8* bytes, size_t length, u32 guestAddress)> vagSampleSink;
  LibgraphGsPort* gs = nullptr;    // not owned
  // The port over the bound GS front end that `gs` names after bring-up.
  std::shared_ptr<LibgraphGsPort> frontEndGs;
  IopModulePort* iop = nullptr;    // not owned
  std::shared_ptr<MovieState> movies;  // the libmpeg bodies' module, made on first use
};

SdkRuntimeState& sdkState(PS2Runtime* runtime);
void releaseSdkState(PS2Runtime* runtime);

}  // namespace ps2_stubs
