// The pipeline part of the backend: render passes, the GS set and pipeline
// layouts, the persistent descriptor pool, shader modules, samplers, the
// draw and copy pipelines and the driver's pipeline cache with its file.
#pragma once

#include "gs/vulkan/gs_vulkan_device.h"

#include <array>
#include <string>
#include <unordered_map>

// What one pipeline of the GS layout is made of beyond the shared fixed
// state (dynamic viewport and scissor, no culling, filled polygons).
struct PipelineShape {
  VkRenderPass pass = VK_NULL_HANDLE;
  VkShaderModule vertex = VK_NULL_HANDLE, fragment = VK_NULL_HANDLE;
  VkPipelineVertexInputStateCreateInfo input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  u32 samples = 1;
  VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  const VkPipelineColorBlendAttachmentState* attachment = nullptr;  // null: a depth-only pass
  u64 key = 0;  // the packed pipeline key, named when creation fails
};

// The vertex input of the GS pipelines: HostVertex, binding 0.
VkPipelineVertexInputStateCreateInfo hostVertexInput();

constexpr u32 SAMPLER_COUNT = 128;

struct PipelineSet {
  explicit PipelineSet(VulkanDevice& device) : gpu(device) {}

  VulkanDevice& gpu;
  VkPipelineCache pipelineCache = VK_NULL_HANDLE;
  std::string pipelineCachePath;
  // The cache data the file holds (read at bring-up or last written) and
  // the pipelines compiled since: the file is written only when it would change.
  u64 pipelineCacheLoadedBytes = 0;
  u32 pipelinesCreated = 0;
  std::array<VkRenderPass, 3> renderPassLoad{}, renderPassClear{}, depthPassLoad{}, depthPassClear{};
  VkDescriptorSetLayout gsSetLayout = VK_NULL_HANDLE;
  VkPipelineLayout gsPipelineLayout = VK_NULL_HANDLE;
  VkDescriptorPool persistentDescriptorPool = VK_NULL_HANDLE;
  VkDescriptorSet defaultDescriptorSet = VK_NULL_HANDLE;
  VkShaderModule gsVertexShader = VK_NULL_HANDLE, gsPixelShader = VK_NULL_HANDLE;
  std::array<VkSampler, SAMPLER_COUNT> samplers{};
  VkShaderModule fullscreenShader = VK_NULL_HANDLE, colourCopyShader = VK_NULL_HANDLE, depthCopyShader = VK_NULL_HANDLE,
                 msaaDepthCopyShader = VK_NULL_HANDLE;
  std::unordered_map<u32, VkPipeline> copyPipelines;  // by CopyKind << 2 | sample index
  std::unordered_map<u64, VkPipeline> pipelineMap;
  GpuImage whiteTexture;  // bound where a draw samples nothing

  // The persistent pool's set of the white texture at both bindings; none
  // without the pool.
  void writeDefaultDescriptorSet();
  VkPipeline graphicsPipeline(const PipelineKeyState& key);
  VkPipeline createPipeline(const PipelineShape& shape);
  void destroyCopyObjects();
  // The pipeline cache file (gs_vulkan_pipeline_cache.cpp).
  void loadPipelineCache();
  void writePipelineCache();
};
