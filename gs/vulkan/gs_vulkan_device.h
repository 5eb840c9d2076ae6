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

struct VulkanDevice {
  std::string deviceName;
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties deviceProperties{};
  VkPhysicalDeviceMemoryProperties memoryProperties{};
  u32 queueFamily = 0;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  bool anisotropySupported = false;
  bool depthBlitSupported = false, depthSamplingSupported = false, mipGenerationSupported = false;
  bool glInteropAvailable = false;
  bool semaphoreExportAvailable = false;  // opaque-descriptor semaphores can be shared
  bool deviceLost = false;

  bool createBuffer(u64 size, VkBufferUsageFlags usage, VkMemoryPropertyFlags required, MappedBuffer& out,
                    VkMemoryPropertyFlags preferred = 0);
  void destroyBuffer(MappedBuffer& buffer);
  bool createImage(u32 width, u32 height, VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect,
                   GpuImage& out, u32 samples = 1, u32 mipLevels = 1);
  void destroyImage(GpuImage& image);
  u32 findMemoryType(u32 typeBits, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred) const;
  // Logs a failed call; a lost device hands all later work to the embedded model.
  void reportFailure(const char* function, VkResult result);
};

// One physical device as bring-up sees it; queueFamily is ~0u when none
// has graphics and transfer.
struct DeviceCandidate {
  VkPhysicalDeviceProperties properties{};
  VkPhysicalDeviceFeatures features{};
  u32 queueFamily = ~0u;
};

// The best usable device (discrete, integrated, virtual, then others; the
// first of equals), or candidates.size() when none can draw.
size_t pickDevice(const std::vector<DeviceCandidate>& candidates);
// Whether `--gs auto` keeps a device of this type rather than the software rasterizer.
bool automaticChoiceTakes(VkPhysicalDeviceType type);
