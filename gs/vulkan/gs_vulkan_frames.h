// The frame ring: three frame contexts used in rotation, each with its
// command buffer, fence, descriptor pool, windows of the shared vertex and
// staging buffers and the objects retired while it was recording. A
// context is waited for only when it comes round again; then its recycled
// textures go back to the texture pool.
#pragma once

#include "gs/vulkan/gs_vulkan_device.h"
#include "gs/vulkan/gs_vulkan_texture_pool.h"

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
  std::vector<PooledTexture> recycledTextures;  // cache images this context's commands read
  // Per-frame sets keyed by the whole (view, sampler, second view) tuple.
  std::map<std::tuple<VkImageView, VkSampler, VkImageView>, VkDescriptorSet> textureSets;
};

constexpr u32 FRAME_CONTEXTS = 3;

// Semaphores a submission waits on (each at the transfer stage) and signals.
struct SubmitSemaphores {
  std::vector<VkSemaphore> waits, signals;
};
constexpr u64 VERTEX_BYTES_PER_FRAME = 16ull << 20;

class FrameRing {
 public:
  FrameRing(VulkanDevice& device, TexturePool& pool) : gpu_(device), texturePool_(pool) {}

  std::array<FrameContext, FRAME_CONTEXTS>& frames() { return frames_; }
  const std::array<FrameContext, FRAME_CONTEXTS>& frames() const { return frames_; }
  u32 currentFrame() const { return currentFrame_; }
  u64 submitCount() const { return submitCount_; }  // submissions so far
  // Made at bring-up, destroyed at teardown.
  VkCommandPool& commandPool() { return commandPool_; }
  MappedBuffer& vertexBuffer() { return vertexBuffer_; }
  MappedBuffer& stagingBuffer() { return stagingBuffer_; }
  // Each context's window of the staging buffer; set before the buffer is made.
  u64 stagingBytesPerFrame() const { return stagingBytesPerFrame_; }
  void setStagingBytesPerFrame(u64 bytes) { stagingBytesPerFrame_ = bytes; }

  FrameContext& frame() { return frames_[currentFrame_]; }
  // False (and the caller drops its work) when the command buffer cannot begin.
  bool beginRecording();
  // False when the recorded work could not be ended or submitted.
  // `submitName` is what a failed submission is reported as.
  bool submitCommandBuffer(bool waitAll, const char* submitName = "vkQueueSubmit",
                           const SubmitSemaphores* semaphores = nullptr);
  void waitFrameContext(u32 index, bool release);
  // Destroys the recycled textures of every context; the caller waited for the device.
  void destroyRecycledTextures();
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

 private:
  VulkanDevice& gpu_;
  TexturePool& texturePool_;
  VkCommandPool commandPool_ = VK_NULL_HANDLE;
  std::array<FrameContext, FRAME_CONTEXTS> frames_;
  u32 currentFrame_ = 0;
  u64 recordingSerial_ = 0;
  u64 submitCount_ = 0;
  MappedBuffer vertexBuffer_, stagingBuffer_;
  u64 stagingBytesPerFrame_ = 48ull << 20;
};
