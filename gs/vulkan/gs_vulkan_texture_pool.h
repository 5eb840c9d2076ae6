// Spare texture images by size, each with the descriptor set written for
// it, and the spare sets of the long-lived pool. An image comes here only
// when no command buffer can still read it: from an idle cache entry, or
// from a frame context after its fence.
#pragma once

#include "gs/vulkan/gs_vulkan_device.h"

#include <unordered_map>
#include <vector>

// A texture image and the set that samples it at binding 0 (the white
// texture at binding 1); the set stays valid as long as the image lives.
struct PooledTexture {
  GpuImage image;
  VkDescriptorSet set = VK_NULL_HANDLE;
};

class TexturePool {
 public:
  static constexpr size_t kCapacity = 512;

  explicit TexturePool(VulkanDevice& device) : gpu_(device) {}

  static u64 sizeKey(u32 width, u32 height, u32 levels) {
    return u64(width) << 32 | u64(height) << 8 | (levels & 0xFF);
  }
  // Keeps the image while fewer than kCapacity are held, else destroys it;
  // its set becomes a spare set either way.
  void give(PooledTexture texture);
  // An image of that size and level count with its set, or an empty record.
  PooledTexture take(u32 width, u32 height, u32 levels);
  // A set to write anew, or null when none is spare.
  VkDescriptorSet takeSpareSet();
  size_t images() const { return count_; }
  // Destroys every image and forgets every set; the caller waited for the
  // device and resets the sets' pool.
  void clear();

 private:
  VulkanDevice& gpu_;
  std::unordered_map<u64, std::vector<PooledTexture>> spare_;
  size_t count_ = 0;
  std::vector<VkDescriptorSet> spareSets_;
};
