// The displayed picture at render scale in an exported output slot, for
// the OpenGL presenter to sample in place: a 32-bit circuit shown alone is
// copied straight from its target (the preferred source's target where the
// software read would substitute it); two circuits, and a 16-bit circuit
// alone, are drawn by the merge pass first, which widens 16-bit channels
// as the software read does. Whatever no target holds (a stale or missing
// target) answers false, and the presenter takes the copy path for that
// frame. Where both sides share semaphores, the copy signals the slot's
// ready semaphore and waits on its release; elsewhere its fence is waited
// for before the record is handed out, and the presenter waits for its own
// reads on the CPU before it gives a slot back.
#include "gs/vulkan/gs_vulkan_impl.h"
#include "gs/vulkan/gs_vulkan_merge.h"
#include "gs/vulkan/gs_vulkan_profile.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

using Impl = GSVulkanBackend::Impl;

constexpr VkExternalMemoryHandleTypeFlagBits kFdHandle = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
constexpr VkExternalSemaphoreHandleTypeFlagBits kFdSemaphore = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;

bool createSemaphore(Impl& v, VkSemaphore& semaphore, int& fd) {
  VkExportSemaphoreCreateInfo exported{VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO};
  exported.handleTypes = kFdSemaphore;
  VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  info.pNext = &exported;
  if (vkCreateSemaphore(v.gpu.device(), &info, nullptr, &semaphore) != VK_SUCCESS) {
    semaphore = VK_NULL_HANDLE;
    return false;
  }
  VkSemaphoreGetFdInfoKHR get{VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR};
  get.semaphore = semaphore;
  get.handleType = kFdSemaphore;
  const VkResult result = vkGetSemaphoreFdKHR(v.gpu.device(), &get, &fd);
  if (result == VK_SUCCESS && fd >= 0) return true;
  v.gpu.reportFailure("vkGetSemaphoreFdKHR", result);
  fd = -1;
  return false;
}

bool createSemaphores(Impl& v, SlotSemaphores& s) {
  return createSemaphore(v, s.ready, s.readyFd) && createSemaphore(v, s.release, s.releaseFd);
}

// Decided per pair, from what both sides share; the fallback is said once.
bool pairUsesSemaphores(Impl& v) {
  SharedOutputs& o = v.display.outputs();
  const HandOverCapabilities can{v.gpu.semaphoreExportAvailable(), o.presenterSemaphores};
  if (chooseSlotHandOver(can) == SlotHandOver::Semaphores) return true;
  if (!o.handOverSaid) std::fputs(slotHandOverLine(can).c_str(), stderr);
  o.handOverSaid = true;
  return false;
}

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
  if (vkCreateImage(v.gpu.device(), &info, nullptr, &image.image) != VK_SUCCESS) return false;
  image.width = width;
  image.height = height;
  image.layout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkMemoryRequirements needs{};
  vkGetImageMemoryRequirements(v.gpu.device(), image.image, &needs);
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
  if (vkAllocateMemory(v.gpu.device(), &allocation, nullptr, &image.memory) != VK_SUCCESS) return false;
  if (vkBindImageMemory(v.gpu.device(), image.image, image.memory, 0) != VK_SUCCESS) return false;
  slot.size = needs.size;
  VkMemoryGetFdInfoKHR get{VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR};
  get.memory = image.memory;
  get.handleType = kFdHandle;
  const VkResult result = vkGetMemoryFdKHR(v.gpu.device(), &get, &slot.fd);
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
  SlotProtocol& protocol = v.display.outputs().protocol;
  const SlotProtocol::Need need = protocol.need(size);
  if (need == SlotProtocol::Need::Ready) return true;
  if (need == SlotProtocol::Need::Busy) {
    busy = true;
    return false;
  }
  v.destroyOutputSlots();
  SharedOutputs& o = v.display.outputs();
  o.handOverBySemaphores = pairUsesSemaphores(v);
  for (u32 i = 0; i < 2; ++i) {
    const bool made = createSlot(v, o.slots[i], size.width, size.height) &&
                      (!size.hasGuide() || createSlot(v, o.guides[i], size.guideWidth, size.guideHeight)) &&
                      (!o.handOverBySemaphores || createSemaphores(v, o.semaphores[i]));
    if (!made) {
      std::fprintf(stderr, "[vk] zero-copy output unavailable: the shared images could not be exported\n");
      v.destroyOutputSlots();
      v.display.outputs().failed = true;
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
  vkGetPhysicalDeviceProperties2(v.gpu.physicalDevice(), &properties);
  std::memcpy(out.deviceUuid, ids.deviceUUID, VK_UUID_SIZE);
  std::memcpy(out.driverUuid, ids.driverUUID, VK_UUID_SIZE);
}

void fillRecord(const Impl& v, VulkanSharedFrame& out, bool newImage) {
  const SlotProtocol& protocol = v.display.outputs().protocol;
  deviceIdentity(v, out);
  for (u32 i = 0; i < 2; ++i) {
    out.colourFd[i] = v.display.outputs().slots[i].fd;
    out.colourSize[i] = v.display.outputs().slots[i].size;
    out.readyFd[i] = v.display.outputs().semaphores[i].readyFd;
    out.releaseFd[i] = v.display.outputs().semaphores[i].releaseFd;
  }
  out.slot = protocol.currentSlot();
  out.previousSlot = protocol.previousSlot();
  out.previousAvailable = protocol.previousValid();
  out.newImage = newImage;
  out.frameReady = true;
  out.dedicated = true;
  out.width = v.display.outputs().memoWidth;
  out.height = v.display.outputs().memoHeight;
  out.generation = protocol.generation();
  out.sourceBase = v.display.outputs().memoSourceBase;
  out.preferredSourceUsed = v.display.outputs().memoPreferredUsed;
  if (!protocol.size().hasGuide()) return;
  for (u32 i = 0; i < 2; ++i) {
    out.guideFd[i] = v.display.outputs().guides[i].fd;
    out.guideSize[i] = v.display.outputs().guides[i].size;
  }
  out.guideWidth = protocol.size().guideWidth;
  out.guideHeight = protocol.size().guideHeight;
  out.guidePresent = true;
}

// What one composition copies into its slot.
struct Composition {
  RenderTarget* first = nullptr;
  RenderTarget* second = nullptr;  // a merge's circuit 2, null with SLBG
  // Drawn by the merge pass from `circuit1` and `circuit2` with `pass`'s
  // PMODE and BGCOLOR: two circuits, or one 16-bit circuit widened.
  bool merge = false;
  GSDisplayCircuit circuit1, circuit2;
  GSDisplayState pass;
  VkOffset2D at{};
  SlotSize size;
  u32 sourceBase = 0;  // the frame base the picture was read from
  bool preferredUsed = false;
  // The guide: the displayed rectangle of `first`'s, in GS pixels.
  u32 guideX = 0, guideY = 0, guideWidth = 0, guideHeight = 0;
};

// The semaphores the copy into slot `n` waits on and signals.
SubmitSemaphores slotSemaphores(const SharedOutputs& o, u32 n) {
  SubmitSemaphores s;
  const SlotProtocol::Waits waits = o.protocol.waitsBefore(n);
  if (waits.release) s.waits.push_back(o.semaphores[n].release);
  if (waits.ready) s.waits.push_back(o.semaphores[n].ready);
  s.signals.push_back(o.semaphores[n].ready);
  return s;
}

// Copies the source's rectangle at `at` into the next slot (and fills its
// guide from the first circuit's target) and submits it: with semaphores
// the copy signals the slot's ready semaphore, else it is waited for.
bool submitSharedOutput(Impl& v, GpuImage& source, const Composition& c) {
  if (!v.ring.beginRecording()) return false;
  const VkOffset2D& at = c.at;
  const SlotSize& size = c.size;
  SharedOutputs& o = v.display.outputs();
  const bool semaphores = o.handOverBySemaphores;
  // The presenter's semaphore wait and signal name this layout; without
  // them it samples the image with no layout hand-over.
  const VkImageLayout shown = semaphores ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_GENERAL;
  const u32 n = o.protocol.nextSlot();
  GpuImage& slot = o.slots[n].image;
  v.ring.prepareColourTransfer(source, slot);
  VkImageCopy copy{};
  copy.srcSubresource = copy.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.srcOffset = {at.x, at.y, 0};
  copy.extent = {size.width, size.height, 1};
  vkCmdCopyImage(v.ring.frame().commandBuffer, source.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, slot.image,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  v.ring.transitionImageLayout(slot, shown, VK_IMAGE_ASPECT_COLOR_BIT);
  GpuImage& guide = o.guides[n].image;
  if (guide.image) {
    if (c.first) updateTargetGuide(v, *c.first);
    recordSlotGuide(v, guide, c.first, c.guideX, c.guideY, c.guideWidth, c.guideHeight);
    v.ring.transitionImageLayout(guide, shown, VK_IMAGE_ASPECT_COLOR_BIT);
  }
  const SubmitSemaphores sync = semaphores ? slotSemaphores(o, n) : SubmitSemaphores{};
  if (!v.ring.submitCommandBuffer(!semaphores, "vkQueueSubmit (shared GL)", semaphores ? &sync : nullptr) ||
      v.gpu.deviceLost()) {
    // The recorded transitions never ran.
    slot.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (guide.image) guide.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    return false;
  }
  o.protocol.submitted(n, semaphores);
  return true;
}

// In guide mode the slots also carry a guide of the circuit's display size,
// unscaled whatever the render scale.
void withGuide(const Impl& v, Composition& out, const GSDisplayCircuit& c) {
  if (!v.display.outputs().guideMode) return;
  const SlotSize guide = guideSize(c.width, c.height);
  out.size.guideWidth = guide.guideWidth;
  out.size.guideHeight = guide.guideHeight;
  out.guideX = c.dbx;
  out.guideY = c.dby;
  out.guideWidth = c.width;
  out.guideHeight = c.height;
}

// The circuit the software read shows for `c`: the preferred source's
// frame at (0, 0) where it replaces the circuit's, else `c` itself.
GSDisplayCircuit preferredCircuit(const GSDisplayState& state, const GSDisplayCircuit& c, bool& used) {
  const GSPreferredSource& p = state.preferred;
  used = p.active && p.frameBase == c.fbp && (p.tbw != 0 || p.tbp0 != c.fbp) &&
         (frame32(p.psm) || frame16(p.psm));
  if (!used) return c;
  GSDisplayCircuit out = c;
  out.fbp = p.tbp0 / 32;  // a block address; targets start on pages
  out.fbw = p.tbw;
  out.psm = p.psm;
  out.dbx = out.dby = 0;
  return out;
}

// The shown circuit alone drawn by the merge pass, 16-bit channels widened.
void widenAlone(Composition& out, const GSDisplayState& state, const GSDisplayCircuit& c) {
  out.merge = true;
  out.circuit1 = c;
  out.pass = state;
  out.pass.pmode = 1 | 1u << 5 | 1u << 7 | 255u << 8;  // circuit 1 opaque over the background
}

bool planMerge(Impl& v, const GSDisplayState& state, Composition& out) {
  const GSDisplayCircuit c1 = displayCircuit1(state), c2 = displayCircuit2(state);
  const bool slbg = (state.pmode >> 7) & 1;
  out.first = v.displayTarget(c1, true);
  out.second = slbg ? nullptr : v.displayTarget(c2, true);
  out.merge = true;
  out.circuit1 = c1;
  out.circuit2 = c2;
  out.pass = state;
  out.sourceBase = c1.fbp;
  // The copy path's merge covers both circuits' sizes, with SLBG too.
  out.size = {std::max(c1.width, c2.width) * v.scaleX(), std::max(c1.height, c2.height) * v.scaleY()};
  withGuide(v, out, c1);
  return out.first && (slbg || out.second);
}

// The targets and sizes of the picture, or false when the copy path must show it.
bool plan(Impl& v, const GSDisplayState& state, Composition& out) {
  const GSDisplayCircuit c1 = displayCircuit1(state), c2 = displayCircuit2(state);
  const DisplayReadPath path = chooseDisplayRead(c1, c2, state.pmode);
  if (path == DisplayReadPath::None) return false;
  if (path == DisplayReadPath::Merge) return planMerge(v, state, out);
  const GSDisplayCircuit& shown = path == DisplayReadPath::First ? c1 : c2;
  const bool replaceable = !(c1.active && c2.active && path == DisplayReadPath::Second);
  bool preferred = false;
  const GSDisplayCircuit c = replaceable ? preferredCircuit(state, shown, preferred) : shown;
  if (preferred && state.preferred.tbp0 % 32) return false;  // off a page start: no target holds it
  out.first = v.displayTarget(c, false);
  out.sourceBase = preferred ? state.preferred.tbp0 : c.fbp;  // as the software read names it
  out.preferredUsed = preferred;
  out.size = {c.width * v.scaleX(), c.height * v.scaleY()};
  withGuide(v, out, c);
  if (frame16(c.psm))
    widenAlone(out, state, c);
  else
    out.at = {s32(c.dbx * v.scaleX()), s32(c.dby * v.scaleY())};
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
  if (display.outputs().memoValid && display.outputs().memoKey == key) {
    fillRecord(*this, out, false);
    return true;
  }
  display.outputs().memoValid = false;
  if (c.merge) {
    if (!recordDisplayMerge(*this, *c.first, c.second, c.circuit1, c.circuit2, c.pass, c.size)) return false;
  } else if (ring.beginRecording()) {
    resolveColour(*c.first);
  }
  if (!submitSharedOutput(*this, c.merge ? display.outputs().mergeColour : c.first->colour, c)) return false;
  display.outputs().memoValid = true;
  display.outputs().memoKey = key;
  display.outputs().memoWidth = c.size.width;
  display.outputs().memoHeight = c.size.height;
  display.outputs().memoSourceBase = c.sourceBase;
  display.outputs().memoPreferredUsed = c.preferredUsed;
  fillRecord(*this, out, true);
  return true;
}

void GSVulkanBackend::Impl::destroyOutputSlots() {
  display.outputs().memoValid = false;
  destroyDisplayMerge(*this);
  bool any = false;
  const auto each = [this](auto&& f) {
    for (SharedSlotImage& slot : display.outputs().slots) f(slot);
    for (SharedSlotImage& slot : display.outputs().guides) f(slot);
  };
  each([&any](SharedSlotImage& slot) { any = any || slot.image.image || slot.fd >= 0; });
  for (const SlotSemaphores& s : display.outputs().semaphores) any = any || s.ready || s.release;
  if (any) gpu.waitIdle();
  each([this](SharedSlotImage& slot) {
    if (slot.fd >= 0) close(slot.fd);
    slot.fd = -1;
    slot.size = 0;
    gpu.destroyImage(slot.image);
  });
  for (SlotSemaphores& s : display.outputs().semaphores) {
    for (int fd : {s.readyFd, s.releaseFd})
      if (fd >= 0) close(fd);
    for (VkSemaphore semaphore : {s.ready, s.release})
      if (semaphore && gpu.device()) vkDestroySemaphore(gpu.device(), semaphore, nullptr);
    s = SlotSemaphores{};
  }
  display.outputs().handOverBySemaphores = false;
  display.outputs().protocol.destroyed();
}

bool GSVulkanBackend::isZeroCopyActive() const { return impl_ && impl_->zeroCopyUsable(); }

bool GSVulkanBackend::composeDisplayOutput(const GSDisplayState& state, VulkanSharedFrame& out) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->composeDisplayOutput(state, out);
}

void GSVulkanBackend::setInterpolationGuide(bool enabled) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  SharedOutputs& outputs = impl_->display.outputs();
  if (outputs.guideMode == enabled) return;
  // Pending draws are recorded in the mode they were batched in.
  impl_->flushBatches();
  outputs.guideMode = enabled;
  outputs.memoValid = false;
  impl_->display.displayRead().valid = false;
  switchGuideMode(*impl_, enabled);
  // Slots the presenter no longer holds go now; held ones are replaced
  // through `busy` at the next composition, which finds their guide presence
  // wrong.
  const bool guides = outputs.guides[0].image.image || outputs.guides[1].image.image;
  if (!enabled && guides && outputs.protocol.presenterReleased()) impl_->destroyOutputSlots();
}

void GSVulkanBackend::releaseOutputSlot(u32 slot) {
  // Without semaphores nothing is pending: each frame's copy was complete
  // before its record was handed out, and the presenter gives a slot back
  // only once its own reads of it have finished.
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->display.outputs().handOverBySemaphores) impl_->display.outputs().protocol.released(slot);
}

void GSVulkanBackend::setPresenterSemaphores(bool imports) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->display.outputs().presenterSemaphores = imports;
}

void GSVulkanBackend::releaseAllOutputSlots() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->display.outputs().protocol.releaseAll();
}

void GSVulkanBackend::destroySharedOutputs() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->destroyOutputSlots();
}
