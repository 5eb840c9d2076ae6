// Pins the software Vulkan driver for a test process (each test runs in its
// own process) and swaps single entry points to inject failures.
#pragma once

#include "gs/vulkan/gs_vulkan_impl.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>
#include <fstream>
#include <iterator>
#include <string>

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
  EXPECT_TRUE(v.ring.beginRecording());
  v.ring.transitionImageLayout(image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {image.width, image.height, 1};
  vkCmdCopyImageToBuffer(v.ring.frame().commandBuffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                         v.targets.readbackBuffer().buffer, 1, &copy);
  EXPECT_TRUE(v.ring.submitCommandBuffer(true));
  const u32* words = reinterpret_cast<const u32*>(v.targets.readbackBuffer().mapped);
  return {words, words + size_t(image.width) * image.height};
}

// Runs the tests `filter` names again in a child of this test program with
// the validation layer loaded: they pass and the layer reports nothing.
// Skipped when the layer is not installed.
inline void expectSilentUnderValidation(const std::string& filter) {
  char folder[] = "/tmp/velquor-validation-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string log = std::string(folder) + "/log.txt";
  const std::string command = "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation VK_LOADER_DEBUG=layer "
                              "/proc/" + std::to_string(getpid()) + "/exe --gtest_filter='" + filter + "' > '" +
                              log + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::system((std::string("rm -rf ") + folder).c_str());
  if (text.find("Insert instance layer \"VK_LAYER_KHRONOS_validation\"") == std::string::npos)
    GTEST_SKIP() << "validation layer not installed";
  EXPECT_EQ(status, 0) << text.substr(0, 4000);
  const size_t error = text.find("Validation Error");
  EXPECT_EQ(error, std::string::npos) << text.substr(error == std::string::npos ? 0 : error, 2000);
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
