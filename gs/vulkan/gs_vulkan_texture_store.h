// The texture part of the backend: the GPU copies of decoded textures by
// identity, those still to upload, and the texture dumps and replacement
// packs a new texture goes through.
#pragma once

#include "gs/vulkan/gs_vulkan_pipeline_set.h"
#include "gs/vulkan/gs_vulkan_frames.h"
#include "gs/vulkan/gs_vulkan_texture_pack.h"

#include <memory>
#include <unordered_map>
#include <vector>

struct TextureStore {
  TextureStore(VulkanDevice& device, FrameRing& frames, PipelineSet& pipelineSet)
      : gpu(device), ring(frames), pipelines(pipelineSet) {}

  VulkanDevice& gpu;
  FrameRing& ring;
  PipelineSet& pipelines;
  std::unordered_map<u64, std::unique_ptr<GpuTexture>> entries;
  std::vector<GpuTexture*> pendingUploads;
  // Set up at construction from VELQUOR_DUMP_TEXTURES and VELQUOR_TEXTURE_PACK.
  TextureDumps dumps;
  TextureReplacements pack;

  // What a new decoded texture is uploaded as: offered for dumping, and the
  // pack's image instead of the texels when there is one (null: the texels).
  const ReplacementImage* dumpAndReplace(const u32* texels, u32 width, u32 height);
  bool uploadPendingTextures();
  // Waits for the device and destroys every texture and its set.
  void dropTextures();
};
