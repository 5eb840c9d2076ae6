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

struct TargetStore {
  TargetStore(VulkanDevice& device, FrameRing& frames) : gpu(device), ring(frames) {}

  VulkanDevice& gpu;
  FrameRing& ring;
  std::unordered_map<u64, std::unique_ptr<RenderTarget>> colour;
  std::unordered_map<u64, std::unique_ptr<DepthTarget>> depth;
  std::map<std::pair<VkImageView, VkImageView>, VkFramebuffer> framebuffers;
  std::map<VkImageView, VkFramebuffer> depthFramebuffers;  // depth-only passes
  GpuImage readbackScratch;                                // a scaled frame filtered to GS resolution for readback
  MappedBuffer readbackBuffer;
  u64 writeSequence = 1;
  // The CPU writes of local memory; with `writeSequence` it tells an unchanged display.
  u64 localWrites = 0;
  u64 targetUploads = 0, fullOverwrites = 0;  // counted for the benchmark

  // Hands the image and every framebuffer over it to the current frame
  // context, which destroys them after its fence.
  void retireImage(GpuImage& image);
  // Destroys every target, framebuffer and the scratch image at once; the
  // caller waited for the device.
  void destroyAll();
};
