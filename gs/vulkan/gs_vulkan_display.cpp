// The displayed picture read from the GPU targets that hold it. A circuit
// is read from its target only where the GPU image is exactly what local
// memory would hold after a write-back (the same filtered pixels a sync
// stores), so the picture equals the software read after a sync; anything
// else — a missing, stale or aliased target, a substituted frame — goes to
// the software read of local memory. Results are memoised by DisplayReadKey.
#include "gs/vulkan/gs_vulkan_impl.h"
#include "gs/vulkan/gs_vulkan_profile.h"

#include <algorithm>
#include <cstring>

DisplayReadPath chooseDisplayRead(const GSDisplayCircuit& c1, const GSDisplayCircuit& c2, u64 pmode) {
  if (!c1.active && !c2.active) return DisplayReadPath::None;
  if (!c2.active) return DisplayReadPath::First;
  if (!c1.active) return DisplayReadPath::Second;
  const bool mmod = (pmode >> 5) & 1, slbg = (pmode >> 7) & 1;
  const u32 alp = u32(pmode >> 8) & 0xFF;
  const u32 dbyApart = c1.dby > c2.dby ? c1.dby - c2.dby : c2.dby - c1.dby;
  const bool samePicture = !slbg && c1.fbp == c2.fbp && c1.width == c2.width && c1.height == c2.height &&
                           c1.dbx == c2.dbx && dbyApart <= 1;
  if ((mmod && alp == 255) || samePicture) return DisplayReadPath::First;
  if (mmod && alp == 0 && !slbg) return DisplayReadPath::Second;
  return DisplayReadPath::Merge;
}

namespace {

using Impl = GSVulkanBackend::Impl;
using Canvas = std::vector<u8>;

}  // namespace

DisplayReadKey GSVulkanBackend::Impl::displayKey(const GSDisplayState& s) const {
  const Impl& v = *this;
  DisplayReadKey k;
  k.writeSequence = v.targets.writeSequence();
  k.localWrites = v.targets.localWrites();
  k.scaleX = v.scaleX();
  k.scaleY = v.scaleY();
  k.samples = v.msaaSamples;
  k.pmode = s.pmode;
  k.dispfb1 = s.dispfb1;
  k.display1 = s.display1;
  k.dispfb2 = s.dispfb2;
  k.display2 = s.display2;
  k.bgcolor = s.bgcolor;
  const GSFrameRecord* frames[2] = {&s.frame1, &s.frame2};
  u32* out[2] = {k.frame1, k.frame2};
  for (u32 i = 0; i < 2; ++i) {
    out[i][0] = frames[i]->fbp;
    out[i][1] = frames[i]->fbw;
    out[i][2] = frames[i]->psm;
  }
  const GSPreferredSource& p = s.preferred;
  k.preferred[0] = p.tbp0;
  k.preferred[1] = p.tbw;
  k.preferred[2] = p.psm;
  k.preferred[3] = p.frameBase;
  k.preferred[4] = p.active;
  return k;
}

namespace {

template <typename Target>
PageSpan pagesOf(const Target& t) {
  return {t.page, t.rows ? pagesForBuffer(t.bufferWidth, t.rows, t.psm) : 0};
}

}  // namespace

RenderTarget* GSVulkanBackend::Impl::displayTarget(const GSDisplayCircuit& c, bool alpha) {
  Impl& v = *this;
  const u32 fbw = c.fbw ? c.fbw : 10;  // the software read's width for FBW 0
  RenderTarget* found = nullptr;
  for (auto& [key, target] : v.targets.colour()) {
    RenderTarget& t = *target;
    if (t.page != c.fbp || t.bufferWidth != fbw) continue;
    const bool fits = t.psm == c.psm || (frame32(c.psm) && frame32(t.psm) && !(alpha && t.psm == PSMCT24 && c.psm == PSMCT32));
    if (fits && (!found || t.drawStamp > found->drawStamp)) found = &t;
  }
  if (!found) return nullptr;
  const RenderTarget& t = *found;
  if (t.drawStamp == 0 || t.needsReload || t.staleEnd > t.staleFirst || !t.staleRects.empty() || t.loaded.empty()) return nullptr;
  if (c.dbx + c.width > t.width || c.dby + c.height > std::min(t.rows, t.height)) return nullptr;
  // Draws of another buffer over these pages not yet in local memory: which
  // one local memory would end with is not known here.
  const PageSpan span = pagesOf(t);
  for (auto& [key, other] : v.targets.colour())
    if (other.get() != found && other->drawStamp > other->syncStamp && pageSpansOverlap(pagesOf(*other), span))
      return nullptr;
  for (auto& [key, other] : v.targets.depth())
    if (other->drawStamp > other->syncStamp && pageSpansOverlap(pagesOf(*other), span)) return nullptr;
  return found;
}

namespace {

// The target's pixels under the circuit, at GS resolution, as a write-back
// would store them.
bool readTargetRect(Impl& v, RenderTarget& t, const GSDisplayCircuit& c, std::vector<u32>& pixels) {
  if (u64(c.width) * c.height * 4 > v.targets.readbackBuffer().size || !v.ring.beginRecording()) return false;
  VulkanProfileScope profile(VulkanProfileCounter::Rb);
  v.resolveColour(t);
  GpuImage* source = &t.colour;
  if (v.scaleX() != 1 || v.scaleY() != 1) {
    if (!v.filterToScratch(t)) return false;
    source = &v.targets.readbackScratch();
  }
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageOffset = {s32(c.dbx), s32(c.dby), 0};
  copy.imageExtent = {c.width, c.height, 1};
  v.ring.transitionImageLayout(*source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  const VkCommandBuffer commands = v.ring.frame().commandBuffer;
  vkCmdCopyImageToBuffer(commands, source->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, v.targets.readbackBuffer().buffer,
                         1, &copy);
  VkMemoryBarrier toHost{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost, 0, nullptr,
                       0, nullptr);
  if (!v.ring.submitCommandBuffer(true) || v.gpu.deviceLost()) return false;
  const u32* mapped = reinterpret_cast<const u32*>(v.targets.readbackBuffer().mapped);
  pixels.assign(mapped, mapped + size_t(c.width) * c.height);
  return true;
}

// The circuit as the software read shows it: 32-bit words as stored, CT24
// and unkept alpha as 255, CT16 channels widened with their top bits.
bool readCircuit(Impl& v, const GSDisplayCircuit& c, bool alpha, Canvas& canvas) {
  RenderTarget* target = v.displayTarget(c, alpha);
  std::vector<u32> pixels;
  if (!target || !readTargetRect(v, *target, c, pixels)) return false;
  canvas.assign(size_t(GS_CANVAS_STRIDE) * GS_CANVAS_HEIGHT, 0);
  const bool wide = frame32(c.psm), keep = alpha && c.psm == PSMCT32;
  bool black = true;
  for (u32 y = 0; y < c.height; ++y) {
    u8* out = canvas.data() + size_t(y) * GS_CANVAS_STRIDE;
    for (u32 x = 0; x < c.width; ++x, out += 4) {
      const u32 p = pixels[size_t(y) * c.width + x];
      if (wide) {
        out[0] = u8(p), out[1] = u8(p >> 8), out[2] = u8(p >> 16);
        out[3] = keep ? u8(p >> 24) : 255;
      } else {
        const u32 h = narrow16(p), r = h & 0x1F, g = (h >> 5) & 0x1F, b = (h >> 10) & 0x1F;
        out[0] = u8(r << 3 | r >> 2), out[1] = u8(g << 3 | g >> 2), out[2] = u8(b << 3 | b >> 2);
        out[3] = alpha ? ((h & 0x8000) ? 0x80 : 0) : 255;
      }
      black = black && !(out[0] | out[1] | out[2]);
    }
  }
  // The software read replaces a black frame at base 0 by a context's frame.
  return !(black && c.fbp == 0);
}

GSDisplayImage fromCanvas(Canvas&& canvas, u32 width, u32 height, u32 base) {
  GSDisplayImage image;
  image.pixels = std::move(canvas);
  image.width = width;
  image.height = height;
  image.displayedBase = image.sourceBase = base;
  return image;
}

// The GPU read of the chosen path; an empty image when it cannot serve.
GSDisplayImage readFromTargets(Impl& v, const GSDisplayState& s, DisplayReadPath path) {
  const GSDisplayCircuit c1 = displayCircuit1(s), c2 = displayCircuit2(s);
  Canvas first, second;
  if (path == DisplayReadPath::First || path == DisplayReadPath::Second) {
    const GSDisplayCircuit& c = path == DisplayReadPath::First ? c1 : c2;
    // A preferred source is read by the software path (Second never uses it
    // with both circuits in use).
    const bool replaced = s.preferred.active && s.preferred.frameBase == c.fbp && !(c1.active && c2.active &&
                                                                                   path == DisplayReadPath::Second);
    if (replaced || !readCircuit(v, c, false, first)) return {};
    return fromCanvas(std::move(first), c.width, c.height, c.fbp);
  }
  const bool slbg = (s.pmode >> 7) & 1;
  if (!readCircuit(v, c1, true, first) || (!slbg && !readCircuit(v, c2, true, second))) return {};
  u32 width = 0, height = 0;
  Canvas merged = mergeDisplayCanvases(first, c1, second, c2, s.pmode, s.bgcolor, width, height);
  return fromCanvas(std::move(merged), width, height, c1.fbp);
}

// The software read of the chosen path from local memory after a sync.
GSDisplayImage readFromLocalMemory(Impl& v, const GSDisplayState& s, DisplayReadPath path) {
  v.syncToLocalMemory();
  GSDisplayState shown = s;
  if (path == DisplayReadPath::First || path == DisplayReadPath::Second) {
    if ((s.pmode & 3) == 3 && path == DisplayReadPath::Second) shown.preferred.active = 0;
    shown.pmode = (s.pmode & ~u64(3)) | (path == DisplayReadPath::First ? 1 : 2);
  }
  return v.cpu.readDisplayImage(shown);
}

}  // namespace

GSDisplayImage GSVulkanBackend::Impl::readDisplay(const GSDisplayState& state) {
  if (!gpuActive()) return cpu.readDisplayImage(state);
  flushBatches();
  const DisplayReadKey key = displayKey(state);
  if (display.displayRead().valid && display.displayRead().key == key) return display.displayRead().image;
  const DisplayReadPath path = chooseDisplayRead(displayCircuit1(state), displayCircuit2(state), state.pmode);
  GSDisplayImage image;
  if (path != DisplayReadPath::None) image = readFromTargets(*this, state, path);
  if (image.pixels.empty()) image = readFromLocalMemory(*this, state, path);
  display.displayRead().key = key;  // a write-back above changes neither counter
  display.displayRead().image = image;
  display.displayRead().valid = true;
  return image;
}
