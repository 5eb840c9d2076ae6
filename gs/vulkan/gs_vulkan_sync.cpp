// Write-back of GPU draws into local memory, oldest draw first, through the
// mapped readback buffer; and the ordering rule around every CPU access.
#include "gs/vulkan/gs_vulkan_impl.h"
#include "gs/vulkan/gs_vulkan_profile.h"

#include <algorithm>
#include <type_traits>
#include <cmath>
#include <cstring>

namespace {

// Draws reach only the rows a target tracks; the rows below may be rows a
// growth has yet to load.
template <typename Target>
u32 readbackRows(const Target& t) {
  return std::min(t.rows, t.height);
}

// Sampled only so that the image may have a view.
constexpr VkImageUsageFlags kScratchUsage =
    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;

// Stores the pixels that differ from the last known contents; the caller
// holds the model's lock. One dirty mark covers the target afterwards.
template <typename Value, typename Store>
void storeChanged(GSCpuBackend& cpu, std::vector<Value>& known, const Value* drawn, u32 width, u32 height, u32 psm,
                  u32 page, u32 fbw, Store store) {
  if (known.size() < size_t(width) * height) return;  // never loaded: the image holds nothing defined
  bool changed = false;
  for (u32 y = 0; y < height; ++y)
    for (u32 x = 0; x < width; ++x) {
      Value& was = known[size_t(y) * width + x];
      const Value now = drawn[size_t(y) * width + x];
      if (std::memcmp(&now, &was, sizeof now) == 0) continue;
      was = now;
      store(x, y, now);
      changed = true;
    }
  if (changed) cpu.markDirtyRect(psm, page * 32, fbw, 0, 0, width, height);
}

void storeColour(GSCpuBackend& cpu, RenderTarget& t, const u32* pixels) {
  u8* memory = cpu.memory;
  const u32 rows = readbackRows(t);
  if (frame16(t.psm)) {
    const GSPixelWriter write = cpu.pixelWriters[t.psm & 63];
    storeChanged(cpu, t.loaded, pixels, t.width, rows, t.psm, t.page, t.bufferWidth,
                 [&](u32 x, u32 y, u32 v) { write(memory, t.page * 32, t.bufferWidth, x, y, narrow16(v)); });
    return;
  }
  const bool full = t.psm == PSMCT32;
  storeChanged(cpu, t.loaded, pixels, t.width, rows, t.psm, t.page, t.bufferWidth, [&](u32 x, u32 y, u32 v) {
    const u32 word = 2048 * u32((u64(t.page) + x / 64 + u64(t.bufferWidth) * (y / 32)) % GS_PAGES) +
                     gsSwizzleRowCt32(0, y)[x % 64];
    gsStore32(memory, word, full ? v : (gsLoad32(memory, word) & 0xFF000000u) | (v & 0xFFFFFF));
  });
}

// `scaled` holds the first device row of each GS row; each GS pixel takes
// the first device pixel of its block, a value some draw wrote rather than
// a blend of several.
void storeDepth(GSCpuBackend& cpu, DepthTarget& t, const float* scaled, u32 sx, u32 sy) {
  std::vector<float> picked;
  const float* depths = scaled;
  const u32 rows = readbackRows(t);
  if (sx != 1 || sy != 1) {
    picked.resize(size_t(t.width) * rows);
    for (u32 y = 0; y < rows; ++y)
      for (u32 x = 0; x < t.width; ++x) picked[size_t(y) * t.width + x] = scaled[(size_t(y) * t.width + x) * sx];
    depths = picked.data();
  }
  const double units = depthUnits(t.psm);
  const GSPixelWriter write = cpu.pixelWriters[t.psm & 63];
  storeChanged(cpu, t.loaded, depths, t.width, rows, t.psm, t.page, t.bufferWidth, [&](u32 x, u32 y, float d) {
    write(cpu.memory, t.page * 32, t.bufferWidth, x, y, u32(std::nearbyint(std::clamp(double(d), 0.0, 1.0) * units)));
  });
}

}  // namespace

u64 GSVulkanBackend::Impl::readbackBytes(const Readback& r) const {
  if (r.colour) return u64(r.colour->width) * readbackRows(*r.colour) * 4;
  const GpuImage& image = r.depth->single.image ? r.depth->single : r.depth->depth;
  return u64(image.width) * readbackRows(*r.depth) * 4;
}

bool GSVulkanBackend::Impl::recordReadback(Readback& r, u64 offset) {
  if (!ring.beginRecording()) return false;
  const VkCommandBuffer commands = ring.frame().commandBuffer;
  if (r.depth) {
    // The first device row of each GS row only: the host picks the pixels.
    if (!resolveDepth(*r.depth)) return false;
    GpuImage& source = readableDepth(*r.depth);
    const u32 rowStep = source.height / std::max(r.depth->height, 1u);
    std::vector<VkBufferImageCopy> rows(readbackRows(*r.depth));
    for (u32 y = 0; y < rows.size(); ++y) {
      rows[y].bufferOffset = offset + u64(y) * source.width * 4;
      rows[y].imageSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
      rows[y].imageOffset = {0, s32(y * rowStep), 0};
      rows[y].imageExtent = {source.width, 1, 1};
    }
    ring.transitionImageLayout(source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
    vkCmdCopyImageToBuffer(commands, source.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, targets.readbackBuffer().buffer,
                           u32(rows.size()), rows.data());
    return true;
  }
  resolveColour(*r.colour);
  GpuImage* source = &r.colour->colour;
  if (scaleX() != 1 || scaleY() != 1) {
    if (!filterToScratch(*r.colour)) return false;
    source = &targets.readbackScratch();
  }
  VkBufferImageCopy copy{};
  copy.bufferOffset = offset;
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {r.colour->width, readbackRows(*r.colour), 1};
  ring.transitionImageLayout(*source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  vkCmdCopyImageToBuffer(commands, source->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, targets.readbackBuffer().buffer,
                         1, &copy);
  return true;
}

bool GSVulkanBackend::Impl::filterToScratch(RenderTarget& target) {
  if (targets.readbackScratch().width < target.width || targets.readbackScratch().height < target.height) {
    // Sized for the largest target so far, at least 1024 x 512.
    const u32 width = std::max({targets.readbackScratch().width, target.width, 1024u});
    const u32 height = std::max({targets.readbackScratch().height, target.height, 512u});
    targets.retireImage(targets.readbackScratch());
    if (!gpu.createImage(width, height, VK_FORMAT_R8G8B8A8_UNORM, kScratchUsage, VK_IMAGE_ASPECT_COLOR_BIT,
                         targets.readbackScratch()))
      return false;
  }
  ring.prepareColourTransfer(target.colour, targets.readbackScratch());
  VkImageBlit blit{};
  blit.srcSubresource = blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.srcOffsets[1] = {s32(target.colour.width), s32(target.colour.height), 1};
  blit.dstOffsets[1] = {s32(target.width), s32(target.height), 1};
  vkCmdBlitImage(ring.frame().commandBuffer, target.colour.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                 targets.readbackScratch().image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
  return true;
}

void GSVulkanBackend::Impl::syncToLocalMemory() {
  if (!gpuActive()) return;
  flushBatches();
  std::vector<Readback> pending;
  pending.reserve(targets.colour().size() + targets.depth().size());
  for (auto& [key, target] : targets.colour())
    if (target->drawStamp > target->syncStamp) pending.push_back({target->drawStamp, target.get(), nullptr});
  for (auto& [key, target] : targets.depth())
    if (target->drawStamp > target->syncStamp) pending.push_back({target->drawStamp, nullptr, target.get()});
  if (pending.empty()) return;
  VulkanProfileScope profile(VulkanProfileCounter::Rb);
  std::sort(pending.begin(), pending.end(), [](const Readback& a, const Readback& b) { return a.stamp < b.stamp; });
  size_t next = 0;
  while (next < pending.size()) {
    // Record as many copies as the readback buffer holds, then wait and store.
    size_t end = next;
    u64 used = 0;
    for (; end < pending.size(); ++end) {
      Readback& r = pending[end];
      const u64 bytes = readbackBytes(r);
      if (used + bytes > targets.readbackBuffer().size && end > next) break;
      if (!recordReadback(r, used)) return;  // nothing can be read; the draws stay unsynced
      r.offset = used;
      used += bytes;
    }
    VkMemoryBarrier toHost{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(ring.frame().commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                         &toHost, 0, nullptr, 0, nullptr);
    ring.submitCommandBuffer(true);
    if (gpu.deviceLost()) return;
    std::lock_guard<std::mutex> model(cpu.mutex);
    if (!cpu.memory) return;
    cpu.window.tag = 0xFFFFFFFFu;  // the model's cached pixel window is stale now
    for (; next < end; ++next) {
      Readback& r = pending[next];
      const u8* bytes = targets.readbackBuffer().mapped + r.offset;
      if (r.colour) {
        // Units the target does not own, and bytes written over them from
        // the local-memory side since its draws, keep local memory's value.
        const std::vector<PreservedUnit> kept = preservedUnits(*r.colour);
        storeColour(cpu, *r.colour, reinterpret_cast<const u32*>(bytes));
        restoreUnits(kept);
        r.colour->syncStamp = r.colour->drawStamp;
        r.colour->units.clear();
      } else {
        storeDepth(cpu, *r.depth, reinterpret_cast<const float*>(bytes), scaleX(), scaleY());
        r.depth->syncStamp = r.depth->drawStamp;
      }
    }
  }
  reloadOverlapped(pending);
  ring.submitCommandBuffer(true);
}

void GSVulkanBackend::Impl::reloadOverlapped(const std::vector<Readback>& stored) {
  const auto mark = [&](auto& map) {
    for (auto& [key, other] : map) {
      const PageSpan span = targetSpan(*other);
      for (const Readback& r : stored) {
        const void* self = r.colour ? static_cast<const void*>(r.colour) : static_cast<const void*>(r.depth);
        const PageSpan written = r.colour ? targetSpan(*r.colour) : targetSpan(*r.depth);
        if (self != other.get() && pageSpansOverlap(written, span)) {
          other->needsReload = true;
          break;
        }
      }
    }
  };
  mark(targets.colour());
  mark(targets.depth());
}

void GSVulkanBackend::Impl::prepareLocalRead() { syncToLocalMemory(); }

void GSVulkanBackend::Impl::discardOverwrittenTargets(const GSTransferRegisters& t) {
  if (!gpuActive() || t.dsax != 0 || t.dsay != 0 || (t.dbp & 31) != 0 || t.rrh == 0) return;
  u32 pageWidth = 64, pageHeight = 32;
  pageDimensions(t.dpsm, pageWidth, pageHeight);
  const u32 width = std::max<u32>(t.dbw, 1) * 64;
  if (t.rrw != width || width % pageWidth != 0 || t.rrh % pageHeight != 0) return;
  const u32 first = t.dbp / 32, count = width / pageWidth * (t.rrh / pageHeight);
  if (u64(first) + count > GS_PAGES) return;
  flushBatches();
  const auto discard = [&](auto& target) {
    const PageSpan span = targetSpan(target);
    if (target.drawStamp <= target.syncStamp || span.firstPage < first || span.firstPage + span.pageCount > first + count)
      return;
    target.syncStamp = target.drawStamp;
    target.needsReload = true;
    if constexpr (std::is_same_v<std::decay_t<decltype(target)>, RenderTarget>) target.units.clear();
  };
  for (auto& [key, target] : targets.colour()) discard(*target);
  for (auto& [key, target] : targets.depth()) discard(*target);
}

namespace {

// Some target of either map holds draws local memory lacks where `touches` says.
template <typename Touches>
bool unsyncedWhere(const GSVulkanBackend::Impl& v, Touches touches) {
  const auto any = [&](const auto& map) {
    return std::any_of(map.begin(), map.end(), [&](const auto& entry) {
      return entry.second->drawStamp > entry.second->syncStamp && touches(*entry.second);
    });
  };
  return any(v.targets.colour()) || any(v.targets.depth());
}

}  // namespace

bool GSVulkanBackend::Impl::drawnElsewhere(const void* self, const PageSpan& span) const {
  return unsyncedWhere(*this, [&](const auto& other) {
    return static_cast<const void*>(&other) != self &&
           testDirtyPages(other.drawnPages, span.firstPage, span.firstPage + span.pageCount);
  });
}

void GSVulkanBackend::Impl::landDrawsUnder(const RenderTarget& target, const DepthTarget* depth) {
  if (!gpuActive()) return;
  const bool colourLoads = target.needsReload || target.staleEnd > target.staleFirst || !target.staleRects.empty();
  if ((colourLoads && drawnElsewhere(&target, targetSpan(target))) ||
      (depth && depth->needsReload && drawnElsewhere(depth, targetSpan(*depth))))
    syncToLocalMemory();
}

void GSVulkanBackend::Impl::syncRect(const LocalAccess& a) {
  if (!gpuActive()) return;
  const PageSpan span = computePageSpan(a.bp, a.bw, a.width, a.height, a.psm, a.x, a.y);
  const auto touches = [&](const auto& t) {
    if (!testDirtyPages(t.drawnPages, span.firstPage, span.firstPage + span.pageCount)) return false;
    if constexpr (std::is_same_v<std::decay_t<decltype(t)>, RenderTarget>) return touchesOwnedUnits(t, a);
    return true;
  };
  if (unsyncedWhere(*this, touches)) syncToLocalMemory();
}

void GSVulkanBackend::Impl::syncSpan(const PageSpan& span) {
  if (!gpuActive()) return;
  const u32 end = span.firstPage + span.pageCount;
  if (unsyncedWhere(*this, [&](const auto& t) { return testDirtyPages(t.drawnPages, span.firstPage, end); }))
    syncToLocalMemory();
}

namespace {

// The target's rows the span's pages hold, in whole page rows; false when
// the span does not start inside the target's pages.
bool staleRows(const RenderTarget& t, const PageSpan& span, u32& first, u32& end) {
  u32 pageWidth = 64, pageHeight = 32;
  pageDimensions(t.psm, pageWidth, pageHeight);
  const u32 width = t.bufferWidth * 64, pages = targetSpan(t).pageCount;
  if (width % pageWidth != 0 || span.pageCount == 0 || span.pageCount >= GS_PAGES || t.loaded.empty()) return false;
  const u32 pagesPerRow = width / pageWidth;
  const u32 start = (span.firstPage + GS_PAGES - t.page) % GS_PAGES;
  if (start >= pages) return false;
  const u32 last = std::min(start + span.pageCount, pages) - 1;
  first = start / pagesPerRow * pageHeight;
  end = std::min((last / pagesPerRow + 1) * pageHeight, t.height);
  return first < end;
}

// Whether a write of the span, with the target's draws not yet in local
// memory, could lose or reorder one of them: a draw in the rows the write
// makes the target reload (or in the write's pages when the whole target
// loads before its pending draws anyway).
bool writeMeetsDraws(const RenderTarget& t, const PageSpan& span) {
  if (t.needsReload) return testDirtyPages(t.drawnPages, span.firstPage, span.firstPage + span.pageCount);
  u32 first = 0, end = 0;
  if (!staleRows(t, span, first, end)) return true;  // the whole target would reload
  if (t.staleEnd > t.staleFirst) first = std::min(first, t.staleFirst), end = std::max(end, t.staleEnd);
  u32 pageWidth = 64, pageHeight = 32;
  pageDimensions(t.psm, pageWidth, pageHeight);
  const u32 pagesPerRow = t.bufferWidth * 64 / pageWidth, firstRow = first / pageHeight;
  const u32 firstPage = (t.page + firstRow * pagesPerRow) % GS_PAGES;
  const u32 count = ((end + pageHeight - 1) / pageHeight - firstRow) * pagesPerRow;
  return testDirtyPages(t.drawnPages, firstPage, firstPage + count);
}

// A depth target reloads whole.
bool writeMeetsDraws(const DepthTarget&, const PageSpan&) { return true; }

}  // namespace

void GSVulkanBackend::Impl::markStale(RenderTarget& target, const PageSpan& span) {
  if (target.needsReload) return;
  u32 first = 0, end = 0;
  if (!staleRows(target, span, first, end)) {
    target.needsReload = true;
    return;
  }
  const bool empty = target.staleEnd <= target.staleFirst;
  target.staleFirst = empty ? first : std::min(target.staleFirst, first);
  target.staleEnd = empty ? end : std::max(target.staleEnd, end);
}

void GSVulkanBackend::Impl::landBeforeWrite(const PageSpan& span, const std::vector<LocalAccess>* w) {
  targets.countLocalWrite();
  // A pending draw that samples a target there reads it as it is now; with
  // a write that skips the readback, pending draws over the span reach
  // their images before its pixels reload there.
  const bool drawnThere = w && std::any_of(batches.begin(), batches.end(), [&](const DrawBatch& b) {
    return pageSpansOverlap(targetSpan(*b.target), span) || (b.depth && pageSpansOverlap(targetSpan(*b.depth), span));
  });
  if (drawnThere || batchesSampleTargetsIn(span)) flushBatches();
  const auto meets = [&](const auto& t) {
    if (!pageSpansOverlap(targetSpan(t), span)) return false;
    if constexpr (std::is_same_v<std::decay_t<decltype(t)>, RenderTarget>)
      if (w && skipsReadback(t, *w)) return false;
    return writeMeetsDraws(t, span);
  };
  if (unsyncedWhere(*this, meets)) syncToLocalMemory();
}

void GSVulkanBackend::Impl::prepareLocalWrite(const PageSpan& span) {
  if (!gpuActive()) return;
  landBeforeWrite(span, nullptr);
  for (auto& [key, target] : targets.colour())
    if (pageSpansOverlap(targetSpan(*target), span)) markStale(*target, span);
  for (auto& [key, target] : targets.depth())
    if (pageSpansOverlap(targetSpan(*target), span)) target->needsReload = true;
}

void GSVulkanBackend::Impl::prepareLocalWrite(const LocalAccess& w) {
  const std::vector<LocalAccess> writes{w};
  if (gpuActive()) landBeforeWrite(computePageSpan(w.bp, w.bw, w.width, w.height, w.psm, w.x, w.y), &writes);
}

void GSVulkanBackend::Impl::prepareTransferWrite(u32 bytes) {
  if (!gpuActive()) return;
  const GSTransferRegisters& t = cpu.transfer;
  const u32 done = cpu.status.donePixels, left = cpu.status.totalPixels - std::min(done, cpu.status.totalPixels);
  const std::vector<LocalAccess> writes = transferPieces(t, done, done + std::min(left, pixelsInBytes(t.dpsm, bytes)));
  landBeforeWrite(computePageSpan(t.dbp, t.dbw, t.rrw, t.rrh, t.dpsm, t.dsax, t.dsay), &writes);
}

void GSVulkanBackend::Impl::dropGpuTargets() {
  display.displayRead().valid = false;
  batches.clear();
  vertices.clear();
  ++batchEpoch;
  textures.dropTextures();
  if (!gpu.device()) return;
  gpu.waitIdle();
  targets.destroyAll();
}
