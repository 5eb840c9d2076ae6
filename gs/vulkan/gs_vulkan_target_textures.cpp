// Frames the GPU drew, sampled as textures straight from their render
// targets at render scale instead of being read back and decoded. A target
// serves a texture only while its image is exactly local memory plus its
// own draws over every texel the texture can address.
#include "gs/vulkan/gs_vulkan_impl.h"

#include <algorithm>

namespace {

u64 targetKeyOf(u32 page, u32 fbw, u8 psm) { return u64(page & 0x1FF) | u64(fbw & 0x3FF) << 9 | u64(psm) << 19; }

template <typename Target>
PageSpan rowsSpan(const Target& t) {
  return {t.page, t.rows ? pagesForBuffer(t.bufferWidth, t.rows, t.psm) : 0};
}

}  // namespace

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
    if (const auto found = targets.find(targetKeyOf(page, tbw, psm)); found != targets.end()) {
      source = found->second.get();
      break;
    }
  }
  if (!source || source->drawStamp == 0) return nullptr;
  // A pending draw into the target loads it at the flush, before any batch.
  const bool loadedFirst = source->drawStamp > source->syncStamp &&
                           std::any_of(batches.begin(), batches.end(), [&](const DrawBatch& b) { return b.target == source; });
  const bool current = !source->needsReload && source->staleEnd <= source->staleFirst &&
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
          pageSpansOverlap(rowsSpan(*other), span))
        return true;
    return false;
  };
  if (newerElsewhere(targets) || newerElsewhere(depthTargets)) return nullptr;
  return source;
}

bool GSVulkanBackend::Impl::batchesSampleTargetsIn(const PageSpan& span) const {
  return std::any_of(batches.begin(), batches.end(), [&](const DrawBatch& b) {
    return b.textureTarget && pageSpansOverlap(rowsSpan(*b.textureTarget), span);
  });
}

VkImageView GSVulkanBackend::Impl::prepareSampledTarget(DrawBatch& b) {
  RenderTarget& source = *b.textureTarget;
  if (&source == b.target) return source.feedback.view;  // the snapshot taken for this batch
  resolveColour(source);
  transitionImageLayout(source.colour, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  return source.colour.view;
}
