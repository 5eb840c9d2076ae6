// The render-target cache beyond lookup: image sets sized for a frame,
// growth when a draw reaches rows a target does not hold, eviction of the
// least recently drawn target once the cache is full, and frames sampled as
// textures straight from their targets at render scale. Old images are
// retired into the current frame context, whose fence comes after every
// command that used them.
#include "gs/vulkan/gs_vulkan_impl.h"

#include <algorithm>
#include <limits>

namespace {

constexpr VkImageUsageFlags kColourUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                           VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
constexpr VkImageUsageFlags kDepthUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                          VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
// A grown multisampled target copies its samples into the taller image.
constexpr VkImageUsageFlags kMsaaColourUsage =
    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
constexpr VkImageUsageFlags kMsaaDepthUsage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;

// Grown targets take half again their height at least, so a frame that
// creeps down a few rows at a time is not rebuilt each time.
u32 grownHeight(u32 height, u32 rows, u32 limit) {
  const u32 wanted = std::max((rows + 31) / 32 * 32, height + height / 2);
  return std::min(wanted, limit);
}

}  // namespace

u32 GSVulkanBackend::Impl::maxTargetRows(u32 fbw, u8 psm) const {
  u32 pageWidth = 64, pageHeight = 32;
  pageDimensions(psm, pageWidth, pageHeight);
  const u32 width = targetWidth(fbw);
  // Rows beyond the pages of local memory would alias the target's own top
  // rows; a depth readback copies whole device rows into the readback buffer.
  const u32 across = (std::max(fbw, 1u) * 64 + pageWidth - 1) / pageWidth;
  const u32 byPages = GS_PAGES / across * pageHeight;
  const u64 byReadback = READBACK_BYTES / (u64(width) * scaleX() * 4);
  return u32(std::min<u64>({kMaxTargetRows, byPages, byReadback}));
}

bool GSVulkanBackend::Impl::makeColourImages(RenderTarget& t, u32 height) {
  const u32 width = t.width * scaleX(), rows = height * scaleY(), samples = 1u << sampleIndex();
  const bool made =
      gpu.createImage(width, rows, VK_FORMAT_R8G8B8A8_UNORM, kColourUsage, VK_IMAGE_ASPECT_COLOR_BIT, t.colour) &&
      gpu.createImage(width, rows, VK_FORMAT_D32_SFLOAT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                      VK_IMAGE_ASPECT_DEPTH_BIT, t.scratchDepth, samples) &&
      (samples == 1 || gpu.createImage(width, rows, VK_FORMAT_R8G8B8A8_UNORM, kMsaaColourUsage,
                                       VK_IMAGE_ASPECT_COLOR_BIT, t.msaa, samples));
  if (made) return true;
  for (GpuImage* image : {&t.colour, &t.scratchDepth, &t.msaa}) gpu.destroyImage(*image);
  return false;
}

bool GSVulkanBackend::Impl::makeDepthImages(DepthTarget& t, u32 height) {
  const u32 width = t.width * scaleX(), rows = height * scaleY(), samples = 1u << sampleIndex();
  const bool made =
      samples == 1 ? gpu.createImage(width, rows, VK_FORMAT_D32_SFLOAT, kDepthUsage | guideDepthUsage(*this),
                                     VK_IMAGE_ASPECT_DEPTH_BIT, t.depth)
                   : gpu.createImage(width, rows, VK_FORMAT_D32_SFLOAT, kMsaaDepthUsage, VK_IMAGE_ASPECT_DEPTH_BIT,
                                     t.depth, samples) &&
                         gpu.createImage(width, rows, VK_FORMAT_D32_SFLOAT, kDepthUsage | VK_IMAGE_USAGE_SAMPLED_BIT,
                                         VK_IMAGE_ASPECT_DEPTH_BIT, t.single);
  if (made) return true;
  gpu.destroyImage(t.depth);
  gpu.destroyImage(t.single);
  return false;
}

void TargetStore::destroyAll() {
  for (auto& [views, framebuffer] : framebuffers_) vkDestroyFramebuffer(gpu_.device(), framebuffer, nullptr);
  framebuffers_.clear();
  for (auto& [view, framebuffer] : depthFramebuffers_) vkDestroyFramebuffer(gpu_.device(), framebuffer, nullptr);
  depthFramebuffers_.clear();
  gpu_.destroyImage(readbackScratch_);
  for (auto& [key, target] : colour_) {
    gpu_.destroyImage(target->colour);
    gpu_.destroyImage(target->scratchDepth);
    gpu_.destroyImage(target->feedback);
    gpu_.destroyImage(target->msaa);
    gpu_.destroyImage(target->guide.image);
  }
  for (auto& [key, target] : depth_) {
    gpu_.destroyImage(target->depth);
    gpu_.destroyImage(target->single);
  }
  colour_.clear();
  depth_.clear();
}

void TargetStore::retireImage(GpuImage& image) {
  if (!image.image) return;
  const VkImageView view = image.view;
  for (auto it = framebuffers_.begin(); it != framebuffers_.end();) {
    if (it->first.first == view || it->first.second == view) {
      ring_.frame().retiredFramebuffers.push_back(it->second);
      it = framebuffers_.erase(it);
    } else {
      ++it;
    }
  }
  if (const auto found = depthFramebuffers_.find(view); found != depthFramebuffers_.end()) {
    ring_.frame().retiredFramebuffers.push_back(found->second);
    depthFramebuffers_.erase(found);
  }
  ring_.frame().retiredImages.push_back(image);
  image = GpuImage{};
}

// A colour target grows on the GPU: pending draws into it are recorded, its
// images are copied into the top of the taller ones, and only the new rows
// load from local memory, so GPU draws stay unread and at render scale. A
// target whose image holds nothing yet, or whose copy cannot be recorded,
// lands its draws and reloads whole instead.
bool GSVulkanBackend::Impl::growRenderTarget(RenderTarget& t, u32 rows) {
  if (rows <= t.height) return true;
  const u32 limit = maxTargetRows(t.bufferWidth, t.psm);
  if (rows > limit) return false;
  if (std::any_of(batches.begin(), batches.end(), [&](const DrawBatch& b) { return b.target == &t || b.textureTarget == &t; }))
    flushBatches();  // their constants and views are the old images'
  const u32 height = grownHeight(t.height, rows, limit);
  const bool copy = !t.needsReload && t.loaded.size() == size_t(t.width) * t.height && ring.beginRecording();
  if (!copy) syncToLocalMemory();
  RenderTarget grown;
  grown.width = t.width;
  if (!makeColourImages(grown, height)) return false;  // the old images stay
  if (copy) {
    copyImageInto(t.colour, grown.colour);
    if (t.msaa.image) copyImageInto(t.msaa, grown.msaa);
    t.loaded.resize(size_t(t.width) * height);
    t.units.resizeRows(height);
  } else {
    t.loaded.clear();
    t.needsReload = true;
    t.units.reset(t.psm, t.width, height);
    t.staleRects.clear();
    t.staleFirst = t.staleEnd = t.overwriteRows = 0;
    t.msaaNewer = t.msaaNeedsInit = false;
  }
  for (GpuImage* image : {&t.colour, &t.scratchDepth, &t.msaa, &t.feedback}) targets.retireImage(*image);
  t.colour = grown.colour;
  t.scratchDepth = grown.scratchDepth;
  t.msaa = grown.msaa;
  const u32 held = t.height;
  t.height = height;
  if (copy) markStaleRect(t, {0, held, t.width, height});
  return true;
}

void GSVulkanBackend::Impl::copyImageInto(GpuImage& from, GpuImage& to, VkImageAspectFlags aspect) {
  ring.transitionImageLayout(from, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, aspect);
  ring.transitionImageLayout(to, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, aspect);
  VkImageCopy region{};
  region.srcSubresource = region.dstSubresource = {aspect, 0, 0, 1};
  region.extent = {std::min(from.width, to.width), std::min(from.height, to.height), 1};
  vkCmdCopyImage(ring.frame().commandBuffer, from.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, to.image,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
}

// A one-sample depth target grows as a colour one does; a multisampled one
// lands its draws and reloads whole.
bool GSVulkanBackend::Impl::growDepthTarget(DepthTarget& t, u32 rows) {
  if (rows <= t.height) return true;
  const u32 limit = maxTargetRows(t.bufferWidth, t.psm);
  if (rows > limit) return false;
  if (std::any_of(batches.begin(), batches.end(), [&](const DrawBatch& b) { return b.depth == &t; })) flushBatches();
  const u32 height = grownHeight(t.height, rows, limit);
  const bool copy =
      !t.single.image && !t.needsReload && t.loaded.size() == size_t(t.width) * t.height && ring.beginRecording();
  if (!copy) syncToLocalMemory();
  DepthTarget grown;
  grown.width = t.width;
  if (!makeDepthImages(grown, height)) return false;
  if (copy) copyImageInto(t.depth, grown.depth, VK_IMAGE_ASPECT_DEPTH_BIT);
  targets.retireImage(t.depth);
  targets.retireImage(t.single);
  t.depth = grown.depth;
  t.single = grown.single;
  const u32 held = t.height;
  t.height = height;
  t.msaaNeedsInit = false;
  if (copy) {
    t.loaded.resize(size_t(t.width) * height);
    ring.transitionImageLayout(t.depth, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
    if (reloadDepthRows(t, held, height)) return true;
  }
  t.loaded.clear();
  t.needsReload = true;
  return true;
}

namespace {

// The least recently drawn target whose draws are all in local memory and
// that no pending batch names; null when there is none.
template <typename Map, typename Named>
typename Map::iterator evictionVictim(Map& map, Named named) {
  auto victim = map.end();
  u64 oldest = std::numeric_limits<u64>::max();
  for (auto it = map.begin(); it != map.end(); ++it) {
    const auto& target = *it->second;
    if (target.drawStamp > target.syncStamp || target.drawStamp >= oldest || named(it->second.get())) continue;
    oldest = target.drawStamp;
    victim = it;
  }
  return victim;
}

}  // namespace

void GSVulkanBackend::Impl::evictColourTarget() {
  if (targets.colour().size() < kTargetLimit) return;
  const auto victim = evictionVictim(targets.colour(), [&](const RenderTarget* t) {
    return std::any_of(batches.begin(), batches.end(),
                       [&](const DrawBatch& b) { return b.target == t || b.textureTarget == t; });
  });
  if (victim == targets.colour().end()) return;  // every target holds draws: the cache grows
  RenderTarget& t = *victim->second;
  for (GpuImage* image : {&t.colour, &t.scratchDepth, &t.msaa, &t.feedback, &t.guide.image})
    targets.retireImage(*image);
  targets.colour().erase(victim);
}

void GSVulkanBackend::Impl::evictDepthTarget() {
  if (targets.depth().size() < kTargetLimit) return;
  const auto victim = evictionVictim(targets.depth(), [&](const DepthTarget* t) {
    return std::any_of(batches.begin(), batches.end(), [&](const DrawBatch& b) { return b.depth == t; });
  });
  if (victim == targets.depth().end()) return;
  targets.retireImage(victim->second->depth);
  targets.retireImage(victim->second->single);
  targets.depth().erase(victim);
}

// A target serves a texture only while its image is exactly local memory
// plus its own draws over every texel the texture can address.
RenderTarget* GSVulkanBackend::Impl::textureSourceTarget(const GSDrawState& st) {
  const GSTex0Record& tex0 = st.context.tex0;
  const u8 tpsm = tex0.psm & 63;
  // A 24-bit texture whose alpha is unused reads the colour bytes alone; a
  // 32-bit one needs the alpha local memory holds, which only a 32-bit
  // frame's image has.
  const bool colourOnly = tpsm == PSMCT24 && !tex0.tcc;
  if (tex0.tbp0 % 32 != 0 || (tpsm != PSMCT32 && !colourOnly)) return nullptr;
  const u32 page = (tex0.tbp0 / 32) % GS_PAGES, tbw = std::max<u32>(tex0.tbw, 1);
  RenderTarget* source = nullptr;
  for (const u8 psm : {PSMCT32, PSMCT24}) {
    if (psm == PSMCT24 && !colourOnly) break;
    if (const auto found = targets.colour().find(targetKey(page, tbw, psm)); found != targets.colour().end()) {
      source = found->second.get();
      break;
    }
  }
  if (!source || source->drawStamp == 0) return nullptr;
  // A pending draw into the target loads it at the flush, before any batch.
  const bool loadedFirst = source->drawStamp > source->syncStamp &&
                           std::any_of(batches.begin(), batches.end(), [&](const DrawBatch& b) { return b.target == source; });
  const bool current = !source->needsReload && source->staleEnd <= source->staleFirst && source->staleRects.empty() &&
                       source->loaded.size() == size_t(source->width) * source->height;
  if (!current && !loadedFirst) return nullptr;
  // Texels wrap by the texture's size, so it must lie inside the rows the
  // target keeps in step with local memory.
  if (st.textureWidth > source->width || st.textureHeight > source->rows) return nullptr;
  // Another buffer's draws over these pages that local memory lacks: the
  // texture is read back and decoded instead.
  const PageSpan span = textureSpan(tex0);
  const auto newerElsewhere = [&](const auto& map) {
    for (const auto& [key, other] : map)
      if (static_cast<const void*>(other.get()) != source && other->drawStamp > other->syncStamp &&
          pageSpansOverlap(targetSpan(*other), span))
        return true;
    return false;
  };
  if (newerElsewhere(targets.colour()) || newerElsewhere(targets.depth())) return nullptr;
  return source;
}

bool GSVulkanBackend::Impl::batchesSampleTargetsIn(const PageSpan& span) const {
  return std::any_of(batches.begin(), batches.end(), [&](const DrawBatch& b) {
    return b.textureTarget && pageSpansOverlap(targetSpan(*b.textureTarget), span);
  });
}

VkImageView GSVulkanBackend::Impl::prepareSampledTarget(DrawBatch& b) {
  RenderTarget& source = *b.textureTarget;
  if (&source == b.target) return source.feedback.view;  // the snapshot taken for this batch
  resolveColour(source);
  ring.transitionImageLayout(source.colour, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  return source.colour.view;
}
