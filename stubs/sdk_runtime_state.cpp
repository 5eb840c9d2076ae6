#include "stubs/sdk_runtime_state.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace ps2_stubs {
namespace {

std::mutex stateLock;
std::unordered_map<PS2Runtime*, std::unique_ptr<SdkRuntimeState>>& states() {
  static std::unordered_map<PS2Runtime*, std::unique_ptr<SdkRuntimeState>> map;
  return map;
}

}  // namespace

SdkRuntimeState& sdkState(PS2Runtime* runtime) {
  std::lock_guard<std::mutex> g(stateLock);
  auto& slot = states()[runtime];
  if (!slot) slot = std::make_unique<SdkRuntimeState>();
  return *slot;
}

void releaseSdkState(PS2Runtime* runtime) {
  std::unique_ptr<SdkRuntimeState> gone;
  {
    std::lock_guard<std::mutex> g(stateLock);
    auto it = states().find(runtime);
    if (it == states().end()) return;
    gone = std::move(it->second);
    states().erase(it);
  }
}

}  // namespace ps2_stubs
