// OpenGL side of the zero-copy path: the Vulkan renderer composes the
// displayed frame into one of two shared images, exported as POSIX file
// descriptors; OpenGL imports each image once per generation
// (GL_EXT_memory_object_fd) and synchronises per image through a semaphore
// pair (GL_EXT_semaphore_fd) or, without that extension, through CPU-side
// waits on OpenGL fences. Main thread only. The copy path stays the default
// whenever any of this is missing.
#pragma once

#include <cstdint>

namespace ps2_present {

// Filled by the Vulkan backend's composition; the host loop owns and zeroes
// it (then sets every descriptor to -1) before each composition. Descriptors
// stay owned by the backend: the import duplicates them.
struct SharedFrameInfo {
  int colorMemoryFd[2] = {-1, -1};
  uint64_t colorMemorySize[2] = {0, 0};
  int waitSemaphoreFd[2] = {-1, -1};     // signalled by the backend when the image is complete
  int releaseSemaphoreFd[2] = {-1, -1};  // waited on by the backend before it writes the slot again
  uint32_t currentSlot = 0;
  uint32_t previousSlot = 0;
  bool previousAvailable = false;
  bool flowUpdate = false;
  bool newImage = false;
  bool busy = false;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t generation = 0;
  uint64_t generation2 = 0;  // used when generation is 0
  bool dedicated = false;
  bool frameReady = false;
  int guideMemoryFd[2] = {-1, -1};
  uint64_t guideMemorySize[2] = {0, 0};
  uint32_t guideWidth = 0;
  uint32_t guideHeight = 0;
  bool guidePresent = false;
  // The exporting device's identity (all 0: unknown, not checked); the
  // import is refused when OpenGL runs on another device or driver.
  uint8_t deviceUuid[16] = {};
  uint8_t driverUuid[16] = {};
};

struct GlInteropSlot {
  unsigned int colorTexture = 0;
  unsigned int colorMemory = 0;
  unsigned int guideTexture = 0;
  unsigned int guideMemory = 0;
  unsigned int waitSemaphore = 0;
  unsigned int releaseSemaphore = 0;
  void* fence = nullptr;  // GLsync
};

struct GlInteropState {
  bool probed = false;
  bool available = false;    // memory objects importable from descriptors
  bool semaphoreExtension = false;  // GL_EXT_semaphore_fd present
  bool semaphores = false;  // the current imports hand over through semaphores
  // OpenGL's devices and driver, read by the probe.
  int deviceUuidCount = 0;
  uint8_t deviceUuids[4][16] = {};
  uint8_t driverUuid[16] = {};
  bool failed = false;       // an import failed: copy path for the rest of the run
  bool imported = false;     // host loop: the shared images are current
  bool reimport = false;     // host loop: force a new composition
  uint64_t lastComposedVblank = ~0ull;
  uint64_t importTag = 0;
  uint32_t width = 0, height = 0;
  uint32_t shownSlot = 0, previousSlot = 0;
  bool previousAvailable = false;
  GlInteropSlot slot[2];
  uint32_t guideWidth = 0, guideHeight = 0;
  bool guidePresent = false;
};

// Runs once; false when VELQUOR_VK_NO_GL_INTEROP is set (non-empty, not
// beginning with '0') or GL_EXT_memory_object_fd is missing.
bool probeGlInterop(GlInteropState& state);
bool isGlInteropActive(const GlInteropState& state);
// Both slots have a colour texture (and, with semaphores, both semaphores).
bool hasGlInteropImports(const GlInteropState& state);
// Drops earlier imports and imports both slots, with their semaphores when
// the record carries them; on failure, or for a record of a device OpenGL
// does not run on, sets `failed`.
bool importSharedFrameToGl(GlInteropState& state, const SharedFrameInfo& info, int filter);
void releaseGlInterop(GlInteropState& state);
void waitGlInteropFence(GlInteropState& state, uint32_t slot);
void placeGlInteropFence(GlInteropState& state, uint32_t slot);
// Before drawing a newly composed slot.
void waitGlInteropSemaphore(GlInteropState& state, uint32_t slot);
// After drawing it: signals the release semaphore, or without semaphores
// waits on the CPU until OpenGL has finished reading the slot.
void signalGlInteropSemaphore(GlInteropState& state, uint32_t slot);

}  // namespace ps2_present
