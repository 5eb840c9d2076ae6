// The frame ring: three frame contexts used in rotation, each with its
// command buffer, fence, descriptor pool, windows of the shared vertex and
// staging buffers and the objects retired while it was recording. A
// context is waited for only when it comes round again.
#pragma once

#include "gs/vulkan/gs_vulkan_device.h"

#include <array>
#include <map>
#include <tuple>
#include <vector>

struct FrameContext {
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  bool recording = false;
  bool pending = false;  // submitted, fence not yet waited on
  u64 serial = 0;
  VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
  u32 drawSets = 0, imageSets = 0;
  u64 vertexBase = 0, vertexUsed = 0;
  u64 uploadBase = 0, uploadUsed = 0;
  std::vector<GpuImage> retiredImages;
  std::vector<VkFramebuffer> retiredFramebuffers;
  std::vector<MappedBuffer> retiredBuffers;
  // Per-frame sets keyed by the whole (view, sampler, second view) tuple.
  std::map<std::tuple<VkImageView, VkSampler, VkImageView>, VkDescriptorSet> textureSets;
};

constexpr u32 FRAME_CONTEXTS = 3;

// Semaphores a submission waits on (each at the transfer stage) and signals.
struct SubmitSemaphores {
  std::vector<VkSemaphore> waits, signals;
};
constexpr u64 VERTEX_BYTES_PER_FRAME = 16ull << 20;

struct FrameRing {
  explicit FrameRing(VulkanDevice& device) : gpu(device) {}

  VulkanDevice& gpu;
  VkCommandPool commandPool = VK_NULL_HANDLE;
  std::array<FrameContext, FRAME_CONTEXTS> frames;
  u32 currentFrame = 0;
  u64 recordingSerial = 0;
  u64 submitCount = 0;
  MappedBuffer vertexBuffer, stagingBuffer;
  u64 stagingBytesPerFrame = 48ull << 20;

  FrameContext& frame() { return frames[currentFrame]; }
  // False (and the caller drops its work) when the command buffer cannot begin.
  bool beginRecording();
  // False when the recorded work could not be ended or submitted.
  // `submitName` is what a failed submission is reported as.
  bool submitCommandBuffer(bool waitAll, const char* submitName = "vkQueueSubmit",
                           const SubmitSemaphores* semaphores = nullptr);
  void waitFrameContext(u32 index, bool release);
  void transitionImageLayout(GpuImage& image, VkImageLayout newLayout, VkImageAspectFlags aspect);
  // Source to transfer-source, destination to transfer-destination (colour).
  void prepareColourTransfer(GpuImage& source, GpuImage& destination) {
    transitionImageLayout(source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    transitionImageLayout(destination, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  }
  // Copies bytes into the current context's upload window (or a dedicated
  // buffer); false when nothing could be staged.
  bool stageUpload(const void* data, u64 bytes, VkBuffer& buffer, u64& offset);
  // Copies RGBA8 texels into mip 0 and blits the rest of the chain.
  // With `firstRow` the texels are rows from there on (level 0 only).
  bool uploadTexture(GpuImage& image, const u32* pixels, u32 width, u32 height, VkImageLayout finalLayout,
                     u32 firstRow = 0);
};
