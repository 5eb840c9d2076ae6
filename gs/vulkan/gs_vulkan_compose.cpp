// The displayed circuit copied at render scale from its target into an
// exported output slot, for the OpenGL presenter to sample in place. Only
// a circuit shown alone whose target holds it exactly is composed here;
// everything else (a merge, a preferred source, no usable target) answers
// false and the presenter takes the copy path for that frame. Neither the
// driver here nor the presenter needs semaphores: the submission's fence is
// waited for before the record is handed out, and the presenter waits for
// its own reads on the CPU before it gives a slot back.
#include "gs/vulkan/gs_vulkan_impl.h"
#include "gs/vulkan/gs_vulkan_profile.h"

#include <unistd.h>

namespace {

using Impl = GSVulkanBackend::Impl;

constexpr VkExternalMemoryHandleTypeFlagBits kFdHandle = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;

bool createSlot(Impl& v, SharedSlotImage& slot, u32 width, u32 height) {
  VkExternalMemoryImageCreateInfo external{VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO};
  external.handleTypes = kFdHandle;
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.pNext = &external;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {width, height, 1};
  info.mipLevels = info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  GpuImage& image = slot.image;
  if (vkCreateImage(v.device, &info, nullptr, &image.image) != VK_SUCCESS) return false;
  image.width = width;
  image.height = height;
  image.layout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkMemoryRequirements needs{};
  vkGetImageMemoryRequirements(v.device, image.image, &needs);
  VkMemoryDedicatedAllocateInfo dedicated{VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO};
  dedicated.image = image.image;
  VkExportMemoryAllocateInfo exported{VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO};
  exported.pNext = &dedicated;
  exported.handleTypes = kFdHandle;
  VkMemoryAllocateInfo allocation{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  allocation.pNext = &exported;
  allocation.allocationSize = needs.size;
  allocation.memoryTypeIndex = v.findMemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
  if (allocation.memoryTypeIndex == ~0u) allocation.memoryTypeIndex = v.findMemoryType(needs.memoryTypeBits, 0, 0);
  if (vkAllocateMemory(v.device, &allocation, nullptr, &image.memory) != VK_SUCCESS) return false;
  if (vkBindImageMemory(v.device, image.image, image.memory, 0) != VK_SUCCESS) return false;
  slot.size = needs.size;
  VkMemoryGetFdInfoKHR get{VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR};
  get.memory = image.memory;
  get.handleType = kFdHandle;
  const VkResult result = vkGetMemoryFdKHR(v.device, &get, &slot.fd);
  if (result != VK_SUCCESS || slot.fd < 0) {
    v.reportFailure("vkGetMemoryFdKHR", result);
    slot.fd = -1;
    return false;
  }
  return true;
}

// Both slots at `size`; false with `busy` when the presenter may still read
// slots of another size. A slot that cannot be made turns zero copy off.
bool ensureSlots(Impl& v, const SlotSize& size, bool& busy) {
  SlotProtocol& protocol = v.outputs.protocol;
  const SlotProtocol::Need need = protocol.need(size);
  if (need == SlotProtocol::Need::Ready) return true;
  if (need == SlotProtocol::Need::Busy) {
    busy = true;
    return false;
  }
  v.destroyOutputSlots();
  for (SharedSlotImage& slot : v.outputs.slots)
    if (!createSlot(v, slot, size.width, size.height)) {
      std::fprintf(stderr, "[vk] zero-copy output unavailable: the shared images could not be exported\n");
      v.destroyOutputSlots();
      v.outputs.failed = true;
      return false;
    }
  protocol.created(size);
  return true;
}

void fillRecord(const Impl& v, VulkanSharedFrame& out, bool newImage) {
  const SlotProtocol& protocol = v.outputs.protocol;
  for (u32 i = 0; i < 2; ++i) {
    out.colourFd[i] = v.outputs.slots[i].fd;
    out.colourSize[i] = v.outputs.slots[i].size;
  }
  out.slot = protocol.currentSlot();
  out.previousSlot = protocol.previousSlot();
  out.previousAvailable = protocol.previousValid();
  out.newImage = newImage;
  out.frameReady = true;
  out.dedicated = true;
  out.width = v.outputs.memoWidth;
  out.height = v.outputs.memoHeight;
  out.generation = protocol.generation();
}

// Copies the target's scaled rectangle into the next slot and waits for it.
bool submitSharedOutput(Impl& v, RenderTarget& target, const VkOffset2D& at, const SlotSize& size) {
  if (!v.beginRecording()) return false;
  v.resolveColour(target);
  const u32 n = v.outputs.protocol.nextSlot();
  GpuImage& slot = v.outputs.slots[n].image;
  v.prepareColourTransfer(target.colour, slot);
  VkImageCopy copy{};
  copy.srcSubresource = copy.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.srcOffset = {at.x, at.y, 0};
  copy.extent = {size.width, size.height, 1};
  vkCmdCopyImage(v.frame().commandBuffer, target.colour.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, slot.image,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  // The presenter samples it without a layout hand-over.
  v.transitionImageLayout(slot, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_ASPECT_COLOR_BIT);
  if (!v.submitCommandBuffer(true) || v.deviceLost) {
    slot.layout = VK_IMAGE_LAYOUT_UNDEFINED;  // the recorded transitions never ran
    return false;
  }
  v.outputs.protocol.submitted(n);
  return true;
}

}  // namespace

bool GSVulkanBackend::Impl::composeDisplayOutput(const GSDisplayState& state, VulkanSharedFrame& out) {
  out = VulkanSharedFrame{};
  if (!zeroCopyUsable()) return false;
  flushBatches();
  const GSDisplayCircuit c1 = displayCircuit1(state), c2 = displayCircuit2(state);
  const DisplayReadPath path = chooseDisplayRead(c1, c2, state.pmode);
  if (path != DisplayReadPath::First && path != DisplayReadPath::Second) return false;
  const GSDisplayCircuit& c = path == DisplayReadPath::First ? c1 : c2;
  const bool replaceable = !(c1.active && c2.active && path == DisplayReadPath::Second);
  if (replaceable && state.preferred.active && state.preferred.frameBase == c.fbp) return false;
  RenderTarget* target = displayTarget(c, false);
  if (!target) return false;
  const SlotSize size{c.width * scaleX(), c.height * scaleY()};
  if (!ensureSlots(*this, size, out.busy)) return false;
  const DisplayReadKey key = displayKey(state);
  if (outputs.memoValid && outputs.memoKey == key) {
    fillRecord(*this, out, false);
    return true;
  }
  outputs.memoValid = false;
  const VkOffset2D at{s32(c.dbx * scaleX()), s32(c.dby * scaleY())};
  if (!submitSharedOutput(*this, *target, at, size)) return false;
  outputs.memoValid = true;
  outputs.memoKey = key;
  outputs.memoWidth = size.width;
  outputs.memoHeight = size.height;
  fillRecord(*this, out, true);
  return true;
}

void GSVulkanBackend::Impl::destroyOutputSlots() {
  outputs.memoValid = false;
  bool any = false;
  for (SharedSlotImage& slot : outputs.slots) any = any || slot.image.image || slot.fd >= 0;
  if (any && device) vkDeviceWaitIdle(device);
  for (SharedSlotImage& slot : outputs.slots) {
    if (slot.fd >= 0) close(slot.fd);
    slot.fd = -1;
    slot.size = 0;
    destroyImage(slot.image);
  }
  outputs.protocol.destroyed();
}

bool GSVulkanBackend::isZeroCopyActive() const { return impl_ && impl_->zeroCopyUsable(); }

bool GSVulkanBackend::composeDisplayOutput(const GSDisplayState& state, VulkanSharedFrame& out) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->composeDisplayOutput(state, out);
}

void GSVulkanBackend::releaseOutputSlot(u32) {
  // Nothing to wait for: each frame's copy was complete before its record
  // was handed out, and the presenter gives a slot back only once its own
  // reads of it have finished.
}

void GSVulkanBackend::releaseAllOutputSlots() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->outputs.protocol.releaseAll();
}

void GSVulkanBackend::destroySharedOutputs() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->destroyOutputSlots();
}
