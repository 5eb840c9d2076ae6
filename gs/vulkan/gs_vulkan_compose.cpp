// The displayed picture at render scale in an exported output slot, for
// the OpenGL presenter to sample in place: a circuit shown alone is copied
// straight from its target, two 32-bit circuits are merged on the GPU
// first. Whatever no target holds (a preferred source, a 16-bit merge, a
// stale or missing target) answers false, and the presenter takes the copy
// path for that frame. Neither the
// driver here nor the presenter needs semaphores: the submission's fence is
// waited for before the record is handed out, and the presenter waits for
// its own reads on the CPU before it gives a slot back.
#include "gs/vulkan/gs_vulkan_impl.h"
#include "gs/vulkan/gs_vulkan_merge.h"
#include "gs/vulkan/gs_vulkan_profile.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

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
  if (vkCreateImage(v.gpu.device, &info, nullptr, &image.image) != VK_SUCCESS) return false;
  image.width = width;
  image.height = height;
  image.layout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkMemoryRequirements needs{};
  vkGetImageMemoryRequirements(v.gpu.device, image.image, &needs);
  VkMemoryDedicatedAllocateInfo dedicated{VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO};
  dedicated.image = image.image;
  VkExportMemoryAllocateInfo exported{VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO};
  exported.pNext = &dedicated;
  exported.handleTypes = kFdHandle;
  VkMemoryAllocateInfo allocation{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  allocation.pNext = &exported;
  allocation.allocationSize = needs.size;
  allocation.memoryTypeIndex = v.gpu.findMemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
  if (allocation.memoryTypeIndex == ~0u) allocation.memoryTypeIndex = v.gpu.findMemoryType(needs.memoryTypeBits, 0, 0);
  if (vkAllocateMemory(v.gpu.device, &allocation, nullptr, &image.memory) != VK_SUCCESS) return false;
  if (vkBindImageMemory(v.gpu.device, image.image, image.memory, 0) != VK_SUCCESS) return false;
  slot.size = needs.size;
  VkMemoryGetFdInfoKHR get{VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR};
  get.memory = image.memory;
  get.handleType = kFdHandle;
  const VkResult result = vkGetMemoryFdKHR(v.gpu.device, &get, &slot.fd);
  if (result != VK_SUCCESS || slot.fd < 0) {
    v.gpu.reportFailure("vkGetMemoryFdKHR", result);
    slot.fd = -1;
    return false;
  }
  return true;
}

// Both slots at `size`, with guide images when it has a guide size; false
// with `busy` when the presenter may still read slots of another size. A
// slot that cannot be made turns zero copy off.
bool ensureSlots(Impl& v, const SlotSize& size, bool& busy) {
  SlotProtocol& protocol = v.display.outputs.protocol;
  const SlotProtocol::Need need = protocol.need(size);
  if (need == SlotProtocol::Need::Ready) return true;
  if (need == SlotProtocol::Need::Busy) {
    busy = true;
    return false;
  }
  v.destroyOutputSlots();
  for (u32 i = 0; i < 2; ++i) {
    const bool made =
        createSlot(v, v.display.outputs.slots[i], size.width, size.height) &&
        (!size.hasGuide() || createSlot(v, v.display.outputs.guides[i], size.guideWidth, size.guideHeight));
    if (!made) {
      std::fprintf(stderr, "[vk] zero-copy output unavailable: the shared images could not be exported\n");
      v.destroyOutputSlots();
      v.display.outputs.failed = true;
      return false;
    }
  }
  protocol.created(size);
  return true;
}

// The device's UUIDs, for the importer to check it runs on the same one.
void deviceIdentity(const Impl& v, VulkanSharedFrame& out) {
  if (!vkGetPhysicalDeviceProperties2) return;
  VkPhysicalDeviceIDProperties ids{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES};
  VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  properties.pNext = &ids;
  vkGetPhysicalDeviceProperties2(v.gpu.physicalDevice, &properties);
  std::memcpy(out.deviceUuid, ids.deviceUUID, VK_UUID_SIZE);
  std::memcpy(out.driverUuid, ids.driverUUID, VK_UUID_SIZE);
}

void fillRecord(const Impl& v, VulkanSharedFrame& out, bool newImage) {
  const SlotProtocol& protocol = v.display.outputs.protocol;
  deviceIdentity(v, out);
  for (u32 i = 0; i < 2; ++i) {
    out.colourFd[i] = v.display.outputs.slots[i].fd;
    out.colourSize[i] = v.display.outputs.slots[i].size;
  }
  out.slot = protocol.currentSlot();
  out.previousSlot = protocol.previousSlot();
  out.previousAvailable = protocol.previousValid();
  out.newImage = newImage;
  out.frameReady = true;
  out.dedicated = true;
  out.width = v.display.outputs.memoWidth;
  out.height = v.display.outputs.memoHeight;
  out.generation = protocol.generation();
  if (!protocol.size().hasGuide()) return;
  for (u32 i = 0; i < 2; ++i) {
    out.guideFd[i] = v.display.outputs.guides[i].fd;
    out.guideSize[i] = v.display.outputs.guides[i].size;
  }
  out.guideWidth = protocol.size().guideWidth;
  out.guideHeight = protocol.size().guideHeight;
  out.guidePresent = true;
}

// What one composition copies into its slot.
struct Composition {
  RenderTarget* first = nullptr;
  RenderTarget* second = nullptr;  // a merge's circuit 2, null with SLBG
  bool merge = false;
  VkOffset2D at{};
  SlotSize size;
  // The guide: the displayed rectangle of `first`'s, in GS pixels.
  u32 guideX = 0, guideY = 0, guideWidth = 0, guideHeight = 0;
};

// Copies the source's rectangle at `at` into the next slot (and fills its
// guide from the first circuit's target) and waits for it.
bool submitSharedOutput(Impl& v, GpuImage& source, const Composition& c) {
  if (!v.ring.beginRecording()) return false;
  const VkOffset2D& at = c.at;
  const SlotSize& size = c.size;
  const u32 n = v.display.outputs.protocol.nextSlot();
  GpuImage& slot = v.display.outputs.slots[n].image;
  v.ring.prepareColourTransfer(source, slot);
  VkImageCopy copy{};
  copy.srcSubresource = copy.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.srcOffset = {at.x, at.y, 0};
  copy.extent = {size.width, size.height, 1};
  vkCmdCopyImage(v.ring.frame().commandBuffer, source.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, slot.image,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  // The presenter samples it without a layout hand-over.
  v.ring.transitionImageLayout(slot, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_ASPECT_COLOR_BIT);
  GpuImage& guide = v.display.outputs.guides[n].image;
  if (guide.image) {
    if (c.first) updateTargetGuide(v, *c.first);
    recordSlotGuide(v, guide, c.first, c.guideX, c.guideY, c.guideWidth, c.guideHeight);
  }
  if (!v.ring.submitCommandBuffer(true, "vkQueueSubmit (shared GL)") || v.gpu.deviceLost) {
    // The recorded transitions never ran.
    slot.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (guide.image) guide.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    return false;
  }
  v.display.outputs.protocol.submitted(n);
  return true;
}

// In guide mode the slots also carry a guide of the circuit's display size,
// unscaled whatever the render scale.
void withGuide(const Impl& v, Composition& out, const GSDisplayCircuit& c) {
  if (!v.display.outputs.guideMode) return;
  const SlotSize guide = guideSize(c.width, c.height);
  out.size.guideWidth = guide.guideWidth;
  out.size.guideHeight = guide.guideHeight;
  out.guideX = c.dbx;
  out.guideY = c.dby;
  out.guideWidth = c.width;
  out.guideHeight = c.height;
}

bool merged32(const GSDisplayCircuit& c) { return c.psm == PSMCT32 || c.psm == PSMCT24; }

// The targets and sizes of the picture, or false when the copy path must show it.
bool plan(Impl& v, const GSDisplayState& state, Composition& out) {
  const GSDisplayCircuit c1 = displayCircuit1(state), c2 = displayCircuit2(state);
  const DisplayReadPath path = chooseDisplayRead(c1, c2, state.pmode);
  if (path == DisplayReadPath::None) return false;
  if (path == DisplayReadPath::Merge) {
    // 16-bit circuits widen their channels in the software read; the copy path shows them.
    const bool slbg = (state.pmode >> 7) & 1;
    if (!merged32(c1) || (!slbg && !merged32(c2))) return false;
    out.first = v.displayTarget(c1, true);
    out.second = slbg ? nullptr : v.displayTarget(c2, true);
    out.merge = true;
    out.size = {std::max(c1.width, c2.width) * v.scaleX(), std::max(c1.height, c2.height) * v.scaleY()};
    withGuide(v, out, c1);
    return out.first && (slbg || out.second);
  }
  const GSDisplayCircuit& c = path == DisplayReadPath::First ? c1 : c2;
  const bool replaceable = !(c1.active && c2.active && path == DisplayReadPath::Second);
  if (replaceable && state.preferred.active && state.preferred.frameBase == c.fbp) return false;
  out.first = v.displayTarget(c, false);
  out.at = {s32(c.dbx * v.scaleX()), s32(c.dby * v.scaleY())};
  out.size = {c.width * v.scaleX(), c.height * v.scaleY()};
  withGuide(v, out, c);
  return out.first != nullptr;
}

}  // namespace

bool GSVulkanBackend::Impl::composeDisplayOutput(const GSDisplayState& state, VulkanSharedFrame& out) {
  out = VulkanSharedFrame{};
  if (!zeroCopyUsable()) return false;
  flushBatches();
  Composition c;
  if (!plan(*this, state, c) || !ensureSlots(*this, c.size, out.busy)) return false;
  const DisplayReadKey key = displayKey(state);
  if (display.outputs.memoValid && display.outputs.memoKey == key) {
    fillRecord(*this, out, false);
    return true;
  }
  display.outputs.memoValid = false;
  if (c.merge) {
    if (!recordDisplayMerge(*this, *c.first, c.second, displayCircuit1(state), displayCircuit2(state), state, c.size))
      return false;
  } else if (ring.beginRecording()) {
    resolveColour(*c.first);
  }
  if (!submitSharedOutput(*this, c.merge ? display.outputs.mergeColour : c.first->colour, c)) return false;
  display.outputs.memoValid = true;
  display.outputs.memoKey = key;
  display.outputs.memoWidth = c.size.width;
  display.outputs.memoHeight = c.size.height;
  fillRecord(*this, out, true);
  return true;
}

void GSVulkanBackend::Impl::destroyOutputSlots() {
  display.outputs.memoValid = false;
  destroyDisplayMerge(*this);
  bool any = false;
  const auto each = [this](auto&& f) {
    for (SharedSlotImage& slot : display.outputs.slots) f(slot);
    for (SharedSlotImage& slot : display.outputs.guides) f(slot);
  };
  each([&any](SharedSlotImage& slot) { any = any || slot.image.image || slot.fd >= 0; });
  if (any && gpu.device) vkDeviceWaitIdle(gpu.device);
  each([this](SharedSlotImage& slot) {
    if (slot.fd >= 0) close(slot.fd);
    slot.fd = -1;
    slot.size = 0;
    gpu.destroyImage(slot.image);
  });
  display.outputs.protocol.destroyed();
}

bool GSVulkanBackend::isZeroCopyActive() const { return impl_ && impl_->zeroCopyUsable(); }

bool GSVulkanBackend::composeDisplayOutput(const GSDisplayState& state, VulkanSharedFrame& out) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->composeDisplayOutput(state, out);
}

void GSVulkanBackend::setInterpolationGuide(bool enabled) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  SharedOutputs& outputs = impl_->display.outputs;
  if (outputs.guideMode == enabled) return;
  // Pending draws are recorded in the mode they were batched in.
  impl_->flushBatches();
  outputs.guideMode = enabled;
  outputs.memoValid = false;
  impl_->display.displayRead.valid = false;
  switchGuideMode(*impl_, enabled);
  // Slots the presenter no longer holds go now; held ones are replaced
  // through `busy` at the next composition, which finds their guide presence
  // wrong.
  const bool guides = outputs.guides[0].image.image || outputs.guides[1].image.image;
  if (!enabled && guides && outputs.protocol.presenterReleased()) impl_->destroyOutputSlots();
}

void GSVulkanBackend::releaseOutputSlot(u32) {
  // Nothing to wait for: each frame's copy was complete before its record
  // was handed out, and the presenter gives a slot back only once its own
  // reads of it have finished.
}

void GSVulkanBackend::releaseAllOutputSlots() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->display.outputs.protocol.releaseAll();
}

void GSVulkanBackend::destroySharedOutputs() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->destroyOutputSlots();
}
