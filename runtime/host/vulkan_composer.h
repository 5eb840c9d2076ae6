// The presenter's zero-copy door into the runtime's Vulkan backend: every
// call finds the backend in the active-runtime record under its lock, so a
// backend bound again (or gone) is never reached through a stale pointer.
#pragma once

#include <cstdint>

#include "runtime/present/presentation_host.h"

class PS2Runtime;
struct VulkanSharedFrame;

class VulkanFrameComposer final : public ps2_present::SharedFrameComposer {
 public:
  explicit VulkanFrameComposer(PS2Runtime& runtime) : runtime_(runtime) {}
  bool isZeroCopyActive() override;
  void usePresenterSemaphores(bool imports) override;
  bool compose(ps2_present::SharedFrameInfo& info) override;
  void releaseOutputSlot(uint32_t slot) override;
  void releaseAllOutputSlots() override;

 private:
  PS2Runtime& runtime_;
};

// The presenter's record of a backend frame; semaphore descriptors -1
// where the slots hand over by a fence wait.
void toSharedFrameInfo(const VulkanSharedFrame& frame, ps2_present::SharedFrameInfo& info);

// At exit, after the presenter dropped its imports of the output slots.
void destroyVulkanSharedOutputs(PS2Runtime& runtime);
