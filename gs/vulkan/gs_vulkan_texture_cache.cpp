// The texture cache's entries: lookup, the victim search and the reuse of
// an evicted entry's image. An image is rewritten only when no command
// buffer can read it; otherwise it travels to the frame context that reads
// it, and the entry takes another.
#include "gs/vulkan/gs_vulkan_objects.h"
#include "gs/vulkan/gs_vulkan_settings.h"
#include "gs/vulkan/gs_vulkan_texture_store.h"

#include <algorithm>

namespace {

bool holds(const GpuImage& image, const TextureContent& content) {
  return image.width == content.width && image.height == content.height && image.mipLevels == content.levels;
}

}  // namespace

// Texels are read and hashed only when the memo has no hash for the source. The key mixes hash,
// size and revision for the map; the parts go along so that find can tell apart textures whose
// keys collide.
TextureIdentity TextureStore::identify(const TextureSource& source, const u32* texels) {
  const TexelHash* hash = memo_.find(source);
  TexelHash fresh;
  if (!hash) {
    fresh = hashTexels(source.width, source.height, texels);
    ++hashes_;
    memo_.remember(source, fresh);
    hash = &fresh;
  }
  return {mix64(hash->low, hash->high, source.width, source.height, source.revision), hash->low, hash->high,
          source.revision, source.width, source.height};
}

GpuTexture* TextureStore::find(const TextureIdentity& identity) {
  const auto found = map_.find(identity.key);
  if (found == map_.end()) return nullptr;
  GpuTexture& entry = *entries_[found->second];
  return entry.valid && entry.identity == identity ? &entry : nullptr;
}

GpuTexture& TextureStore::use(GpuTexture& entry, u64 batchEpoch) {
  entry.stamp = ++useCounter_;
  entry.usedBatch = batchEpoch;
  return entry;
}

TextureStore::Use TextureStore::useOf(const GpuTexture& entry, u64 batchEpoch) const {
  if (!entry.image.image) return Use::Idle;
  // The open batch is asked first: its draws are not recorded yet, so usedFrame and usedSerial may
  // still describe an earlier recording.
  if (entry.usedBatch == batchEpoch) return Use::Batch;
  if (entry.usedFrame >= FRAME_CONTEXTS) return Use::Idle;
  const FrameContext& context = ring_.frames()[entry.usedFrame];
  if (context.serial != entry.usedSerial) return Use::Idle;  // that context began again: it was waited for
  if (context.recording) return Use::Recording;
  return context.pending ? Use::InFlight : Use::Idle;
}

// The entry's stamp under its use in bits 61-63; lowest wins. An idle
// image of the wanted size counts as older: taking it avoids a new image.
u64 TextureStore::victimScore(const GpuTexture& entry, const TextureContent& content, u64 batchEpoch) const {
  const Use use = useOf(entry, batchEpoch);
  u64 stamp = entry.stamp;
  // A fitting idle image at stamp 1000 scores 500 and goes before an unfitting idle one at 600.
  if (use == Use::Idle && holds(entry.image, content)) stamp /= 2;
  return (stamp & ((u64(1) << 60) - 1)) | u64(use) << 61;
}

// The remembered entry is taken if the map still leads to it, else a new one while there is room,
// else a victim. idle comes back false only when the open batch uses the entry: an image being
// recorded or in flight is no obstacle, as clearEntry passes it on.
u32 TextureStore::chooseEntry(const TextureContent& content, const GpuTexture* remembered, u64 batchEpoch,
                              bool& idle) {
  idle = true;
  if (remembered) {
    const auto found = map_.find(remembered->identity.key);
    if (found != map_.end() && entries_[found->second].get() == remembered) {
      idle = useOf(*remembered, batchEpoch) != Use::Batch;
      return found->second;
    }
  }
  if (entries_.size() < kEntries) {
    // Entries are allocated singly, so growing the vector leaves the pointers in pendingUploads_
    // good.
    entries_.push_back(std::make_unique<GpuTexture>());
    return u32(entries_.size() - 1);
  }
  const size_t count = entries_.size();
  size_t best = count;
  u64 bestScore = ~u64(0);
  for (size_t k = 0; k < count; ++k) {
    // Past the first candidates only while every one seen is still in use.
    if (k >= kVictimSearch && best < count && bestScore >> 61 == u64(Use::Idle)) break;
    const size_t index = (cursor_ + k) % count;
    const GpuTexture& entry = *entries_[index];
    // A forgotten entry costs no cached texture, so it ends the search at once, even if its image
    // is still in flight.
    if (!entry.valid && useOf(entry, batchEpoch) != Use::Batch) {
      best = index;
      bestScore = 0;
      break;
    }
    const u64 score = victimScore(entry, content, batchEpoch);
    // Scores leave bit 60 clear, so the first one is below the all-ones start and best cannot stay
    // at count.
    if (score < bestScore) best = index, bestScore = score;
  }
  cursor_ = (best + 1) % count;
  idle = bestScore >> 61 != u64(Use::Batch);
  return u32(best);
}

// Afterwards the entry has no image, or an idle one that fits the content.
void TextureStore::clearEntry(u32 index, const TextureContent& content, u64 batchEpoch) {
  GpuTexture& entry = *entries_[index];
  forget(entry);
  if (!entry.image.image) return;
  const Use use = useOf(entry, batchEpoch);
  PooledTexture texture{entry.image, entry.set};
  if (use == Use::Recording || use == Use::InFlight) {
    // The context that last read the image takes it, because its fence covers that read; this need
    // not be the current context.
    ring_.frames()[entry.usedFrame].recycledTextures.push_back(texture);
  } else if (use == Use::Idle && holds(entry.image, content)) {
    return;  // rewritten in place
  } else {
    pool_.give(texture);
  }
  // Image and set have a new owner; left here, fill would see an image and skip provideImage.
  entry.image = GpuImage{};
  entry.set = VK_NULL_HANDLE;
}

// A pooled image brings a set already written for its view, so only a new image goes through the
// descriptor write. On failure the entry is left without an image.
bool TextureStore::provideImage(GpuTexture& entry, const TextureContent& content) {
  PooledTexture texture = pool_.take(content.width, content.height, content.levels);
  if (!texture.image.image) {
    if (!pipelines_.persistentDescriptorPool() ||
        !gpu_.createImage(content.width, content.height, VK_FORMAT_R8G8B8A8_UNORM,
                         VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                         texture.image, 1, content.levels))
      return false;
    texture.set = pool_.takeSpareSet();
    if (!texture.set) {
      VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
      alloc.descriptorPool = pipelines_.persistentDescriptorPool();
      alloc.descriptorSetCount = 1;
      alloc.pSetLayouts = &pipelines_.gsSetLayout();
      if (vkAllocateDescriptorSets(gpu_.device(), &alloc, &texture.set) != VK_SUCCESS) {
        gpu_.destroyImage(texture.image);
        return false;
      }
    }
    const VkDescriptorImageInfo images[2] = {
        {pipelines_.samplers()[0], texture.image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {pipelines_.samplers()[0], pipelines_.whiteTexture().view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
    writeGsSet(gpu_.device(), texture.set, images);
  }
  entry.image = texture.image;
  entry.set = texture.set;
  return true;
}

GpuTexture* TextureStore::fill(u32 index, const TextureIdentity& identity, const TextureContent& content,
                               u64 batchEpoch) {
  // When no image can be had the old texture is gone all the same: the entry is invalid, unmapped
  // and without an image.
  clearEntry(index, content, batchEpoch);
  GpuTexture& entry = *entries_[index];
  if (!entry.image.image && !provideImage(entry, content)) return nullptr;
  entry.valid = true;
  entry.identity = identity;
  entry.packImage = content.packImage;
  entry.stamp = ++useCounter_;
  entry.usedBatch = batchEpoch;
  // A copy, so the caller's texels need not outlive this call; it covers the base level only,
  // whatever content.levels says.
  entry.staged.assign(content.texels, content.texels + size_t(content.width) * content.height);
  entry.alphaMax = 0;
  for (u32 texel : entry.staged) entry.alphaMax = std::max(entry.alphaMax, u8(texel >> 24));
  map_[identity.key] = index;
  pendingUploads_.push_back(&entry);
  return &entry;
}

// The serial tells whether the context is still on this recording: an entry noted at serial 7
// reads as idle once its context is at serial 8.
void TextureStore::noteRecorded(GpuTexture& entry) {
  entry.usedSerial = ring_.frame().serial;
  entry.usedFrame = ring_.currentFrame();
}

void TextureStore::forget(GpuTexture& entry) {
  if (!entry.valid) return;
  const auto found = map_.find(entry.identity.key);
  // A later fill under the same key may have pointed the map at another entry, whose mapping must
  // stay.
  if (found != map_.end() && entries_[found->second].get() == &entry) map_.erase(found);
  entry.valid = false;
}

size_t TextureStore::validEntries() const {
  return size_t(std::count_if(entries_.begin(), entries_.end(), [](const auto& entry) { return entry->valid; }));
}
