// Profile counters of the Vulkan backend, read and cleared by the host's
// profile report. They are kept only while VELQUOR_PROFILE is on.
#pragma once

#include "gs/gs_types.h"

#include <atomic>
#include <chrono>
#include <string>

enum class VulkanProfileCounter : u32 {
  Submit,     // command buffer submissions
  BeginTx,    // transfers begun into local memory
  UpImg,      // target and texture image uploads
  FlushSync,  // syncs of local memory the front end asked for
  Rec,        // draw flushes recorded
  Rb,         // readbacks into local memory
  TexUp,      // texture texel uploads (time only)
  TexCreate,  // GPU textures created
  Wait,       // fence waits
  Snap,       // destination copies for draws that read their frame
  Count
};

struct VulkanProfilePair {
  std::atomic<u64> micros{0}, calls{0};
};

// Global: process-wide like the software rasterizer's counters; one host
// report reads them whichever backend object drew.
VulkanProfilePair& vulkanProfileCounter(VulkanProfileCounter which);

// Adds the scope's time and one call to a counter while profiling is on.
class VulkanProfileScope {
 public:
  explicit VulkanProfileScope(VulkanProfileCounter which);
  ~VulkanProfileScope();
  VulkanProfileScope(const VulkanProfileScope&) = delete;
  VulkanProfileScope& operator=(const VulkanProfileScope&) = delete;

 private:
  VulkanProfilePair* pair_ = nullptr;
  std::chrono::steady_clock::time_point start_;
};

// "[prof-vk] submit=…ms(n) …" with every counter read and cleared; empty
// when neither a submission nor an image upload was counted.
std::string takeVulkanProfileLine();
