// The render-target part of the backend: the GPU copies of frame and Z
// buffers by (page, FBW, PSM), their framebuffers, the readback buffer and
// the stamps that order draws against local-memory writes.
#pragma once

#include "gs/vulkan/gs_vulkan_frames.h"
#include "gs/vulkan/gs_vulkan_pages.h"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

// One target of a sync, in draw order; `offset` is its place in the readback buffer.
struct Readback {
  u64 stamp;
  RenderTarget* colour;  // one of the two is set
  DepthTarget* depth;
  u64 offset = 0;
};

constexpr u64 READBACK_BYTES = 0x2A00000;
// Target sizes in GS pixels: as wide as the frame's FBW up to the GS's 2048
// columns; 512 rows at first, grown as draws reach further.
constexpr u32 kMaxTargetWidth = 2048, kMaxTargetRows = 2048, kInitialTargetRows = 512;
constexpr size_t kTargetLimit = 64;  // per map, while some target can be evicted
inline u32 targetWidth(u32 fbw) { return std::min(64u * std::max(fbw, 1u), kMaxTargetWidth); }
// Targets are found by (page, FBW, PSM).
inline u64 targetKey(u32 page, u32 fbw, u8 psm) { return u64(page & 0x1FF) | u64(fbw & 0x3FF) << 9 | u64(psm) << 19; }
// The pages of the rows a target tracks.
template <typename Target>
PageSpan targetSpan(const Target& target) {
  return {target.page, target.rows ? pagesForBuffer(target.bufferWidth, target.rows, target.psm) : 0};
}

class TargetStore {
 public:
  using ColourTargets = std::unordered_map<u64, std::unique_ptr<RenderTarget>>;
  using DepthTargets = std::unordered_map<u64, std::unique_ptr<DepthTarget>>;
  using Framebuffers = std::map<std::pair<VkImageView, VkImageView>, VkFramebuffer>;
  using DepthFramebuffers = std::map<VkImageView, VkFramebuffer>;

  TargetStore(VulkanDevice& device, FrameRing& frames) : gpu_(device), ring_(frames) {}

  ColourTargets& colour() { return colour_; }
  const ColourTargets& colour() const { return colour_; }
  DepthTargets& depth() { return depth_; }
  const DepthTargets& depth() const { return depth_; }
  Framebuffers& framebuffers() { return framebuffers_; }
  DepthFramebuffers& depthFramebuffers() { return depthFramebuffers_; }  // depth-only passes
  GpuImage& readbackScratch() { return readbackScratch_; }  // a scaled frame filtered to GS resolution for readback
  MappedBuffer& readbackBuffer() { return readbackBuffer_; }

  // Stamps order GPU draws against CPU writes of local memory; with the
  // count of those writes they tell an unchanged display.
  u64 nextWriteStamp() { return ++writeSequence_; }
  u64 writeSequence() const { return writeSequence_; }
  void countLocalWrite() { ++localWrites_; }
  u64 localWrites() const { return localWrites_; }
  // Counted for the benchmark and the tests.
  void countTargetUpload() { ++targetUploads_; }
  u64 targetUploads() const { return targetUploads_; }
  void countFullOverwrite() { ++fullOverwrites_; }
  u64 fullOverwrites() const { return fullOverwrites_; }

  // Hands the image and every framebuffer over it to the current frame
  // context, which destroys them after its fence.
  void retireImage(GpuImage& image);
  // Destroys every target, framebuffer and the scratch image at once; the
  // caller waited for the device.
  void destroyAll();

 private:
  VulkanDevice& gpu_;
  FrameRing& ring_;
  ColourTargets colour_;
  DepthTargets depth_;
  Framebuffers framebuffers_;
  DepthFramebuffers depthFramebuffers_;
  GpuImage readbackScratch_;
  MappedBuffer readbackBuffer_;
  u64 writeSequence_ = 1;
  u64 localWrites_ = 0;
  u64 targetUploads_ = 0, fullOverwrites_ = 0;
};
