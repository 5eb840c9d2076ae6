// Decoded textures on the GPU. The embedded model decodes (and caches) the
// texels; the GPU copy is keyed by their content, so a texture the model
// decodes again to the same texels keeps its copy, and changed texels get
// a new one in an entry the cache chooses (gs_vulkan_texture_cache.cpp).
#include "gs/vulkan/gs_vulkan_objects.h"
#include "gs/vulkan/gs_vulkan_pack_sampler.h"
#include "gs/vulkan/gs_vulkan_profile.h"
#include "gs/vulkan/gs_vulkan_settings.h"

#include <algorithm>

GpuTexture* GSVulkanBackend::Impl::drawTexture(const GSDrawState& state) {
  u64 version = 0, source = 0;
  int width = 0, height = 0;
  const u32* texels = cpu.lookupDecodedTexture(state, version, source, width, height);
  if (!texels || width < 1 || height < 1 || width != state.textureWidth || height != state.textureHeight)
    return nullptr;
  const TextureIdentity identity =
      textures.identify({source, version, textures.pack().revision(), u32(width), u32(height)}, texels);
  const bool mipmaps = mipmapsEnabled && gpu.mipGenerationSupported();
  GpuTexture* found = textures.find(identity);
  // A pack image made while mipmaps were off is made again, in its entry,
  // with its chain.
  if (found && !(found->packImage && mipmaps && found->image.mipLevels == 1 &&
                 mipLevelCount(found->image.width, found->image.height) > 1))
    return &textures.use(*found, batchEpoch);
  if (!pipelines.persistentDescriptorPool()) return nullptr;
  VulkanProfileScope profile(VulkanProfileCounter::TexCreate);
  TextureContent content{texels, u32(width), u32(height)};
  if (const ReplacementImage* replacement = textures.dumpAndReplace(texels, u32(width), u32(height))) {
    content = {replacement->texels.data(), replacement->width, replacement->height, 1, true};
    // A pack image always gets its chain: whether a draw samples the lower
    // levels is its sampler's choice.
    if (mipmaps) content.levels = mipLevelCount(content.width, content.height);
  }
  bool idle = true;
  u32 index = textures.chooseEntry(content, found, batchEpoch, idle);
  if (!idle) {
    // The entry serves the batch being built: once it is recorded, its
    // image travels with its frame context instead.
    flushBatches();
    index = textures.chooseEntry(content, found, batchEpoch, idle);
    if (!idle) return nullptr;
  }
  return textures.fill(index, identity, content, batchEpoch);
}

bool TextureStore::uploadPendingTextures() {
  VulkanProfileScope profile(VulkanProfileCounter::TexUp);
  for (size_t i = 0; i < pendingUploads_.size(); ++i) {
    GpuTexture& texture = *pendingUploads_[i];
    if (!ring_.uploadTexture(texture.image, texture.staged.data(), texture.image.width, texture.image.height,
                            VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)) {
      pendingUploads_.erase(pendingUploads_.begin(), pendingUploads_.begin() + ptrdiff_t(i));
      dropPendingUploads();
      return false;
    }
    noteRecorded(texture);  // the copy's context
    texture.staged.clear();
    texture.staged.shrink_to_fit();
  }
  pendingUploads_.clear();
  return true;
}

void TextureStore::dropPendingUploads() {
  for (GpuTexture* texture : pendingUploads_) {
    forget(*texture);
    texture->staged.clear();
  }
  pendingUploads_.clear();
}

void TextureStore::dropTextures() {
  pendingUploads_.clear();
  map_.clear();
  memo_.clear();
  cursor_ = 0;
  if (gpu_.device() && !entries_.empty()) {
    gpu_.waitIdle();
    ring_.destroyRecycledTextures();
    pool_.clear();
    vkResetDescriptorPool(gpu_.device(), pipelines_.persistentDescriptorPool(), 0);
    for (auto& texture : entries_) gpu_.destroyImage(texture->image);
    pipelines_.writeDefaultDescriptorSet();  // the reset pool held it too
  }
  entries_.clear();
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
