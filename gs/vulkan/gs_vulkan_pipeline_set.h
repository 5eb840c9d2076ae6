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

class PipelineSet {
 public:
  explicit PipelineSet(VulkanDevice& device) : gpu_(device) {}

  // Each object is made at bring-up (or on first use) and destroyed at teardown.
  VkPipelineCache& pipelineCache() { return pipelineCache_; }
  const VkPipelineCache& pipelineCache() const { return pipelineCache_; }
  std::string& pipelineCachePath() { return pipelineCachePath_; }
  const std::string& pipelineCachePath() const { return pipelineCachePath_; }
  // The cache data the file holds (read at bring-up or last written) and
  // the pipelines compiled since: the file is written only when it would change.
  u64& pipelineCacheLoadedBytes() { return pipelineCacheLoadedBytes_; }
  const u64& pipelineCacheLoadedBytes() const { return pipelineCacheLoadedBytes_; }
  u32& pipelinesCreated() { return pipelinesCreated_; }
  const u32& pipelinesCreated() const { return pipelinesCreated_; }
  std::array<VkRenderPass, 3>& renderPassLoad() { return renderPassLoad_; }
  const std::array<VkRenderPass, 3>& renderPassLoad() const { return renderPassLoad_; }
  std::array<VkRenderPass, 3>& renderPassClear() { return renderPassClear_; }
  const std::array<VkRenderPass, 3>& renderPassClear() const { return renderPassClear_; }
  std::array<VkRenderPass, 3>& depthPassLoad() { return depthPassLoad_; }
  const std::array<VkRenderPass, 3>& depthPassLoad() const { return depthPassLoad_; }
  std::array<VkRenderPass, 3>& depthPassClear() { return depthPassClear_; }
  const std::array<VkRenderPass, 3>& depthPassClear() const { return depthPassClear_; }
  VkDescriptorSetLayout& gsSetLayout() { return gsSetLayout_; }
  const VkDescriptorSetLayout& gsSetLayout() const { return gsSetLayout_; }
  VkPipelineLayout& gsPipelineLayout() { return gsPipelineLayout_; }
  const VkPipelineLayout& gsPipelineLayout() const { return gsPipelineLayout_; }
  VkDescriptorPool& persistentDescriptorPool() { return persistentDescriptorPool_; }
  const VkDescriptorPool& persistentDescriptorPool() const { return persistentDescriptorPool_; }
  VkDescriptorSet& defaultDescriptorSet() { return defaultDescriptorSet_; }
  const VkDescriptorSet& defaultDescriptorSet() const { return defaultDescriptorSet_; }
  VkShaderModule& gsVertexShader() { return gsVertexShader_; }
  const VkShaderModule& gsVertexShader() const { return gsVertexShader_; }
  VkShaderModule& gsPixelShader() { return gsPixelShader_; }
  const VkShaderModule& gsPixelShader() const { return gsPixelShader_; }
  std::array<VkSampler, SAMPLER_COUNT>& samplers() { return samplers_; }
  const std::array<VkSampler, SAMPLER_COUNT>& samplers() const { return samplers_; }
  VkShaderModule& fullscreenShader() { return fullscreenShader_; }
  const VkShaderModule& fullscreenShader() const { return fullscreenShader_; }
  VkShaderModule& colourCopyShader() { return colourCopyShader_; }
  const VkShaderModule& colourCopyShader() const { return colourCopyShader_; }
  VkShaderModule& depthCopyShader() { return depthCopyShader_; }
  const VkShaderModule& depthCopyShader() const { return depthCopyShader_; }
  VkShaderModule& msaaDepthCopyShader() { return msaaDepthCopyShader_; }
  const VkShaderModule& msaaDepthCopyShader() const { return msaaDepthCopyShader_; }
  // By CopyKind << 2 | sample index.
  std::unordered_map<u32, VkPipeline>& copyPipelines() { return copyPipelines_; }
  const std::unordered_map<u32, VkPipeline>& copyPipelines() const { return copyPipelines_; }
  std::unordered_map<u64, VkPipeline>& pipelineMap() { return pipelineMap_; }
  const std::unordered_map<u64, VkPipeline>& pipelineMap() const { return pipelineMap_; }
  // Bound where a draw samples nothing.
  GpuImage& whiteTexture() { return whiteTexture_; }
  const GpuImage& whiteTexture() const { return whiteTexture_; }

  // The persistent pool's set of the white texture at both bindings; none
  // without the pool.
  void writeDefaultDescriptorSet();
  VkPipeline graphicsPipeline(const PipelineKeyState& key);
  VkPipeline createPipeline(const PipelineShape& shape);
  void destroyCopyObjects();
  // The pipeline cache file (gs_vulkan_pipeline_cache.cpp).
  void loadPipelineCache();
  void writePipelineCache();

 private:
  VulkanDevice& gpu_;
  VkPipelineCache pipelineCache_ = VK_NULL_HANDLE;
  std::string pipelineCachePath_;
  u64 pipelineCacheLoadedBytes_ = 0;
  u32 pipelinesCreated_ = 0;
  std::array<VkRenderPass, 3> renderPassLoad_{};
  std::array<VkRenderPass, 3> renderPassClear_{};
  std::array<VkRenderPass, 3> depthPassLoad_{};
  std::array<VkRenderPass, 3> depthPassClear_{};
  VkDescriptorSetLayout gsSetLayout_ = VK_NULL_HANDLE;
  VkPipelineLayout gsPipelineLayout_ = VK_NULL_HANDLE;
  VkDescriptorPool persistentDescriptorPool_ = VK_NULL_HANDLE;
  VkDescriptorSet defaultDescriptorSet_ = VK_NULL_HANDLE;
  VkShaderModule gsVertexShader_ = VK_NULL_HANDLE;
  VkShaderModule gsPixelShader_ = VK_NULL_HANDLE;
  std::array<VkSampler, SAMPLER_COUNT> samplers_{};
  VkShaderModule fullscreenShader_ = VK_NULL_HANDLE;
  VkShaderModule colourCopyShader_ = VK_NULL_HANDLE;
  VkShaderModule depthCopyShader_ = VK_NULL_HANDLE;
  VkShaderModule msaaDepthCopyShader_ = VK_NULL_HANDLE;
  std::unordered_map<u32, VkPipeline> copyPipelines_;
  std::unordered_map<u64, VkPipeline> pipelineMap_;
  GpuImage whiteTexture_;
};
