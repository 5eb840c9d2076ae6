// GPU copies of frame and Z buffers: found or created per (page, FBW, PSM),
// loaded from local memory before the first draw after any CPU write, and
// written back before the CPU side reads or writes local memory. A write-back
// stores only the pixels the GPU changed since the last load, so pixels it
// never drew keep their exact local-memory value (Z32 does not fit a float).
#include "gs/vulkan/gs_vulkan_impl.h"
#include "gs/vulkan/gs_vulkan_profile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

namespace {

// A new record for the buffer at (page, FBW, PSM), sized for its frame.
template <typename Target>
std::unique_ptr<Target> newTarget(u32 page, u32 fbw, u8 psm, u32 maxRows) {
  // Width follows FBW alone, but the height also obeys maxRows: FBW 20 with a limit of 800 rows
  // starts at 1280 x 512, and a buffer limited to fewer than 512 rows starts at its limit.
  auto target = std::make_unique<Target>();
  target->page = page & 0x1FF;
  target->bufferWidth = fbw;
  target->psm = psm;
  target->width = targetWidth(fbw);
  target->height = std::min(kInitialTargetRows, maxRows);
  if constexpr (std::is_same_v<Target, RenderTarget>) target->units.reset(psm, target->width, target->height);
  return target;
}

}  // namespace

// FBW 0 becomes 1 before the key is built, so both values find the same target. A miss may evict
// another target before the new one is made, so don't rely on an earlier target pointer still
// being in the map after this call. Returns null when the images can't be made, and nothing is
// added to the map then.
RenderTarget* GSVulkanBackend::Impl::acquireRenderTarget(u32 fbp, u32 fbw, u8 psm) {
  fbw = std::max(fbw, 1u);
  const u64 key = targetKey(fbp, fbw, psm);
  if (const auto found = targets.colour().find(key); found != targets.colour().end()) return found->second.get();
  evictColourTarget();
  auto target = newTarget<RenderTarget>(fbp, fbw, psm, maxTargetRows(fbw, psm));
  if (!makeColourImages(*target, target->height)) return nullptr;
  return targets.colour().emplace(key, std::move(target)).first->second.get();
}

DepthTarget* GSVulkanBackend::Impl::acquireDepthTarget(u32 zbp, u32 fbw, u8 zpsm) {
  fbw = std::max(fbw, 1u);
  const u64 key = targetKey(zbp, fbw, zpsm);
  if (const auto found = targets.depth().find(key); found != targets.depth().end()) return found->second.get();
  evictDepthTarget();
  auto target = newTarget<DepthTarget>(zbp, fbw, zpsm, maxTargetRows(fbw, zpsm));
  if (!makeDepthImages(*target, target->height)) return nullptr;
  // The map owns the target through a unique_ptr, so the returned address holds when later
  // insertions rehash the map.
  return targets.depth().emplace(key, std::move(target)).first->second.get();
}

namespace {

// Each GS pixel as a block of sx x sy device pixels.
template <typename Value>
std::vector<Value> replicated(const std::vector<Value>& pixels, u32 width, u32 height, u32 sx, u32 sy) {
  // Expects at least width * height values in row order. At 2 x 2, a row "a b" becomes "a a b b"
  // written twice.
  if (sx == 1 && sy == 1) return pixels;
  std::vector<Value> out(size_t(width) * sx * height * sy);
  Value* row = out.data();
  for (u32 y = 0; y < height; ++y) {
    const Value* source = &pixels[size_t(y) * width];
    for (u32 x = 0; x < width; ++x) std::fill_n(row + size_t(x) * sx, sx, source[x]);
    // Only the first device row of a block is expanded pixel by pixel; the other sy - 1 rows are
    // copies of it.
    for (u32 k = 1; k < sy; ++k) std::copy_n(row, size_t(width) * sx, row + size_t(k) * width * sx);
    row += size_t(width) * sx * sy;
  }
  return out;
}

}  // namespace

bool GSVulkanBackend::Impl::loadTarget(RenderTarget& target) {
  // The promise that the next draw replaces these rows counts for one load only, so it is taken
  // and cleared even when nothing is stale.
  const u32 overwrite = std::exchange(target.overwriteRows, 0u);
  if (!target.needsReload) return reloadStaleRows(target, overwrite) && reloadStaleRects(target, overwrite);
  // A full reload covers whatever the stale rows and rectangles named.
  target.staleFirst = target.staleEnd = 0;
  target.staleRects.clear();
  // A target with contents whose every tracked row the first draw replaces
  // needs no upload: only the record of what local memory holds there.
  const bool replaced = !target.loaded.empty() && overwrite >= target.rows;
  // The promised rows must not exceed the height, as they are read into a record of width * height
  // pixels. With 448 tracked rows and 448 replaced, rows 448 to 511 keep their earlier record.
  const u32 rows = replaced ? overwrite : target.height;
  target.loaded.resize(size_t(target.width) * target.height);
  cpu.readRect(target.page, target.bufferWidth, target.psm, target.width, rows, target.loaded.data());
  if (frame16(target.psm))
    for (size_t i = 0; i < size_t(target.width) * rows; ++i) target.loaded[i] = widen16(target.loaded[i]);
  if (replaced) {
    target.needsReload = false;
    return true;
  }
  targets.countTargetUpload();
  const std::vector<u32> pixels = replicated(target.loaded, target.width, target.height, scaleX(), scaleY());
  // With samples the colour image is not the one drawn to: it is left readable by shaders, and
  // msaaNeedsInit marks the samples as still to be set from it.
  const VkImageLayout layout = target.msaa.image ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL
                                                 : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  // On failure needsReload is still set, so the next load starts over although the stale ranges
  // are already cleared.
  if (!ring.uploadTexture(target.colour, pixels.data(), target.colour.width, target.colour.height, layout))
    return false;
  target.needsReload = false;
  target.msaaNewer = false;
  target.msaaNeedsInit = target.msaa.image != VK_NULL_HANDLE;
  return true;
}

bool GSVulkanBackend::Impl::reloadStaleRows(RenderTarget& target, u32 overwrite) {
  const u32 first = std::exchange(target.staleFirst, 0u), end = std::exchange(target.staleEnd, 0u);
  if (end <= first) return true;
  u32 pageWidth = 64, pageHeight = 32;
  pageDimensions(target.psm, pageWidth, pageHeight);
  const u32 pagesPerRow = target.bufferWidth * 64 / pageWidth;
  const u32 count = end - first;
  std::vector<u32> rows(size_t(target.width) * count);
  // Reading starts at the top of a page row, so first must be a multiple of the page height; the
  // division would drop any remainder. With 64 x 32 pages and FBW 10, row 64 starts 20 pages after
  // the target's own page, wrapping at the end of local memory.
  cpu.readRect((target.page + first / pageHeight * pagesPerRow) % GS_PAGES, target.bufferWidth, target.psm,
               target.width, count, rows.data());
  if (frame16(target.psm))
    for (u32& pixel : rows) pixel = widen16(pixel);
  std::copy(rows.begin(), rows.end(), target.loaded.begin() + ptrdiff_t(first) * target.width);
  // The coming draw replaces rows 0 to overwrite - 1, which include every stale row here, so
  // updating the record is enough.
  if (overwrite >= end) return true;
  targets.countTargetUpload();
  const std::vector<u32> pixels = replicated(rows, target.width, count, scaleX(), scaleY());
  const VkImageLayout layout = target.msaa.image ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL
                                                 : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  if (!ring.uploadTexture(target.colour, pixels.data(), target.colour.width, count * scaleY(), layout,
                          first * scaleY())) {
    target.needsReload = true;  // nothing was uploaded: the whole target reloads
    return false;
  }
  target.msaaNeedsInit = target.msaa.image != VK_NULL_HANDLE;
  return true;
}

bool GSVulkanBackend::Impl::loadDepthTarget(DepthTarget& target) {
  if (!target.needsReload) return true;
  const size_t count = size_t(target.width) * target.height;
  std::vector<u32> words(count);
  cpu.readRect(target.page, target.bufferWidth, target.psm, target.width, target.height, words.data());
  const double range = depthUnits(target.psm);
  target.loaded.resize(count);
  // The division is done in double because a 32-bit word has more bits than a float holds. The
  // record keeps the same rounded value that is uploaded.
  for (size_t i = 0; i < count; ++i) target.loaded[i] = float(std::min(double(words[i]) / range, 1.0));
  const std::vector<float> depths = replicated(target.loaded, target.width, target.height, scaleX(), scaleY());
  GpuImage& image = readableDepth(target);
  VkBuffer source = VK_NULL_HANDLE;
  u64 offset = 0;
  if (!ring.stageUpload(depths.data(), depths.size() * 4, source, offset)) return false;
  ring.transitionImageLayout(image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
  // A zero bufferRowLength means tightly packed rows, so the replicated width must equal the image
  // width.
  VkBufferImageCopy copy{};
  copy.bufferOffset = offset;
  copy.imageSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
  copy.imageExtent = {image.width, image.height, 1};
  vkCmdCopyBufferToImage(ring.frame().commandBuffer, source, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                         &copy);
  ring.transitionImageLayout(image, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
  target.needsReload = false;
  target.msaaNeedsInit = target.single.image != VK_NULL_HANDLE;
  return true;
}

// Refuses with false when the target has a separate single-sample image, awaits a full reload or
// lacks a full-size record. An empty range succeeds without doing anything.
bool GSVulkanBackend::Impl::reloadDepthRows(DepthTarget& t, u32 first, u32 end) {
  end = std::min(end, t.height);
  if (end <= first) return true;
  if (t.single.image || t.needsReload || t.loaded.size() != size_t(t.width) * t.height) return false;
  // The draws before come first; other buffers' draws over these rows land in local memory.
  if (std::any_of(batches.begin(), batches.end(), [&](const DrawBatch& b) { return b.depth == &t; })) flushBatches();
  u32 pageWidth = 64, pageHeight = 32;
  pageDimensions(t.psm, pageWidth, pageHeight);
  const u32 across = (t.bufferWidth * 64 + pageWidth - 1) / pageWidth, firstRow = first / pageHeight;
  // The span is widened to whole page rows. With 64 x 32 pages and FBW 10, rows 40 to 99 touch
  // page rows 1 to 3: 30 pages, starting 10 after the target's page.
  if (drawnElsewhere(&t, {(t.page + firstRow * across) % GS_PAGES, ((end + pageHeight - 1) / pageHeight - firstRow) * across}))
    syncToLocalMemory();
  if (!ring.beginRecording()) return false;
  const double range = depthUnits(t.psm);
  std::vector<float> rows(size_t(t.width) * (end - first));
  {
    // Held for the whole loop so that the rows come from one state of local memory, and released
    // before the GPU work.
    std::lock_guard<std::mutex> model(cpu.mutex);
    for (u32 y = first; y < end; ++y)
      for (u32 x = 0; x < t.width; ++x) {
        // Pixels are addressed from the buffer's base, 32 blocks to a page, so unlike in
        // reloadStaleRows first may lie inside a page row.
        const float d = float(std::min(double(cpu.readPixelUnlocked(t.psm, t.page * 32, t.bufferWidth, x, y)) / range, 1.0));
        t.loaded[size_t(y) * t.width + x] = rows[size_t(y - first) * t.width + x] = d;
      }
  }
  const std::vector<float> depths = replicated(rows, t.width, end - first, scaleX(), scaleY());
  VkBuffer source = VK_NULL_HANDLE;
  u64 offset = 0;
  if (!ring.stageUpload(depths.data(), depths.size() * 4, source, offset)) return false;
  ring.transitionImageLayout(t.depth, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
  VkBufferImageCopy copy{};
  copy.bufferOffset = offset;
  copy.imageSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
  // Row 40 at a vertical scale of 2 lands on device row 80.
  copy.imageOffset = {0, s32(first * scaleY()), 0};
  copy.imageExtent = {t.width * scaleX(), (end - first) * scaleY(), 1};
  vkCmdCopyBufferToImage(ring.frame().commandBuffer, source, t.depth.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                         &copy);
  ring.transitionImageLayout(t.depth, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
  return true;
}

// Gives a batch that samples its own target a copy to read, which prepareSampledTarget returns. It
// must be recorded before that batch draws and outside a render pass, where Vulkan allows no image
// copy.
bool GSVulkanBackend::Impl::snapshotTargetColour(RenderTarget& target) {
  VulkanProfileScope profile(VulkanProfileCounter::Snap);
  resolveColour(target);
  // Made at the first snapshot and reused by later ones.
  if (!target.feedback.image && !gpu.createImage(target.colour.width, target.colour.height, VK_FORMAT_R8G8B8A8_UNORM,
                                                 VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                                                 VK_IMAGE_ASPECT_COLOR_BIT, target.feedback))
    return false;
  ring.prepareColourTransfer(target.colour, target.feedback);
  VkImageCopy copy{};
  copy.srcSubresource = copy.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.extent = {target.colour.width, target.colour.height, 1};
  vkCmdCopyImage(ring.frame().commandBuffer, target.colour.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                 target.feedback.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  // Only the copy is made ready for sampling here; the colour image stays a transfer source until
  // its next use changes its layout.
  ring.transitionImageLayout(target.feedback, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  return true;
}
