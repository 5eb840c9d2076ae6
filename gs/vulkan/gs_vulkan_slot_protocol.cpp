// Output slot bookkeeping: which slot the next frame goes to, and when the
// pair may be replaced without pulling images from under the presenter.
#include "gs/vulkan/gs_vulkan_slots.h"

#include <algorithm>
#include <cmath>

SlotSize guideSize(u32 width, u32 height) {
  if (!width || !height) return {};
  if (width <= 960 && height <= 540) return {0, 0, width, height};
  // The tighter side decides: 1920 x 1080 gives 0.5 and so 960 x 540, while 1920 x 500 gives 960 x
  // 250. The lower bound of 1 keeps a very thin picture from rounding to an empty guide.
  const float s = std::min(540.0f / float(height), 960.0f / float(width));
  const auto fit = [s](u32 n) { return std::max(1u, u32(std::lround(s * float(n)))); };
  return {0, 0, fit(width), fit(height)};
}

SlotHandOver chooseSlotHandOver(const HandOverCapabilities& can) {
  return can.vulkanSemaphoreFd && can.glSemaphoreFd ? SlotHandOver::Semaphores : SlotHandOver::FenceWait;
}

std::string slotHandOverLine(const HandOverCapabilities& can) {
  if (chooseSlotHandOver(can) == SlotHandOver::Semaphores) return {};
  std::string missing;
  if (!can.vulkanSemaphoreFd) missing = "VK_KHR_external_semaphore_fd on the Vulkan device";
  // With both missing, the parts join as "no ... nor ...".
  if (!can.glSemaphoreFd) missing += std::string(missing.empty() ? "" : " nor ") + "GL_EXT_semaphore_fd in OpenGL";
  return "[vk] zero-copy output waits for each frame on the CPU: no " + missing + "\n";
}

SlotProtocol::Need SlotProtocol::need(const SlotSize& size) const {
  if (exists_ && size == size_) return Need::Ready;
  return !exists_ || presenterReleased_ ? Need::Create : Need::Busy;
}

void SlotProtocol::created(const SlotSize& size) {
  exists_ = true;
  size_ = size;
  ++generation_;
  // Slot 1 counts as current so that nextSlot() starts with 0.
  current_ = 1;
  previous_ = 0;
  previousValid_ = false;
  hasContent_ = releasePending_ = readySignalled_ = {};
}

// The generation is kept, so the next pair gets a number not used before.
void SlotProtocol::destroyed() {
  exists_ = false;
  presenterReleased_ = true;
  current_ = 1;
  previous_ = 0;
  previousValid_ = false;
  hasContent_ = releasePending_ = readySignalled_ = {};
}

void SlotProtocol::submitted(u32 slot, bool signalled) {
  previous_ = current_;
  // Read before `current_` moves on. After the first frame of a new pair this is false, because
  // slot 1 was never filled.
  previousValid_ = hasContent_[current_];
  current_ = slot & 1;
  hasContent_[current_] = true;
  // The copy just submitted has consumed any pending release, so waitsBefore() must be asked
  // before this call.
  releasePending_[current_] = false;
  readySignalled_[current_] = signalled;
  presenterReleased_ = false;
}

void SlotProtocol::released(u32 slot) {
  const u32 s = slot > 1 ? current_ : slot;
  // A repeated release for the same frame stops here, because the first one cleared the flag.
  if (!exists_ || !readySignalled_[s]) return;
  readySignalled_[s] = false;
  // Ready is exchanged for release, so the next copy into the slot waits on one of the two and not
  // both.
  releasePending_[s] = true;
}
