// Pins the software Vulkan driver for a test process (each test runs in its
// own process) and swaps single entry points to inject failures.
#pragma once

#include "gs/vulkan/gs_vulkan_impl.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <vector>

namespace gs_vulkan_test {

constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// Descriptors the process has open (exported images hold some).
inline size_t openDescriptors() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

// The image's pixels as RGBA8 words, read through the backend's readback buffer.
inline std::vector<u32> imagePixels(GSVulkanBackend::Impl& v, GpuImage& image) {
  EXPECT_TRUE(v.beginRecording());
  v.transitionImageLayout(image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {image.width, image.height, 1};
  vkCmdCopyImageToBuffer(v.frame().commandBuffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                         v.readbackBuffer.buffer, 1, &copy);
  EXPECT_TRUE(v.submitCommandBuffer(true));
  const u32* words = reinterpret_cast<const u32*>(v.readbackBuffer.mapped);
  return {words, words + size_t(image.width) * image.height};
}

inline void pinSoftwareDriver() { setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1); }
inline void pinNoDriver() { setenv("VK_ICD_FILENAMES", "/nonexistent/no_icd.json", 1); }

// Replaces a volk entry point for a scope.
template <typename Function>
class EntryPointSwap {
 public:
  EntryPointSwap(Function& slot, Function replacement) : slot_(slot), saved_(slot) { slot_ = replacement; }
  ~EntryPointSwap() { slot_ = saved_; }

 private:
  Function& slot_;
  Function saved_;
};

}  // namespace gs_vulkan_test
