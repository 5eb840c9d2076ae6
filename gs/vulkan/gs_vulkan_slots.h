// The two output slots the composed picture is handed to the OpenGL
// presenter in: exported images written alternately, the one not shown
// next. The bookkeeping between backend and presenter is `SlotProtocol`,
// apart from the GPU objects so that it can be driven without a device.
// Where both APIs export and import semaphores, each slot carries a ready
// and a release semaphore and nobody waits on the CPU; elsewhere each
// frame's copy is waited for before its record is handed out.
#pragma once

#include "gs/vulkan/gs_vulkan_display.h"
#include "gs/vulkan/gs_vulkan_draw_types.h"

#include <array>
#include <string>

// The colour size in device pixels and, in guide mode, the guide size in
// GS pixels (0 x 0: the slots carry no guide image).
struct SlotSize {
  u32 width = 0, height = 0;
  u32 guideWidth = 0, guideHeight = 0;
  bool hasGuide() const { return guideWidth && guideHeight; }
  bool operator==(const SlotSize&) const = default;
};

// The guide fields for a `width` x `height` display (colour fields 0): the
// size itself, fitted into 960 x 540 when larger; 0 x 0 when either is 0.
SlotSize guideSize(u32 width, u32 height);

// How a filled slot passes to the presenter and back.
enum class SlotHandOver : u8 {
  Semaphores,  // ready signalled by the copy, release by the presenter
  FenceWait,   // the copy is waited for on the CPU before the record goes out
};

// What each side can share: the Vulkan device exports opaque-descriptor
// semaphores, OpenGL imports them.
struct HandOverCapabilities {
  bool vulkanSemaphoreFd = false;
  bool glSemaphoreFd = false;
};

SlotHandOver chooseSlotHandOver(const HandOverCapabilities& can);
// The one line that says a fence wait was chosen and what is missing;
// empty when semaphores hand the slots over.
std::string slotHandOverLine(const HandOverCapabilities& can);

class SlotProtocol {
 public:
  enum class Need { Ready, Create, Busy };
  // Ready: the slots exist at `size`. Create: none exist, or the presenter
  // has dropped its imports of slots of another size. Busy: slots of
  // another size (or guide presence) that the presenter may still read.
  Need need(const SlotSize& size) const;
  // After both slots were made: a new generation whose first frame goes to slot 0.
  void created(const SlotSize& size);
  // After both slots were destroyed (or never made).
  void destroyed();
  u32 nextSlot() const { return 1 - current_; }
  // A frame was written into `slot` and handed out: the presenter imports
  // and reads the slots from now on, until it drops them. `signalled`: the
  // copy signals the slot's ready semaphore.
  void submitted(u32 slot, bool signalled = false);
  // The presenter waited on `slot`'s ready semaphore and signalled its
  // release (2 or more: the current slot). Nothing for a slot whose ready
  // semaphore was not signalled: no release can be pending on it.
  void released(u32 slot);
  // The semaphores the next copy into `slot` must wait on: the presenter's
  // release, or the slot's own ready signal that no presenter consumed (a
  // binary semaphore is signalled again only after a wait).
  struct Waits {
    bool release = false, ready = false;
    bool operator==(const Waits&) const = default;
  };
  Waits waitsBefore(u32 slot) const { return {releasePending_[slot & 1], readySignalled_[slot & 1]}; }
  // The presenter dropped every import: the slots may be destroyed. A
  // release already signalled stays pending on the semaphore's payload.
  void releaseAll() { presenterReleased_ = true; }

  bool exists() const { return exists_; }
  u64 generation() const { return generation_; }
  u32 currentSlot() const { return current_; }
  u32 previousSlot() const { return previous_; }
  bool previousValid() const { return previousValid_; }
  bool presenterReleased() const { return presenterReleased_; }
  const SlotSize& size() const { return size_; }

 private:
  bool exists_ = false, presenterReleased_ = true, previousValid_ = false;
  std::array<bool, 2> hasContent_{}, releasePending_{}, readySignalled_{};
  SlotSize size_;
  u64 generation_ = 0;
  u32 current_ = 1, previous_ = 0;
};

// One exported colour image; `fd` belongs to the slot and is closed once,
// when the slot is destroyed (the importer duplicates it).
struct SharedSlotImage {
  GpuImage image;
  u64 size = 0;
  int fd = -1;
};

// A slot's two exported semaphores; the descriptors are closed with them.
struct SlotSemaphores {
  VkSemaphore ready = VK_NULL_HANDLE, release = VK_NULL_HANDLE;
  int readyFd = -1, releaseFd = -1;
};

struct SharedOutputs {
  SlotProtocol protocol;
  std::array<SharedSlotImage, 2> slots;
  // Empty unless the pair hands over through semaphores (`semaphores`).
  std::array<SlotSemaphores, 2> semaphores;
  bool handOverBySemaphores = false;
  // The presenter imports semaphores; told before the pair is made.
  bool presenterSemaphores = false;
  bool handOverSaid = false;  // the fence-wait line is printed once per run
  // Each slot's guide image, made only in guide mode: what the presenter's
  // motion search compares, at the unscaled display size.
  std::array<SharedSlotImage, 2> guides;
  bool guideMode = false;
  // A slot could not be made or exported: zero copy stays off for the run.
  bool failed = false;
  // The merge of two circuits (gs_vulkan_merge.cpp), made on first use; the
  // images only grow.
  VkShaderModule mergeShader = VK_NULL_HANDLE;
  VkPipeline mergePipeline = VK_NULL_HANDLE;
  GpuImage mergeColour, mergeDepth;
  VkFramebuffer mergeFramebuffer = VK_NULL_HANDLE;
  // The last frame handed out and what it showed.
  bool memoValid = false;
  DisplayReadKey memoKey;
  u32 memoWidth = 0, memoHeight = 0;
  u32 memoSourceBase = 0;
  bool memoPreferredUsed = false;
};
