// Decoded textures on the GPU. The embedded model decodes (and caches) the
// texels; the GPU copy is keyed by mix64 of its identity, so a texture the
// model decodes again after a write gets a new copy.
#include "gs/vulkan/gs_vulkan_objects.h"
#include "gs/vulkan/gs_vulkan_pack_sampler.h"
#include "gs/vulkan/gs_vulkan_profile.h"
#include "gs/vulkan/gs_vulkan_settings.h"

#include <algorithm>

namespace {

constexpr size_t kTextureLimit = 2048;

}  // namespace

GpuTexture* GSVulkanBackend::Impl::drawTexture(const GSDrawState& state) {
  u64 identity = 0, keyHash = 0;
  int width = 0, height = 0;
  const u32* texels = cpu.lookupDecodedTexture(state, identity, keyHash, width, height);
  if (!texels || width != state.textureWidth || height != state.textureHeight) return nullptr;
  const u64 key = mix64(identity, keyHash, u32(width), u32(height), 0);
  if (const auto found = textures.entries.find(key); found != textures.entries.end()) return found->second.get();
  if (textures.entries.size() >= kTextureLimit) {
    flushBatches();
    textures.dropTextures();
  }
  if (!pipelines.persistentDescriptorPool()) return nullptr;
  VulkanProfileScope profile(VulkanProfileCounter::TexCreate);
  auto texture = std::make_unique<GpuTexture>();
  if (const ReplacementImage* replacement = textures.dumpAndReplace(texels, u32(width), u32(height))) {
    texels = replacement->texels.data();
    width = int(replacement->width);
    height = int(replacement->height);
    texture->packImage = true;
  }
  // A pack image always gets its chain: whether a draw samples the lower
  // levels is its sampler's choice.
  const u32 levels = texture->packImage && mipmapsEnabled && gpu.mipGenerationSupported()
                         ? mipLevelCount(u32(width), u32(height))
                         : 1;
  if (!gpu.createImage(u32(width), u32(height), VK_FORMAT_R8G8B8A8_UNORM,
                       VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                       texture->image, 1, levels))
    return nullptr;
  VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  alloc.descriptorPool = pipelines.persistentDescriptorPool();
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &pipelines.gsSetLayout();
  if (vkAllocateDescriptorSets(gpu.device(), &alloc, &texture->set) != VK_SUCCESS) {
    gpu.destroyImage(texture->image);
    return nullptr;
  }
  const VkDescriptorImageInfo images[2] = {
      {pipelines.samplers()[0], texture->image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
      {pipelines.samplers()[0], pipelines.whiteTexture().view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
  writeGsSet(gpu.device(), texture->set, images);
  texture->staged.assign(texels, texels + size_t(width) * height);
  for (u32 texel : texture->staged) texture->alphaMax = std::max(texture->alphaMax, u8(texel >> 24));
  textures.pendingUploads.push_back(texture.get());
  return textures.entries.emplace(key, std::move(texture)).first->second.get();
}

bool TextureStore::uploadPendingTextures() {
  VulkanProfileScope profile(VulkanProfileCounter::TexUp);
  for (GpuTexture* texture : pendingUploads) {
    if (!ring.uploadTexture(texture->image, texture->staged.data(), texture->image.width, texture->image.height,
                            VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL))
      return false;
    texture->staged.clear();
    texture->staged.shrink_to_fit();
  }
  pendingUploads.clear();
  return true;
}

void TextureStore::dropTextures() {
  pendingUploads.clear();
  if (gpu.device() && !entries.empty()) {
    vkDeviceWaitIdle(gpu.device());
    vkResetDescriptorPool(gpu.device(), pipelines.persistentDescriptorPool(), 0);
    for (auto& [key, texture] : entries) gpu.destroyImage(texture->image);
    pipelines.writeDefaultDescriptorSet();  // the reset pool held it too
  }
  entries.clear();
}

VkDescriptorSet GSVulkanBackend::Impl::frameTextureSet(VkImageView texture, VkImageView second, u8 sampler) {
  FrameContext& context = ring.frame();
  // An anisotropy level the device lacks has no sampler: the plain one serves.
  const VkSampler chosen = pipelines.samplers()[sampler] ? pipelines.samplers()[sampler] : pipelines.samplers()[sampler & 31];
  const auto key = std::make_tuple(texture, chosen, second);
  if (const auto found = context.textureSets.find(key); found != context.textureSets.end()) return found->second;
  if (context.drawSets >= 16384) return VK_NULL_HANDLE;
  VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  alloc.descriptorPool = context.descriptorPool;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &pipelines.gsSetLayout();
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (vkAllocateDescriptorSets(gpu.device(), &alloc, &set) != VK_SUCCESS) return VK_NULL_HANDLE;
  ++context.drawSets;
  const VkDescriptorImageInfo images[2] = {{chosen, texture, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
                                           {pipelines.samplers()[0], second, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
  writeGsSet(gpu.device(), set, images);
  context.textureSets.emplace(key, set);
  return set;
}
