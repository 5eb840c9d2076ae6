#include "stubs/sdk_runtime_state.h"
#include "runtime/ps2_runtime.h"

#include <memory>
#include <mutex>

namespace ps2_stubs {

SdkRuntimeState& sdkState(PS2Runtime* runtime) {
  std::lock_guard<std::mutex> g(runtime->sdkMutex());
  if (!runtime->sdkLibraries()) runtime->sdkLibraries() = std::make_unique<SdkRuntimeState>();
  // Only this file creates the attachment, so its type is known.
  return static_cast<SdkRuntimeState&>(*runtime->sdkLibraries());
}

void releaseSdkState(PS2Runtime* runtime) {
  std::unique_ptr<RuntimeAttachment> gone;
  std::lock_guard<std::mutex> g(runtime->sdkMutex());
  gone = std::move(runtime->sdkLibraries());
}

}  // namespace ps2_stubs
