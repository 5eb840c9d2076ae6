// Ownership of local memory by 64-byte unit: which units a target's GPU
// image holds newer than local memory, the bytes the local-memory side
// wrote over them since, and the writes that need no readback: those in a
// target's own layout (the target reloads just their pixels before its
// next draw, and a readback keeps their bytes), and those in any other
// layout that write whole every unit the target owns (it reloads the
// units' cells).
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

// Recent rectangles a new one is joined to: enough for a write whose rows
// cross a few pages of another layout.
constexpr size_t kJoinWindow = 8;

// Joins b into a when together they are one rectangle.
bool join(PixelRect& a, const PixelRect& b) {
  if (b.x0 >= a.x0 && b.x1 <= a.x1 && b.y0 >= a.y0 && b.y1 <= a.y1) return true;
  if (b.x0 == a.x0 && b.x1 == a.x1 && (b.y0 == a.y1 || b.y1 == a.y0)) {
    a.y0 = std::min(a.y0, b.y0), a.y1 = std::max(a.y1, b.y1);
    return true;
  }
  if (b.y0 == a.y0 && b.y1 == a.y1 && (b.x0 == a.x1 || b.x1 == a.x0)) {
    a.x0 = std::min(a.x0, b.x0), a.x1 = std::max(a.x1, b.x1);
    return true;
  }
  return false;
}

// Adds r to the list, joined to a recent rectangle when they make one (and
// that one to another, as a row of a rectangle completes it).
void addStaleRect(std::vector<PixelRect>& rects, const PixelRect& r) {
  const size_t first = rects.size() > kJoinWindow ? rects.size() - kJoinWindow : 0;
  for (size_t i = rects.size(); i-- > first;) {
    if (!join(rects[i], r)) continue;
    for (size_t k = rects.size(); k-- > first;)
      if (k != i && join(rects[k], rects[i])) {
        rects.erase(rects.begin() + ptrdiff_t(i));
        break;
      }
    return;
  }
  rects.push_back(r);
}

// The cell of the target's image a unit of local memory is; false outside it.
bool targetCell(const RenderTarget& t, u32 unit, u32& cellX, u32& cellY) {
  u32 pageWidth = 0, pageHeight = 0, cellWidth = 0, cellHeight = 0, cx = 0, cy = 0;
  const u32 across = pagesAcross(t, pageWidth, pageHeight);
  unitCellSize(t.psm, cellWidth, cellHeight);
  const u32 page = (unit / GS_UNITS_PER_PAGE + GS_PAGES - t.page) % GS_PAGES;
  if (across == 0 || cellWidth == 0 || page >= pagesForBuffer(t.bufferWidth, t.height, t.psm)) return false;
  cellOfUnit(t.psm, unit, cx, cy);
  cellX = page % across * (pageWidth / cellWidth) + cx;
  cellY = page / across * (pageHeight / cellHeight) + cy;
  return cellY * cellHeight < t.height;
}

}  // namespace

bool GSVulkanBackend::Impl::writeInTargetLayout(const RenderTarget& t, const LocalAccess& w, PixelRect& out) const {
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

bool GSVulkanBackend::Impl::writeCellsInTarget(const RenderTarget& t, const LocalAccess& w,
                                               std::vector<PixelRect>* cells) const {
  u32 cellWidth = 0, cellHeight = 0;
  unitCellSize(t.psm, cellWidth, cellHeight);
  if (t.needsReload || t.loaded.size() != size_t(t.width) * t.height || cellWidth == 0) return false;
  const u64 whole = wholeCellBytes(t.psm);
  bool reloadable = true;
  const bool known = forEachUnit(w.psm, w.bp, w.bw, w.x, w.y, w.width, w.height, [&](u32 unit, u64 bytes) {
    u32 cx = 0, cy = 0;
    if (!reloadable || !targetCell(t, unit, cx, cy)) return;
    // Bytes of an owned cell the write leaves are the GPU's alone.
    if ((bytes & whole) != whole && t.units.owns(cx, cy)) reloadable = false;
    if (cells) addStaleRect(*cells, {cx * cellWidth, cy * cellHeight, (cx + 1) * cellWidth, (cy + 1) * cellHeight});
  });
  return known && reloadable;
}

bool GSVulkanBackend::Impl::skipsReadback(const RenderTarget& t, const std::vector<LocalAccess>& writes) const {
  if (t.staleRects.size() >= kStaleRectLimit) return false;
  return std::all_of(writes.begin(), writes.end(), [&](const LocalAccess& w) {
    PixelRect r;
    return writeInTargetLayout(t, w, r) || writeCellsInTarget(t, w, nullptr);
  });
}

void GSVulkanBackend::Impl::releaseWrittenUnits(const LocalAccess& w) {
  std::vector<RenderTarget*> owners;
  const PageSpan span = computePageSpan(w.bp, w.bw, w.width, w.height, w.psm, w.x, w.y);
  for (auto& [key, t] : targets.colour())
    if (t->drawStamp > t->syncStamp && !t->units.empty() && pageSpansOverlap(targetSpan(*t), span))
      owners.push_back(t.get());
  if (owners.empty()) return;
  const bool known = forEachUnit(w.psm, w.bp, w.bw, w.x, w.y, w.width, w.height, [&](u32 unit, u64 bytes) {
    u32 cx = 0, cy = 0;
    for (RenderTarget* t : owners)
      if (targetCell(*t, unit, cx, cy)) t->units.release(cx, cy, bytes);
  });
  if (!known)  // bytes that cannot be told: the GPU keeps none of these pages
    for (RenderTarget* t : owners) t->units.clear();
}

bool GSVulkanBackend::Impl::touchesOwnedUnits(const RenderTarget& t, const LocalAccess& a) const {
  if (t.units.empty()) return false;
  bool owned = false;
  const bool known = forEachUnit(a.psm, a.bp, a.bw, a.x, a.y, a.width, a.height, [&](u32 unit, u64) {
    u32 cx = 0, cy = 0;
    owned = owned || (targetCell(t, unit, cx, cy) && t.units.owns(cx, cy));
  });
  return owned || !known;
}

void GSVulkanBackend::Impl::markStaleRect(RenderTarget& t, const PixelRect& r) {
  if (t.needsReload) return;
  addStaleRect(t.staleRects, r);
  if (t.staleRects.size() > kStaleRectLimit && t.drawStamp <= t.syncStamp) {
    t.staleRects.clear();
    t.needsReload = true;
  }
}

void GSVulkanBackend::Impl::noteLocalWrite(const LocalAccess& w) {
  if (!gpuActive() || w.width == 0 || w.height == 0) return;
  const PageSpan span = computePageSpan(w.bp, w.bw, w.width, w.height, w.psm, w.x, w.y);
  // What each target reloads is told before the owners lose the written units.
  std::vector<std::pair<RenderTarget*, std::vector<PixelRect>>> reloads;
  for (auto& [key, t] : targets.colour()) {
    if (!pageSpansOverlap(targetSpan(*t), span)) continue;
    std::vector<PixelRect> rects(1);
    if (writeInTargetLayout(*t, w, rects[0]) || (rects.clear(), writeCellsInTarget(*t, w, &rects)))
      reloads.emplace_back(t.get(), std::move(rects));
    else
      markStale(*t, span);
  }
  releaseWrittenUnits(w);
  for (auto& [t, rects] : reloads)
    for (const PixelRect& r : rects) markStaleRect(*t, r);
  for (auto& [key, t] : targets.depth())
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
  if (!ring.beginRecording()) return failed();
  resolveColour(t);  // the image takes the rectangles over every draw so far
  for (const auto& [r, pixels] : uploads) {
    VkBuffer source = VK_NULL_HANDLE;
    u64 offset = 0;
    if (!ring.stageUpload(pixels.data(), pixels.size() * 4, source, offset)) return failed();
    ring.transitionImageLayout(t.colour, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    VkBufferImageCopy copy{};
    copy.bufferOffset = offset;
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageOffset = {s32(r.x0 * sx), s32(r.y0 * sy), 0};
    copy.imageExtent = {(r.x1 - r.x0) * sx, (r.y1 - r.y0) * sy, 1};
    vkCmdCopyBufferToImage(ring.frame().commandBuffer, source, t.colour.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                           &copy);
    targets.countTargetUpload();
  }
  ring.transitionImageLayout(
      t.colour, t.msaa.image ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
      VK_IMAGE_ASPECT_COLOR_BIT);
  t.msaaNeedsInit = t.msaa.image != VK_NULL_HANDLE;
  return true;
}

std::vector<LocalAccess> transferPieces(const GSTransferRegisters& t, u32 first, u32 end) {
  std::vector<LocalAccess> pieces;
  const u32 rrw = t.rrw;
  if (end <= first || rrw == 0) return pieces;
  // Up to three rectangles: the rest of a started row, whole rows, a started row.
  const auto add = [&](u32 from, u32 count) {
    LocalAccess& w = pieces.emplace_back(LocalAccess{t.dbp, std::max<u32>(t.dbw, 1), t.dpsm, 0, 0, count, 1});
    w.x = t.dsax + from % rrw, w.y = t.dsay + from / rrw;
    if (from % rrw == 0 && count % rrw == 0) w.width = rrw, w.height = count / rrw;
  };
  u32 at = first;
  if (at % rrw != 0) {
    const u32 count = std::min(rrw - at % rrw, end - at);
    add(at, count);
    at += count;
  }
  if (const u32 rows = (end - at) / rrw; rows != 0) {
    add(at, rows * rrw);
    at += rows * rrw;
  }
  if (at < end) add(at, end - at);
  return pieces;
}

void GSVulkanBackend::Impl::noteTransferWritten(u32 donePixels) {
  for (const LocalAccess& w : transferPieces(cpu.transfer, donePixels, cpu.status.donePixels)) noteLocalWrite(w);
}
