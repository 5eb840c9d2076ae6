/*
 * Carries the menu's quality settings to the Vulkan backend and back. Every call goes through
 * read(), write() or the same steps by hand: take the lock, look up the backend, use it before the
 * lock is released. With no backend for this runtime, reads give a fallback and writes do nothing.
 * The mutex is not recursive, so a caller must not hold it already.
 */
#include "ui/vulkan_quality.h"

#include <algorithm>
#include <mutex>

#include "gs/vulkan/gs_vulkan_backend.h"

namespace {

using Lock = std::lock_guard<std::mutex>;

// The runtime's backend; activeRuntimeMutex must be held.
GSVulkanBackend* boundBackend(PS2Runtime& runtime) {
  const ActiveRuntimeRecord& r = activeRuntimeRecord;
  return r.runtime == &runtime ? static_cast<GSVulkanBackend*>(r.vulkanBackend) : nullptr;
}

// Raises 0 and negative values to 1, as a plain cast would turn -1 into 4294967295.
u32 positive(int value) { return static_cast<u32>(std::max(value, 1)); }

}  // namespace

template <class Read>
int VulkanRendererQuality::read(Read read, int fallback) {
  // Held until the callback has returned, so code that changes the record under this mutex cannot
  // swap the backend halfway through.
  Lock lock(activeRuntimeMutex);
  GSVulkanBackend* backend = boundBackend(runtime_);
  return backend ? static_cast<int>(read(*backend)) : fallback;
}

// The record keeps the backend's resulting scale and samples for the title.
template <class Write>
void VulkanRendererQuality::write(Write write) {
  Lock lock(activeRuntimeMutex);
  GSVulkanBackend* backend = boundBackend(runtime_);
  if (!backend) return;
  write(*backend);
  // Read back rather than taken from the request, since the backend may settle on another value,
  // as with a sample count the device lacks.
  activeRuntimeRecord.renderScale = backend->renderScale();
  activeRuntimeRecord.msaaSamples = backend->msaaSamples();
}

int VulkanRendererQuality::renderScale() {
  return read([](GSVulkanBackend& b) { return b.renderScale(); }, 1);
}
int VulkanRendererQuality::horizontalRenderScale() {
  return read([](GSVulkanBackend& b) { return b.horizontalRenderScale(); }, 1);
}
void VulkanRendererQuality::setRenderScale(int scale) {
  write([scale](GSVulkanBackend& b) { b.setRenderScale(positive(scale)); });
}
int VulkanRendererQuality::msaaSamples() {
  return read([](GSVulkanBackend& b) { return b.msaaSamples(); }, 1);
}
int VulkanRendererQuality::maxMsaaSamples() {
  return read([](GSVulkanBackend& b) { return b.maxMsaaSamples(); }, 1);
}
void VulkanRendererQuality::setMsaa(int samples) {
  write([samples](GSVulkanBackend& b) { b.setMsaa(positive(samples)); });
}
int VulkanRendererQuality::anisotropy() {
  return read([](GSVulkanBackend& b) { return b.anisotropy(); }, 1);
}
int VulkanRendererQuality::maxAnisotropy() {
  return read([](GSVulkanBackend& b) { return b.maxAnisotropy(); }, 1);
}
void VulkanRendererQuality::setAnisotropy(int level) {
  write([level](GSVulkanBackend& b) { b.setAnisotropy(positive(level)); });
}

std::string VulkanRendererQuality::texturePackDirectory() {
  // Repeats the steps of read(), which can only return an int. The string is made before the lock
  // is released.
  Lock lock(activeRuntimeMutex);
  GSVulkanBackend* backend = boundBackend(runtime_);
  return backend ? backend->texturePackDirectory() : std::string();
}
// Falls back to 0, a count of nothing, where the scale and sample settings fall back to 1.
int VulkanRendererQuality::texturePackImages() {
  return read([](GSVulkanBackend& b) { return b.texturePackImageCount(); }, 0);
}
int VulkanRendererQuality::texturePackHits() {
  return read([](GSVulkanBackend& b) { return b.texturePackHitCount(); }, 0);
}

