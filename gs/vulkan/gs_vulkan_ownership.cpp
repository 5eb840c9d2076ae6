// Ownership of local memory by 64-byte unit: which units a target's GPU
// image holds newer than local memory, the bytes the local-memory side
// wrote over them since, and the writes that need no readback because they
// land in a target's own layout (the target reloads just their pixels
// before its next draw, and a readback keeps their bytes).
#include "gs/vulkan/gs_vulkan_impl.h"

#include "gs/gs_local_memory.h"

#include <algorithm>
#include <cstring>

namespace {

// More rectangles than this and a target reloads whole (once its draws landed).
constexpr size_t kStaleRectLimit = 32;

// Pages across a target's rows; 0 when its width is not whole pages.
u32 pagesAcross(const RenderTarget& t, u32& pageWidth, u32& pageHeight) {
  pageDimensions(t.psm, pageWidth, pageHeight);
  return t.bufferWidth * 64 % pageWidth ? 0 : t.bufferWidth * 64 / pageWidth;
}

// Adds r to the list, joined to the last rectangle when they make one.
void addStaleRect(std::vector<PixelRect>& rects, const PixelRect& r) {
  if (!rects.empty()) {
    PixelRect& last = rects.back();
    if (r.x0 >= last.x0 && r.x1 <= last.x1 && r.y0 >= last.y0 && r.y1 <= last.y1) return;
    const bool below = r.x0 == last.x0 && r.x1 == last.x1 && r.y0 == last.y1;
    const bool beside = r.y0 == last.y0 && r.y1 == last.y1 && r.x0 == last.x1;
    if (below || beside) {
      (below ? last.y1 : last.x1) = below ? r.y1 : r.x1;
      if (rects.size() >= 2) {
        PixelRect& before = rects[rects.size() - 2];
        if (before.x0 == last.x0 && before.x1 == last.x1 && before.y1 == last.y0) {
          before.y1 = last.y1;
          rects.pop_back();
        }
      }
      return;
    }
  }
  rects.push_back(r);
}

}  // namespace

bool GSVulkanBackend::Impl::writeInTargetLayout(const RenderTarget& t, const LocalWrite& w, PixelRect& out) const {
  u32 pageWidth = 0, pageHeight = 0;
  const u32 across = pagesAcross(t, pageWidth, pageHeight);
  if ((w.psm & 63) != t.psm || std::max(w.bw, 1u) != t.bufferWidth || w.bp % 32 != 0 || across == 0 ||
      t.needsReload || t.loaded.size() != size_t(t.width) * t.height || w.width == 0 || w.height == 0)
    return false;
  const u32 offset = (w.bp / 32 + GS_PAGES - t.page) % GS_PAGES;
  if (offset % across != 0) return false;
  const u64 top = u64(offset / across) * pageHeight + w.y;
  if (u64(w.x) + w.width > t.width || top + w.height > t.height) return false;
  out = {w.x, u32(top), w.x + w.width, u32(top + w.height)};
  return true;
}

bool GSVulkanBackend::Impl::skipsReadback(const RenderTarget& t, const LocalWrite& w) const {
  PixelRect r;
  return t.staleRects.size() < kStaleRectLimit && writeInTargetLayout(t, w, r);
}

void GSVulkanBackend::Impl::releaseWrittenUnits(const LocalWrite& w) {
  std::vector<RenderTarget*> owners;
  const PageSpan span = computePageSpan(w.bp, w.bw, w.width, w.height, w.psm, w.x, w.y);
  for (auto& [key, t] : targets)
    if (t->drawStamp > t->syncStamp && !t->units.empty() && pageSpansOverlap(targetSpan(*t), span))
      owners.push_back(t.get());
  if (owners.empty()) return;
  const bool known = forEachUnit(w.psm, w.bp, w.bw, w.x, w.y, w.width, w.height, [&](u32 unit, u64 bytes) {
    for (RenderTarget* t : owners) {
      u32 pageWidth = 0, pageHeight = 0, cellWidth = 0, cellHeight = 0, cx = 0, cy = 0;
      const u32 across = pagesAcross(*t, pageWidth, pageHeight);
      const u32 page = (unit / GS_UNITS_PER_PAGE + GS_PAGES - t->page) % GS_PAGES;
      if (across == 0 || page >= targetSpan(*t).pageCount) continue;
      unitCellSize(t->psm, cellWidth, cellHeight);
      cellOfUnit(t->psm, unit, cx, cy);
      t->units.release(page % across * (pageWidth / cellWidth) + cx, page / across * (pageHeight / cellHeight) + cy,
                       bytes);
    }
  });
  if (!known)  // bytes that cannot be told: the GPU keeps none of these pages
    for (RenderTarget* t : owners) t->units.clear();
}

void GSVulkanBackend::Impl::markStaleRect(RenderTarget& t, const PixelRect& r) {
  if (t.needsReload) return;
  addStaleRect(t.staleRects, r);
  if (t.staleRects.size() > kStaleRectLimit && t.drawStamp <= t.syncStamp) {
    t.staleRects.clear();
    t.needsReload = true;
  }
}

void GSVulkanBackend::Impl::noteLocalWrite(const LocalWrite& w) {
  if (!gpuActive() || w.width == 0 || w.height == 0) return;
  releaseWrittenUnits(w);
  const PageSpan span = computePageSpan(w.bp, w.bw, w.width, w.height, w.psm, w.x, w.y);
  for (auto& [key, t] : targets) {
    if (!pageSpansOverlap(targetSpan(*t), span)) continue;
    PixelRect r;
    if (!writeInTargetLayout(*t, w, r)) {
      markStale(*t, span);
      continue;
    }
    markStaleRect(*t, r);
  }
  for (auto& [key, t] : depthTargets)
    if (pageSpansOverlap(targetSpan(*t), span)) t->needsReload = true;
}

std::vector<PreservedUnit> GSVulkanBackend::Impl::preservedUnits(const RenderTarget& t) const {
  std::vector<PreservedUnit> kept;
  u32 pageWidth = 0, pageHeight = 0, cellWidth = 0, cellHeight = 0;
  const u32 across = pagesAcross(t, pageWidth, pageHeight);
  unitCellSize(t.psm, cellWidth, cellHeight);
  if (across == 0 || cellWidth == 0 || !cpu.memory) return kept;
  const u32 cellsAcross = pageWidth / cellWidth, cellsDown = pageHeight / cellHeight;
  const u32 pages = targetSpan(t).pageCount;
  for (u32 k = 0; k < pages; ++k) {
    const u32 page = (t.page + k) % GS_PAGES;
    if (!testDirtyPages(t.drawnPages, page, page + 1)) continue;  // the GPU image equals `loaded` there
    for (u32 cell = 0; cell < GS_UNITS_PER_PAGE; ++cell) {
      const u32 cx = k % across * cellsAcross + cell % cellsAcross, cy = k / across * cellsDown + cell / cellsAcross;
      const u64 bytes = t.units.owns(cx, cy) ? t.units.cpuBytes(cx, cy) : kWholeUnit;
      if (bytes == 0) continue;
      PreservedUnit& p = kept.emplace_back();
      p.unit = page * GS_UNITS_PER_PAGE + unitInPage(t.psm, cell % cellsAcross, cell / cellsAcross);
      p.bytes = bytes;
      std::memcpy(p.data, cpu.memory + size_t(p.unit) * 64, 64);
    }
  }
  return kept;
}

void GSVulkanBackend::Impl::restoreUnits(const std::vector<PreservedUnit>& kept) {
  for (const PreservedUnit& p : kept) {
    u8* unit = cpu.memory + size_t(p.unit) * 64;
    if (p.bytes == kWholeUnit) {
      std::memcpy(unit, p.data, 64);
      continue;
    }
    for (u32 i = 0; i < 64; ++i)
      if ((p.bytes >> i) & 1) unit[i] = p.data[i];
  }
}

namespace {

// A pixel as the target's `loaded` copy holds it (as GSCpuBackend::readRect reads it).
u32 loadedPixel(const GSCpuBackend& cpu, const RenderTarget& t, u32 x, u32 y) {
  if (t.psm == PSMCT32 || t.psm == PSMCT24) {
    const u32 word = gsLoad32(cpu.memory, gsPixelByteAddress(PSMCT32, t.page * 32, t.bufferWidth, x, y) / 4);
    return t.psm == PSMCT24 ? word | 0x80000000u : word;
  }
  const u32 value = cpu.readPixelUnlocked(t.psm, t.page * 32, t.bufferWidth, x, y);
  return frame16(t.psm) ? widen16(value) : value;
}

}  // namespace

bool GSVulkanBackend::Impl::reloadStaleRects(RenderTarget& t, u32 overwrite) {
  if (t.staleRects.empty()) return true;
  const u32 sx = scaleX(), sy = scaleY();
  // `loaded` takes every rectangle; the image only those the first pending
  // draw does not replace whole.
  std::vector<std::pair<PixelRect, std::vector<u32>>> uploads;
  {
    std::lock_guard<std::mutex> model(cpu.mutex);
    if (!cpu.memory) return false;
    for (const PixelRect& r : t.staleRects) {
      const u32 width = r.x1 - r.x0, height = r.y1 - r.y0;
      const bool upload = r.y1 > overwrite;
      std::vector<u32> pixels(upload ? size_t(width) * sx * height * sy : 0);
      for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; ++x) {
          const u32 value = loadedPixel(cpu, t, r.x0 + x, r.y0 + y);
          t.loaded[size_t(r.y0 + y) * t.width + r.x0 + x] = value;
          if (upload)
            for (u32 k = 0; k < sy; ++k) std::fill_n(&pixels[(size_t(y) * sy + k) * width * sx + size_t(x) * sx], sx, value);
        }
      if (upload) uploads.emplace_back(r, std::move(pixels));
    }
  }
  t.staleRects.clear();
  if (uploads.empty()) return true;
  const auto failed = [&] {
    t.needsReload = true;  // nothing certain was uploaded: the whole target reloads
    return false;
  };
  if (!beginRecording()) return failed();
  resolveColour(t);  // the image takes the rectangles over every draw so far
  for (const auto& [r, pixels] : uploads) {
    VkBuffer source = VK_NULL_HANDLE;
    u64 offset = 0;
    if (!stageUpload(pixels.data(), pixels.size() * 4, source, offset)) return failed();
    transitionImageLayout(t.colour, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    VkBufferImageCopy copy{};
    copy.bufferOffset = offset;
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageOffset = {s32(r.x0 * sx), s32(r.y0 * sy), 0};
    copy.imageExtent = {(r.x1 - r.x0) * sx, (r.y1 - r.y0) * sy, 1};
    vkCmdCopyBufferToImage(frame().commandBuffer, source, t.colour.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                           &copy);
    ++targetUploads;
  }
  transitionImageLayout(t.colour, t.msaa.image ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL
                                               : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                        VK_IMAGE_ASPECT_COLOR_BIT);
  t.msaaNeedsInit = t.msaa.image != VK_NULL_HANDLE;
  return true;
}

void GSVulkanBackend::Impl::noteTransferWritten(u32 donePixels) {
  const GSTransferRegisters& t = cpu.transfer;
  const u32 end = cpu.status.donePixels, rrw = t.rrw;
  if (end <= donePixels || rrw == 0) return;
  // Up to three rectangles: the rest of a started row, whole rows, a started row.
  LocalWrite w{t.dbp, std::max<u32>(t.dbw, 1), t.dpsm, 0, 0, 0, 0};
  const auto note = [&](u32 first, u32 count) {
    w.x = t.dsax + first % rrw, w.y = t.dsay + first / rrw, w.width = count, w.height = 1;
    if (first % rrw == 0 && count % rrw == 0) w.width = rrw, w.height = count / rrw;
    noteLocalWrite(w);
  };
  u32 at = donePixels;
  if (at % rrw != 0) {
    const u32 count = std::min(rrw - at % rrw, end - at);
    note(at, count);
    at += count;
  }
  if (const u32 rows = (end - at) / rrw; rows != 0) {
    note(at, rows * rrw);
    at += rows * rrw;
  }
  if (at < end) note(at, end - at);
}
