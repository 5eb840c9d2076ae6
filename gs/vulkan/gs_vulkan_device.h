// The Vulkan device part of the backend: instance, chosen GPU, device,
// queue and what the GPU can do, and the creation of buffers and images on
// it. Every other part holds it by reference.
#pragma once

#include "gs/vulkan/gs_vulkan_draw_types.h"

#include <volk.h>

#include <string>
#include <vector>

struct MappedBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  u8* mapped = nullptr;
  u64 size = 0;
};

// One physical device as bring-up sees it; queueFamily is ~0u when none
// has graphics and transfer.
struct DeviceCandidate {
  VkPhysicalDeviceProperties properties{};
  VkPhysicalDeviceFeatures features{};
  u32 queueFamily = ~0u;
};

// What the chosen device's formats allow, probed at bring-up.
struct FormatSupport {
  bool depthBlit = false, depthSampling = false, mipGeneration = false;
};

class VulkanDevice {
 public:
  VkInstance instance() const { return instance_; }
  VkPhysicalDevice physicalDevice() const { return physicalDevice_; }
  const VkPhysicalDeviceProperties& deviceProperties() const { return deviceProperties_; }
  const VkPhysicalDeviceMemoryProperties& memoryProperties() const { return memoryProperties_; }
  const std::string& deviceName() const { return deviceName_; }
  u32 queueFamily() const { return queueFamily_; }
  VkDevice device() const { return device_; }
  VkQueue queue() const { return queue_; }
  bool anisotropySupported() const { return anisotropySupported_; }
  bool depthBlitSupported() const { return formats_.depthBlit; }
  bool depthSamplingSupported() const { return formats_.depthSampling; }
  bool mipGenerationSupported() const { return formats_.mipGeneration; }
  bool glInteropAvailable() const { return glInteropAvailable_; }
  bool semaphoreExportAvailable() const { return semaphoreExportAvailable_; }  // opaque-descriptor semaphores
  bool deviceLost() const { return deviceLost_; }

  // --- bring-up, in this order, and teardown ---------------------------------
  bool createInstance(const VkInstanceCreateInfo& info);
  // The device chosen among the instance's, with what it can do.
  void adopt(VkPhysicalDevice device, const DeviceCandidate& candidate);
  void setFormatSupport(const FormatSupport& formats) { formats_ = formats; }
  bool createDevice(const VkDeviceCreateInfo& info);
  // `gl`: images can be exported to OpenGL; `semaphores`: semaphores too.
  void setInteropSupport(bool gl, bool semaphores) {
    glInteropAvailable_ = gl;
    semaphoreExportAvailable_ = gl && semaphores;
  }
  // The queue of the chosen family; false when the device gives none.
  bool fetchQueue();
  // Destroys the device (every object made on it must be gone) and then the instance.
  void destroyDevice();
  void destroyInstance();

  bool createBuffer(u64 size, VkBufferUsageFlags usage, VkMemoryPropertyFlags required, MappedBuffer& out,
                    VkMemoryPropertyFlags preferred = 0);
  void destroyBuffer(MappedBuffer& buffer);
  bool createImage(u32 width, u32 height, VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect,
                   GpuImage& out, u32 samples = 1, u32 mipLevels = 1);
  void destroyImage(GpuImage& image);
  u32 findMemoryType(u32 typeBits, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred) const;
  // Logs a failed call; a lost device hands all later work to the embedded model.
  void reportFailure(const char* function, VkResult result);
  // Waits until the device has finished all work, counted: only resets and
  // teardown may stall the whole device.
  void waitIdle();
  u64 idleWaits() const { return idleWaits_; }

 private:
  std::string deviceName_;
  VkInstance instance_ = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice_ = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties deviceProperties_{};
  VkPhysicalDeviceMemoryProperties memoryProperties_{};
  u32 queueFamily_ = 0;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  bool anisotropySupported_ = false;
  FormatSupport formats_;
  bool glInteropAvailable_ = false, semaphoreExportAvailable_ = false;
  bool deviceLost_ = false;
  u64 idleWaits_ = 0;
};

// The best usable device (discrete, integrated, virtual, then others; the
// first of equals), or candidates.size() when none can draw.
size_t pickDevice(const std::vector<DeviceCandidate>& candidates);
// Whether `--gs auto` keeps a device of this type rather than the software rasterizer.
bool automaticChoiceTakes(VkPhysicalDeviceType type);
