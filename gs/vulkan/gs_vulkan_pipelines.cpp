// The GS draw pipeline per packed key, and framebuffers per attachment pair.
#include "gs/vulkan/gs_vulkan_impl.h"

#include <cstddef>
#include <cstdio>

// The result points at the binding and attribute tables, which are static so that the pointers
// stay valid after the return and in every copy of the struct.
VkPipelineVertexInputStateCreateInfo hostVertexInput() {
  static const VkVertexInputBindingDescription binding{0, sizeof(HostVertex), VK_VERTEX_INPUT_RATE_VERTEX};
  // Each entry is location, binding, format and offset. Location 3 reads three floats starting at
  // s, so the two floats that follow s in HostVertex must stay next to it.
  static const VkVertexInputAttributeDescription attributes[] = {
      {0, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(HostVertex, x)},
      {1, 0, VK_FORMAT_R32_SFLOAT, offsetof(HostVertex, depth)},
      {2, 0, VK_FORMAT_R32_UINT, offsetof(HostVertex, colour)},
      {3, 0, VK_FORMAT_R32G32B32_SFLOAT, offsetof(HostVertex, s)},
      {4, 0, VK_FORMAT_R32_SFLOAT, offsetof(HostVertex, fog)},
  };
  VkPipelineVertexInputStateCreateInfo input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  input.vertexBindingDescriptionCount = 1;
  input.pVertexBindingDescriptions = &binding;
  input.vertexAttributeDescriptionCount = 5;
  input.pVertexAttributeDescriptions = attributes;
  return input;
}

namespace {

// RGB blends by the key; alpha is the written alpha, never blended.
VkPipelineColorBlendAttachmentState blendAttachment(const PipelineKeyState& key) {
  VkPipelineColorBlendAttachmentState blend{};
  blend.blendEnable = key.blendEnable ? VK_TRUE : VK_FALSE;
  // The key's factors and operation are cast unchanged, so they must already hold Vulkan's own
  // enum values.
  blend.srcColorBlendFactor = VkBlendFactor(key.sourceFactor);
  blend.dstColorBlendFactor = VkBlendFactor(key.destinationFactor);
  blend.colorBlendOp = VkBlendOp(key.blendOp);
  blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
  blend.alphaBlendOp = VK_BLEND_OP_ADD;
  // The low four bits are the R, G, B and A write bits; a mask of 0 leaves the colour attachment
  // untouched.
  blend.colorWriteMask = key.colourWriteMask & 15;
  return blend;
}

}  // namespace

// Wraps the shape in the shared fixed state and compiles it against gsPipelineLayout_. The result
// is not recorded here: the caller must keep it, as graphicsPipeline does in pipelineMap_. Returns
// null without a render pass or when creation fails.
VkPipeline PipelineSet::createPipeline(const PipelineShape& shape) {
  if (!shape.pass) return VK_NULL_HANDLE;
  VkPipelineShaderStageCreateInfo stages[2] = {};
  stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT,
               shape.vertex, "main", nullptr};
  stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT,
               shape.fragment, "main", nullptr};
  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = shape.topology;
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  // Only the counts are given, because both states are dynamic; the rectangles have to be set on
  // the command buffer before a draw.
  viewport.viewportCount = viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  // The cast works because Vulkan's sample-count bits equal the counts themselves: 1, 2, 4.
  multisample.rasterizationSamples = VkSampleCountFlagBits(shape.samples);
  VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  // The count has to agree with the colour attachments of the subpass, so a depth-only pass needs
  // 0.
  blend.attachmentCount = shape.attachment ? 1 : 0;
  blend.pAttachments = shape.attachment;
  const VkDynamicState dynamics[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamics;
  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &shape.input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &shape.depth;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = gsPipelineLayout_;
  info.renderPass = shape.pass;
  VkPipeline pipeline = VK_NULL_HANDLE;
  // pipelineCache_ may be null if loadPipelineCache could not create it; Vulkan then compiles
  // without a cache.
  const VkResult result = vkCreateGraphicsPipelines(gpu_.device(), pipelineCache_, 1, &info, nullptr, &pipeline);
  if (result != VK_SUCCESS) {
    std::fprintf(stderr, "[vk-err] vkCreateGraphicsPipelines failed: %d key=0x%llx\n", int(result),
                 static_cast<unsigned long long>(shape.key));
    return VK_NULL_HANDLE;
  }
  // Counts successes only; writePipelineCache uses the number to tell whether the cache may have
  // grown.
  ++pipelinesCreated_;
  return pipeline;
}

// Looks the packed key up and compiles only on a miss, so everything that changes the pipeline
// must be part of the packed key, or two different states would share one pipeline.
VkPipeline PipelineSet::graphicsPipeline(const PipelineKeyState& key) {
  const u64 packed = packPipelineKey(key);
  if (const auto found = pipelineMap_.find(packed); found != pipelineMap_.end()) return found->second;
  // A sample count without its render pass draws single-sampled.
  const u32 index = renderPassLoad_[key.sampleIndex % 3] ? key.sampleIndex % 3 : 0;
  PipelineShape shape{renderPassLoad_[index], gsVertexShader_, gsPixelShader_, hostVertexInput()};
  shape.topology = key.lines ? VK_PRIMITIVE_TOPOLOGY_LINE_LIST : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  // The same index selects the render pass and the sample count, which keeps the two in step: 0, 1
  // and 2 give 1, 2 and 4 samples.
  shape.samples = 1u << index;
  shape.key = packed;
  shape.depth.depthTestEnable = key.depthTest ? VK_TRUE : VK_FALSE;
  shape.depth.depthWriteEnable = key.depthWrite ? VK_TRUE : VK_FALSE;
  // Vulkan's compare operations run from 0 to 7, so the mask keeps the cast within the enum.
  shape.depth.depthCompareOp = VkCompareOp(key.depthCompare & 7);
  // The shape holds only a pointer to this local, which therefore has to live until createPipeline
  // returns.
  const VkPipelineColorBlendAttachmentState attachment = blendAttachment(key);
  shape.attachment = &attachment;
  const VkPipeline pipeline = createPipeline(shape);
  // A failure is not remembered, so the next request for the same key tries again.
  if (pipeline) pipelineMap_.emplace(packed, pipeline);
  return pipeline;
}

// Finds or creates the framebuffer for a pair of colour and depth views. Without a depth target
// the colour target's scratch depth fills the second slot, so the attachment count is 2 either
// way. Entries are keyed by view handles, so an entry must go when one of its views is destroyed;
// a new view could otherwise reuse the handle and find the old framebuffer.
VkFramebuffer GSVulkanBackend::Impl::targetFramebuffer(RenderTarget& target, DepthTarget* depth) {
  GpuImage& depthImage = depth ? depth->depth : target.scratchDepth;
  const GpuImage& colourImage = drawnColour(target);
  const auto key = std::make_pair(colourImage.view, depthImage.view);
  if (const auto found = targets.framebuffers().find(key); found != targets.framebuffers().end()) return found->second;
  // The order is fixed by the render pass: attachment 0 is colour, 1 is depth.
  const VkImageView views[] = {colourImage.view, depthImage.view};
  VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  info.renderPass = pipelines.renderPassLoad()[sampleIndex()];
  info.attachmentCount = 2;
  info.pAttachments = views;
  // A framebuffer may not be larger than any of its attachments: 640 x 448 colour with 1024 x 256
  // depth gives 640 x 256.
  info.width = std::min(colourImage.width, depthImage.width);
  info.height = std::min(colourImage.height, depthImage.height);
  info.layers = 1;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  if (vkCreateFramebuffer(gpu.device(), &info, nullptr, &framebuffer) != VK_SUCCESS) return VK_NULL_HANDLE;
  targets.framebuffers().emplace(key, framebuffer);
  return framebuffer;
}
