/*
 * Keeps returned textures for reuse, image and descriptor set together, in stacks by width, height
 * and level count. Above kCapacity, or when either part is absent, the image is destroyed and any
 * set is kept for takeSpareSet.
 */
#include "gs/vulkan/gs_vulkan_texture_pool.h"

void TexturePool::give(PooledTexture texture) {
  if (texture.image.image && texture.set && count_ < kCapacity) {
    spare_[sizeKey(texture.image.width, texture.image.height, texture.image.mipLevels)].push_back(texture);
    ++count_;
    return;
  }
  gpu_.destroyImage(texture.image);
  if (texture.set) spareSets_.push_back(texture.set);
}

PooledTexture TexturePool::take(u32 width, u32 height, u32 levels) {
  const auto found = spare_.find(sizeKey(width, height, levels));
  // A size whose last texture was taken keeps its empty list, so both checks are needed before
  // back().
  if (found == spare_.end() || found->second.empty()) return {};
  PooledTexture texture = found->second.back();
  found->second.pop_back();
  --count_;
  return texture;
}

VkDescriptorSet TexturePool::takeSpareSet() {
  if (spareSets_.empty()) return VK_NULL_HANDLE;
  const VkDescriptorSet set = spareSets_.back();
  spareSets_.pop_back();
  return set;
}

void TexturePool::clear() {
  for (auto& [key, textures] : spare_)
    for (PooledTexture& texture : textures) gpu_.destroyImage(texture.image);
  spare_.clear();
  spareSets_.clear();
  count_ = 0;
}
