/*
 * Carries the presenter's calls to the Vulkan backend recorded for this runtime and translates its
 * frames into the presenter's record. To compose, it takes a snapshot of the display state, hands
 * that to the backend and copies the resulting frame across. Without a matching backend, queries
 * and composition give false, and the other calls do nothing.
 */
#include "runtime/host/vulkan_composer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "gs/gs_front_end.h"
#include "gs/vulkan/gs_vulkan_backend.h"
#include "runtime/gs_binding.h"
#include "runtime/process_globals.h"

namespace {

using Lock = std::lock_guard<std::mutex>;

// The runtime's backend; activeRuntimeMutex must be held.
GSVulkanBackend* boundBackend(PS2Runtime& runtime) {
  const ActiveRuntimeRecord& r = activeRuntimeRecord;
  // A record that belongs to another runtime counts as no backend, so callers have to test for
  // null.
  return r.runtime == &runtime ? static_cast<GSVulkanBackend*>(r.vulkanBackend) : nullptr;
}

}  // namespace

void toSharedFrameInfo(const VulkanSharedFrame& frame, ps2_present::SharedFrameInfo& info) {
  // Cleared first, so a field not copied below holds its default and not a value from an earlier
  // frame.
  info = ps2_present::SharedFrameInfo{};
  // The pairs hold one entry for each of the two output slots. Descriptors are copied as plain
  // numbers and not duplicated, so both records name the same open descriptors.
  std::copy_n(frame.colourFd, 2, info.colorMemoryFd);
  std::copy_n(frame.colourSize, 2, info.colorMemorySize);
  std::copy_n(frame.readyFd, 2, info.waitSemaphoreFd);
  std::copy_n(frame.releaseFd, 2, info.releaseSemaphoreFd);
  info.currentSlot = frame.slot;
  info.previousSlot = frame.previousSlot;
  info.previousAvailable = frame.previousAvailable;
  // One backend flag feeds two presenter fields, as the generation does below.
  info.newImage = info.flowUpdate = frame.newImage;
  info.busy = frame.busy;
  info.width = frame.width;
  info.height = frame.height;
  info.generation = info.generation2 = frame.generation;
  info.dedicated = frame.dedicated;
  info.frameReady = frame.frameReady;
  std::copy_n(frame.guideFd, 2, info.guideMemoryFd);
  std::copy_n(frame.guideSize, 2, info.guideMemorySize);
  info.guideWidth = frame.guideWidth;
  info.guideHeight = frame.guideHeight;
  info.guidePresent = frame.guidePresent;
  std::memcpy(info.deviceUuid, frame.deviceUuid, sizeof info.deviceUuid);
  std::memcpy(info.driverUuid, frame.driverUuid, sizeof info.driverUuid);
}

bool VulkanFrameComposer::isZeroCopyActive() {
  Lock lock(activeRuntimeMutex);
  const GSVulkanBackend* backend = boundBackend(runtime_);
  return backend && backend->isZeroCopyActive();
}

void VulkanFrameComposer::usePresenterSemaphores(bool imports) {
  Lock lock(activeRuntimeMutex);
  if (GSVulkanBackend* backend = boundBackend(runtime_)) backend->setPresenterSemaphores(imports);
}

bool VulkanFrameComposer::compose(ps2_present::SharedFrameInfo& info) {
  // Cleared before the early returns, so a false result never leaves the previous frame's
  // descriptors with the caller.
  info = ps2_present::SharedFrameInfo{};
  // Before the record's lock: the game thread may take it while it holds
  // the front end's register lock.
  GSDisplayState state;
  GSFrontEnd* frontEnd = boundGsFrontEnd(runtime_);
  if (!frontEnd || !frontEnd->snapshotDisplayState(state)) return false;
  Lock lock(activeRuntimeMutex);
  GSVulkanBackend* backend = boundBackend(runtime_);
  if (!backend) return false;
  VulkanSharedFrame frame;
  const bool composed = backend->composeDisplayOutput(state, frame);
  // Translated even when composition failed, so the caller can still read the busy flag and tell
  // held slots from other failures.
  toSharedFrameInfo(frame, info);
  return composed;
}

void VulkanFrameComposer::releaseOutputSlot(uint32_t slot) {
  Lock lock(activeRuntimeMutex);
  if (GSVulkanBackend* backend = boundBackend(runtime_)) backend->releaseOutputSlot(slot);
}

void VulkanFrameComposer::releaseAllOutputSlots() {
  Lock lock(activeRuntimeMutex);
  if (GSVulkanBackend* backend = boundBackend(runtime_)) backend->releaseAllOutputSlots();
}

void destroyVulkanSharedOutputs(PS2Runtime& runtime) {
  Lock lock(activeRuntimeMutex);
  if (GSVulkanBackend* backend = boundBackend(runtime)) backend->destroySharedOutputs();
}
