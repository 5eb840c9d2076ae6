// The long-lived objects bring-up creates once the device exists: frame
// contexts, render passes, layouts and pools, shader modules, samplers,
// the mapped buffers and the white texture.
#include "gs/vulkan/gs_vulkan_objects.h"

#include "gs/vulkan/gs_vulkan_settings.h"
#include "gs/vulkan/gs_vulkan_shaders.h"

using Impl = GSVulkanBackend::Impl;

namespace {

// Describes an attachment that ends a pass in the layout it is used in, so passes can follow one
// another without a layout change. A clear starts from UNDEFINED because the old contents are not
// needed, while a load needs the image to be in `layout` already.
VkAttachmentDescription attachment(VkFormat format, u32 samples, VkAttachmentLoadOp load, VkImageLayout layout) {
  VkAttachmentDescription a{};
  a.format = format;
  // Vulkan's sample count bits have the value of the count itself, so 1, 2 and 4 can be cast
  // directly.
  a.samples = VkSampleCountFlagBits(samples);
  a.loadOp = load;
  a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  // The colour and depth formats used here have no stencil part, so nothing is loaded or stored
  // for it.
  a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  a.initialLayout = load == VK_ATTACHMENT_LOAD_OP_CLEAR ? VK_IMAGE_LAYOUT_UNDEFINED : layout;
  a.finalLayout = layout;
  return a;
}

// Colour pass: attachment 0 colour (load or clear), 1 depth (always
// loaded). Depth pass: one depth attachment.
VkRenderPass makeRenderPass(VkDevice device, u32 samples, bool colour, VkAttachmentLoadOp load) {
  constexpr VkImageLayout colourLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  constexpr VkImageLayout depthLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  VkAttachmentDescription attachments[2];
  // Counting up as attachments are added puts depth at index 1 behind colour, or at 0 when it is
  // alone; depthRef below has to follow the same rule.
  u32 count = 0;
  if (colour) attachments[count++] = attachment(VK_FORMAT_R8G8B8A8_UNORM, samples, load, colourLayout);
  attachments[count++] =
      attachment(VK_FORMAT_D32_SFLOAT, samples, colour ? VK_ATTACHMENT_LOAD_OP_LOAD : load, depthLayout);
  const VkAttachmentReference colourRef{0, colourLayout};
  const VkAttachmentReference depthRef{colour ? 1u : 0u, depthLayout};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = colour ? 1 : 0;
  subpass.pColorAttachments = colour ? &colourRef : nullptr;
  subpass.pDepthStencilAttachment = &depthRef;
  // No subpass dependencies are declared, so ordering against earlier writes to the attachments
  // must come from barriers recorded before the pass.
  VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  info.attachmentCount = count;
  info.pAttachments = attachments;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  VkRenderPass pass = VK_NULL_HANDLE;
  return vkCreateRenderPass(device, &info, nullptr, &pass) == VK_SUCCESS ? pass : VK_NULL_HANDLE;
}

VkShaderModule makeShader(VkDevice device, ShaderModuleId id) {
  const auto words = embeddedShader(id);
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  // codeSize is in bytes although pCode points to 32-bit words.
  info.codeSize = words.size_bytes();
  info.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  return vkCreateShaderModule(device, &info, nullptr, &module) == VK_SUCCESS ? module : VK_NULL_HANDLE;
}

// Without `freeable`, sets cannot be given back one by one; they return only when the whole pool
// is reset or destroyed.
VkDescriptorPool makePool(VkDevice device, u32 sets, std::span<const VkDescriptorPoolSize> sizes, bool freeable) {
  VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  info.flags = freeable ? VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT : 0;
  info.maxSets = sets;
  info.poolSizeCount = u32(sizes.size());
  info.pPoolSizes = sizes.data();
  VkDescriptorPool pool = VK_NULL_HANDLE;
  return vkCreateDescriptorPool(device, &info, nullptr, &pool) == VK_SUCCESS ? pool : VK_NULL_HANDLE;
}

}  // namespace

// Gives each frame context its own command buffer, fence and slice of the shared vertex and
// staging buffers, so the CPU can fill one while the GPU still reads another. On failure, whatever
// was made so far stays in the ring.
bool createFrameContexts(Impl& v) {
  VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Lets one command buffer be reset without touching the others from the same pool.
  poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  poolInfo.queueFamilyIndex = v.gpu.queueFamily();
  if (vkCreateCommandPool(v.gpu.device(), &poolInfo, nullptr, &v.ring.commandPool()) != VK_SUCCESS) return false;
  VkCommandBuffer buffers[FRAME_CONTEXTS] = {};
  VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  alloc.commandPool = v.ring.commandPool();
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = FRAME_CONTEXTS;
  if (vkAllocateCommandBuffers(v.gpu.device(), &alloc, buffers) != VK_SUCCESS) return false;
  // No flags means the fences start unsignalled, so waiting on one before its first submission
  // would block.
  const VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  for (u32 i = 0; i < FRAME_CONTEXTS; ++i) {
    FrameContext& context = v.ring.frames()[i];
    context.commandBuffer = buffers[i];
    // Slices lie end to end: context 0 starts at 0, context 1 at VERTEX_BYTES_PER_FRAME, and so
    // on.
    context.vertexBase = i * VERTEX_BYTES_PER_FRAME;
    // May be replaced later: createMappedBuffers computes it again in case the staging size had to
    // shrink.
    context.uploadBase = i * v.ring.stagingBytesPerFrame();
    if (vkCreateFence(v.gpu.device(), &fenceInfo, nullptr, &context.fence) != VK_SUCCESS) return false;
  }
  return true;
}

// Makes the passes for 1, 2 and 4 samples at index 0, 1 and 2. One sample is required, and losing
// it fails bring-up; a higher count that fails is merely dropped from sampleCountFlags.
bool createRenderPasses(Impl& v) {
  for (u32 k = 0; k < 3; ++k) {
    const u32 samples = 1u << k;
    // With flags of 5, for example, k = 1 tests 5 & 2 = 0 and is skipped, while k = 2 tests 5 & 4
    // and goes on.
    if (k > 0 && !(v.sampleCountFlags & samples)) continue;
    v.pipelines.renderPassLoad()[k] = makeRenderPass(v.gpu.device(), samples, true, VK_ATTACHMENT_LOAD_OP_LOAD);
    if (!v.pipelines.renderPassLoad()[k]) {
      if (k == 0) return false;
      // Clearing the bit is what tells later code that this count is unavailable.
      v.sampleCountFlags &= ~samples;
      continue;
    }
    v.pipelines.renderPassClear()[k] = makeRenderPass(v.gpu.device(), samples, true, VK_ATTACHMENT_LOAD_OP_CLEAR);
    v.pipelines.depthPassLoad()[k] = makeRenderPass(v.gpu.device(), samples, false, VK_ATTACHMENT_LOAD_OP_LOAD);
    if (!v.pipelines.depthPassLoad()[k]) {
      if (k == 0) return false;
      v.sampleCountFlags &= ~samples;
      continue;
    }
    v.pipelines.depthPassClear()[k] = makeRenderPass(v.gpu.device(), samples, false, VK_ATTACHMENT_LOAD_OP_CLEAR);
  }
  return true;
}

// All pipelines built on this layout share one set shape: two combined image samplers, read in the
// fragment stage. Code that has only one image must still fill both.
bool createLayoutsAndPools(Impl& v) {
  VkDescriptorSetLayoutBinding bindings[2] = {};
  for (u32 i = 0; i < 2; ++i) {
    bindings[i].binding = i;
    bindings[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    bindings[i].descriptorCount = 1;
    bindings[i].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  }
  VkDescriptorSetLayoutCreateInfo setInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  setInfo.bindingCount = 2;
  setInfo.pBindings = bindings;
  if (vkCreateDescriptorSetLayout(v.gpu.device(), &setInfo, nullptr, &v.pipelines.gsSetLayout()) != VK_SUCCESS)
    return false;
  // Vulkan guarantees at least 128 bytes of push constants, so 64 fits on every device. A push has
  // to name both stages, because the range covers both.
  const VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 64};
  VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  layoutInfo.setLayoutCount = 1;
  layoutInfo.pSetLayouts = &v.pipelines.gsSetLayout();
  layoutInfo.pushConstantRangeCount = 1;
  layoutInfo.pPushConstantRanges = &range;
  if (vkCreatePipelineLayout(v.gpu.device(), &layoutInfo, nullptr, &v.pipelines.gsPipelineLayout()) != VK_SUCCESS)
    return false;
  // 16384 sets with two samplers each use up the 32768, and the 256 sets left of 16640 equal the
  // number of sampled images.
  const VkDescriptorPoolSize frameSizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 32768},
                                             {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 256}};
  // With a pool per context, one frame's sets can be recycled together without disturbing sets
  // another frame still uses.
  for (FrameContext& context : v.ring.frames())
    if (!(context.descriptorPool = makePool(v.gpu.device(), 16640, frameSizes, false))) return false;
  // Texture entries, pooled images and the images frame contexts still
  // read each hold a set, besides the default one.
  const VkDescriptorPoolSize persistentSizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 24578}};
  // Two samplers for each of 12289 sets make the 24578 above. A null pool is accepted here;
  // writeDefaultDescriptorSet then leaves the default set null.
  v.pipelines.persistentDescriptorPool() = makePool(v.gpu.device(), 12289, persistentSizes, false);  // optional
  return true;
}

// Tries all six modules before testing them, so one failure makes the whole call false while the
// others stay in their slots.
bool createShaderModules(Impl& v) {
  v.pipelines.gsVertexShader() = makeShader(v.gpu.device(), ShaderModuleId::GsVertex);
  v.pipelines.gsPixelShader() = makeShader(v.gpu.device(), ShaderModuleId::GsPixel);
  v.pipelines.fullscreenShader() = makeShader(v.gpu.device(), ShaderModuleId::FullscreenVertex);
  v.pipelines.colourCopyShader() = makeShader(v.gpu.device(), ShaderModuleId::ColourCopy);
  v.pipelines.depthCopyShader() = makeShader(v.gpu.device(), ShaderModuleId::DepthCopy);
  v.pipelines.msaaDepthCopyShader() = makeShader(v.gpu.device(), ShaderModuleId::MsaaDepthCopy);
  return v.pipelines.gsVertexShader() && v.pipelines.gsPixelShader() && v.pipelines.fullscreenShader() &&
         v.pipelines.colourCopyShader() && v.pipelines.depthCopyShader() && v.pipelines.msaaDepthCopyShader();
}

// Index bits: 0 V repeats, 1 U repeats, 2 linear, 3 anisotropic wanted,
// 4 mipmapped, 5-6 anisotropy level (2x, 4x, 8x, 16x).
bool createSamplers(Impl& v) {
  // Builds one sampler per index. Index 47 is 32 + 15: both axes repeat, linear, anisotropic, no
  // mipmaps, level 1, hence 4x.
  const VkPhysicalDeviceLimits& limits = v.gpu.deviceProperties().limits;
  for (u32 index = 0; index < SAMPLER_COUNT; ++index) {
    const bool linear = index & 4;
    // A wish the device cannot meet, or one without linear filtering, falls back quietly: index 12
    // without anisotropy support becomes an ordinary linear sampler. Only a nonzero level turns
    // the fallback into a skipped entry.
    const bool anisotropic = (index & 8) && v.gpu.anisotropySupported() && linear;
    if ((index >> 5) != 0 && !anisotropic) continue;  // an anisotropy level without the filter stays null
    const bool mipmapped = (index & 16) && v.gpu.mipGenerationSupported() && linear;
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = info.minFilter = linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    info.mipmapMode = mipmapped ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = (index & 2) ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.addressModeV = (index & 1) ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    // The negative bias picks slightly more detailed mip levels. It is dropped when the device's
    // limit is below a quarter level.
    info.mipLodBias = mipmapped && limits.maxSamplerLodBias >= 0.25f ? -0.25f : 0.0f;
    info.anisotropyEnable = anisotropic ? VK_TRUE : VK_FALSE;
    // Levels 0 to 3 give 2, 4, 8 and 16, cut to the device's maximum: level 3 on a device limited
    // to 8 gives 8.
    info.maxAnisotropy = anisotropic ? std::min(float(2u << (index >> 5)), limits.maxSamplerAnisotropy) : 1.0f;
    // A maximum of 0 holds sampling to the base level, while 1000 is beyond any real mip chain and
    // so sets no limit.
    info.maxLod = mipmapped ? 1000.0f : 0.0f;
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    if (vkCreateSampler(v.gpu.device(), &info, nullptr, &v.pipelines.samplers()[index]) != VK_SUCCESS) return false;
  }
  return true;
}

// Host-coherent memory lets the CPU's writes reach the GPU without explicit flushes.
bool createMappedBuffers(Impl& v) {
  constexpr VkMemoryPropertyFlags host = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  if (!v.gpu.createBuffer(FRAME_CONTEXTS * VERTEX_BYTES_PER_FRAME, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, host,
                          v.ring.vertexBuffer()))
    return false;
  if (!v.gpu.createBuffer(FRAME_CONTEXTS * v.ring.stagingBytesPerFrame(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, host,
                          v.ring.stagingBuffer())) {
    // If the wanted staging size cannot be allocated, one retry is made with 16 MiB per frame. The
    // new size is stored first because the retry and the offsets below both read it.
    v.ring.setStagingBytesPerFrame(16ull << 20);
    if (!v.gpu.createBuffer(FRAME_CONTEXTS * v.ring.stagingBytesPerFrame(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, host,
                            v.ring.stagingBuffer()))
      return false;
  }
  // createFrameContexts may have set these from the larger size; stale offsets would point past
  // the end of the smaller buffer.
  for (u32 i = 0; i < FRAME_CONTEXTS; ++i) v.ring.frames()[i].uploadBase = i * v.ring.stagingBytesPerFrame();
  // The CPU reads this buffer rather than writing it, and cached memory makes such reads much
  // faster.
  return v.gpu.createBuffer(READBACK_BYTES, VK_BUFFER_USAGE_TRANSFER_DST_BIT, host, v.targets.readbackBuffer(),
                            VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
}

// Records commands, so the frame contexts must exist before it is called.
bool createWhiteTexture(Impl& v) {
  if (!v.gpu.createImage(1, 1, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                         VK_IMAGE_ASPECT_COLOR_BIT, v.pipelines.whiteTexture()))
    return false;
  // All four channels are 255, which samples as 1.0 and leaves a colour unchanged when multiplied.
  const u32 white = 0xFFFFFFFFu;
  if (!v.ring.beginRecording() ||
      !v.ring.uploadTexture(v.pipelines.whiteTexture(), &white, 1, 1, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL))
    return false;
  v.ring.submitCommandBuffer(true);
  return true;
}

// Needs the persistent pool, the set layout, the white texture and sampler 0 to exist already. The
// member is nulled first and assigned last, so any early return leaves null rather than a set that
// was never written.
void PipelineSet::writeDefaultDescriptorSet() {
  defaultDescriptorSet_ = VK_NULL_HANDLE;
  if (!persistentDescriptorPool_ || !gsSetLayout_ || !whiteTexture_.view || !samplers_[0]) return;
  VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  alloc.descriptorPool = persistentDescriptorPool_;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &gsSetLayout_;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (vkAllocateDescriptorSets(gpu_.device(), &alloc, &set) != VK_SUCCESS) return;
  // The layout named here must be the one createWhiteTexture left the image in.
  const VkDescriptorImageInfo image{samplers_[0], whiteTexture_.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  writeGsSet(gpu_.device(), set, {image, image});
  defaultDescriptorSet_ = set;
}

// Points both bindings of a set at new images. Vulkan forbids this while a pending command buffer
// uses the set, so it suits fresh sets or ones the GPU has finished with.
void writeGsSet(VkDevice device, VkDescriptorSet set, const VkDescriptorImageInfo (&images)[2]) {
  VkWriteDescriptorSet writes[2] = {};
  for (u32 i = 0; i < 2; ++i) {
    writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[i].dstSet = set;
    // Array position is the binding number, matching bindings 0 and 1 in createLayoutsAndPools.
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[i].pImageInfo = &images[i];
  }
  vkUpdateDescriptorSets(device, 2, writes, 0, nullptr);
}
