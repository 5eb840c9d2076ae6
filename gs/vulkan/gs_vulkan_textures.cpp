// Decoded textures on the GPU. The embedded model decodes (and caches) the
// texels; the GPU copy is keyed by mix64 of its identity, so a texture the
// model decodes again after a write gets a new copy.
#include "gs/vulkan/gs_vulkan_objects.h"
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
  if (const auto found = textures.find(key); found != textures.end()) return found->second.get();
  if (textures.size() >= kTextureLimit) {
    flushBatches();
    dropTextures();
  }
  if (!persistentDescriptorPool) return nullptr;
  VulkanProfileScope profile(VulkanProfileCounter::TexCreate);
  auto texture = std::make_unique<GpuTexture>();
  if (const ReplacementImage* replacement = dumpAndReplace(texels, u32(width), u32(height))) {
    texels = replacement->texels.data();
    width = int(replacement->width);
    height = int(replacement->height);
  }
  if (!createImage(u32(width), u32(height), VK_FORMAT_R8G8B8A8_UNORM,
                   VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                   texture->image))
    return nullptr;
  VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  alloc.descriptorPool = persistentDescriptorPool;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &gsSetLayout;
  if (vkAllocateDescriptorSets(device, &alloc, &texture->set) != VK_SUCCESS) {
    destroyImage(texture->image);
    return nullptr;
  }
  const VkDescriptorImageInfo images[2] = {
      {samplers[0], texture->image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
      {samplers[0], whiteTexture.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
  writeGsSet(device, texture->set, images);
  texture->staged.assign(texels, texels + size_t(width) * height);
  for (u32 texel : texture->staged) texture->alphaMax = std::max(texture->alphaMax, u8(texel >> 24));
  pendingUploads.push_back(texture.get());
  return textures.emplace(key, std::move(texture)).first->second.get();
}

bool GSVulkanBackend::Impl::uploadPendingTextures() {
  VulkanProfileScope profile(VulkanProfileCounter::TexUp);
  for (GpuTexture* texture : pendingUploads) {
    if (!uploadTexture(texture->image, texture->staged.data(), texture->image.width, texture->image.height,
                       VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL))
      return false;
    texture->staged.clear();
    texture->staged.shrink_to_fit();
  }
  pendingUploads.clear();
  return true;
}

void GSVulkanBackend::Impl::dropTextures() {
  pendingUploads.clear();
  if (device && !textures.empty()) {
    vkDeviceWaitIdle(device);
    vkResetDescriptorPool(device, persistentDescriptorPool, 0);
    for (auto& [key, texture] : textures) destroyImage(texture->image);
    writeDefaultDescriptorSet(*this);  // the reset pool held it too
  }
  textures.clear();
}

VkDescriptorSet GSVulkanBackend::Impl::frameTextureSet(VkImageView texture, VkImageView second) {
  FrameContext& context = frame();
  const auto key = std::make_tuple(texture, samplers[0], second);
  if (const auto found = context.textureSets.find(key); found != context.textureSets.end()) return found->second;
  if (context.drawSets >= 16384) return VK_NULL_HANDLE;
  VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  alloc.descriptorPool = context.descriptorPool;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &gsSetLayout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (vkAllocateDescriptorSets(device, &alloc, &set) != VK_SUCCESS) return VK_NULL_HANDLE;
  ++context.drawSets;
  const VkDescriptorImageInfo images[2] = {{samplers[0], texture, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
                                           {samplers[0], second, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
  writeGsSet(device, set, images);
  context.textureSets.emplace(key, set);
  return set;
}
