// The backend's implementation record, shared by the translation units of
// gs/vulkan/. It is made of parts that own their state and hold the device
// part by reference: the device and its queue, the frame ring, the
// pipelines and their cache, the render targets with page ownership, the
// textures with dumps and packs, and the display composition. The draw road
// and the write-backs between GPU and local memory, which use several parts
// at once, are the record's own. Every member below `mutex` is guarded by
// it; the functions here expect it held unless they say otherwise.
#pragma once

#include "gs/cpu/gs_cpu_backend.h"
#include "gs/vulkan/gs_vulkan_backend.h"
#include "gs/vulkan/gs_vulkan_device.h"
#include "gs/vulkan/gs_vulkan_display_composer.h"
#include "gs/vulkan/gs_vulkan_draw_types.h"
#include "gs/vulkan/gs_vulkan_frames.h"
#include "gs/vulkan/gs_vulkan_output.h"
#include "gs/vulkan/gs_vulkan_pages.h"
#include "gs/vulkan/gs_vulkan_pipeline_set.h"
#include "gs/vulkan/gs_vulkan_target_store.h"
#include "gs/vulkan/gs_vulkan_texture_store.h"

#include <volk.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

struct GSVulkanBackend::Impl {
  Impl(u32 scaleRequest, u32 msaaRequest);
  ~Impl();

  std::mutex mutex;
  GSCpuBackend cpu;
  u8* attachedMemory = nullptr;
  u32 attachedSize = 0;

  // Settings.
  u32 renderScale = 2, horizontalRenderScale = 2;
  float displayAspect = 1.3333334f;
  u32 msaaRequest = 4, msaaSamples = 1, maxMsaaSamples = 1, sampleCountFlags = 1;
  u32 anisotropyRequest = 16, maxAnisotropy = 1, anisotropy = 1;
  bool mipmapsEnabled = true;
  bool initialized = false;

  // The parts; each one after those it refers to.
  VulkanDevice gpu;
  TexturePool texturePool{gpu};
  FrameRing ring{gpu, texturePool};
  PipelineSet pipelines{gpu};
  TargetStore targets{gpu, ring};
  TextureStore textures{gpu, ring, pipelines, texturePool};
  DisplayComposer display;

  // Draw road: the batches of the next flush and their vertices.
  std::vector<HostVertex> vertices;
  std::vector<DrawBatch> batches;
  u64 batchEpoch = 1;  // advances whenever the batches are recorded or dropped
  u64 gpuDraws = 0, gpuFlushes = 0;  // counted for the benchmark

  // Display read (gs_vulkan_display.cpp).
  GSDisplayImage readDisplay(const GSDisplayState& state);
  DisplayReadKey displayKey(const GSDisplayState& state) const;
  // The target whose GPU image holds the circuit's rectangle as local memory
  // would after a write-back, or null. `alpha`: CT32 alpha is read, which a
  // CT24 target lacks.
  RenderTarget* displayTarget(const GSDisplayCircuit& circuit, bool alpha);

  // Zero-copy output (gs_vulkan_compose.cpp).
  bool zeroCopyUsable() const { return gpuActive() && gpu.glInteropAvailable() && !display.outputs().failed; }
  bool composeDisplayOutput(const GSDisplayState& state, VulkanSharedFrame& out);
  void destroyOutputSlots();

  bool gpuActive() const { return initialized && !gpu.deviceLost(); }
  // Device pixels per GS pixel, and the index of the sample count (0 one, 1 2x, 2 4x).
  u32 scaleX() const { return horizontalRenderScale; }
  u32 scaleY() const { return renderScale; }
  u32 sampleIndex() const { return msaaSamples >= 4 ? 2 : msaaSamples >= 2 ? 1 : 0; }

  // --- bring-up and teardown (gs_vulkan_bringup.cpp, gs_vulkan_device.cpp) --
  void initializeVulkan();
  void teardown();

  // --- draw road (gs_vulkan_draw.cpp, gs_vulkan_targets.cpp, gs_vulkan_pipelines.cpp)
  // On the GPU when translated, else by the embedded model in order.
  void drawPrimitive(const GSPrimitiveRecord& record);
  // Notes when `second`, a triangle, and the batch before it are the two
  // halves of the whole frame, the first draw into its target in the list:
  // the flush then loads nothing for the rows they cover.
  void noteFullOverwrite(const DrawBatch& second, const GSDrawContext& c);
  // The front end's fill of a context's frame as a GPU sprite; false when
  // the embedded model must fill.
  bool fillOnGpu(const GSDrawContext& context, u32 rgba);
  // False when the primitive must be drawn by the embedded model.
  bool batchPrimitive(const GSPrimitiveRecord& record);
  void flushBatches();
  // Copies vertices [first, first + count) into the current frame context,
  // submitting first when they would not fit; false drops the flush.
  bool uploadVertices(u32 first, u32 count, VkDeviceSize& offset);
  // Records batches [first, last), whose vertices start at baseVertex in the
  // vertex buffer at vertexOffset.
  void recordBatches(size_t first, size_t last, VkDeviceSize vertexOffset, u32 baseVertex);
  // Afterwards local memory holds every pixel drawn so far.
  void syncToLocalMemory();
  // Bytes of the target in the readback buffer: colour at GS resolution,
  // depth one device row per GS row (reduced on the host), at most 16 MiB.
  u64 readbackBytes(const Readback& r) const;
  // Records the copy of the target into the readback buffer at `offset`.
  bool recordReadback(Readback& r, u64 offset);
  // Every other target over the pages a stored target wrote now differs
  // from local memory there: it reloads before its next draw.
  void reloadOverlapped(const std::vector<Readback>& stored);
  // Filters a scaled colour image down to GS pixels in `readbackScratch`.
  bool filterToScratch(RenderTarget& target);
  // Before the embedded model reads local memory: every GPU draw lands.
  void prepareLocalRead();
  // A host-to-local transfer that rewrites whole pages from its first: the
  // unsynced draws of targets lying inside them could never be seen again,
  // so they are dropped instead of read back (the targets reload).
  void discardOverwrittenTargets(const GSTransferRegisters& transfer);
  // Before the draw's targets load from local memory (at the next flush):
  // other buffers' draws over their pages that local memory lacks land first.
  void landDrawsUnder(const RenderTarget& target, const DepthTarget* depth);
  // Some target other than `self` holds draws local memory lacks over the span's pages.
  bool drawnElsewhere(const void* self, const PageSpan& span) const;
  // The same for reads of one span only: targets whose draws since their
  // last sync touched none of its pages are not read back.
  void syncSpan(const PageSpan& span);
  // Before it writes the span: GPU draws land first where the write, or a
  // reload it causes, could meet them; the GPU copies of those pages reload
  // before their next draw.
  void prepareLocalWrite(const PageSpan& span);
  // The target's rows under the span reload before its next draw (the
  // whole target when they cannot be told).
  void markStale(RenderTarget& target, const PageSpan& span);
  // --- ownership by unit (gs_vulkan_ownership.cpp) --------------------------
  // Before a write of the rectangle: as prepareLocalWrite(span), except that
  // a target the write lands in in its own layout is not read back.
  void prepareLocalWrite(const LocalAccess& write);
  // The same before a transfer's next `bytes` of image data.
  void prepareTransferWrite(u32 bytes);
  void landBeforeWrite(const PageSpan& span, const std::vector<LocalAccess>* writes);
  // After the write: owners lose the units (or bytes) it wrote, and the
  // targets over it reload its pixels (or rows) before their next draw.
  void noteLocalWrite(const LocalAccess& write);
  // The same for the pixels of the current transfer written since `donePixels`.
  void noteTransferWritten(u32 donePixels);
  // The write's pixels as a rectangle of the target; false when the write is
  // in another layout or beyond the target's image.
  bool writeInTargetLayout(const RenderTarget& target, const LocalAccess& write, PixelRect& out) const;
  // The target's cells a write in any layout covers, as pixel rectangles;
  // false when it leaves some bytes of a cell the target owns.
  bool writeCellsInTarget(const RenderTarget& target, const LocalAccess& write, std::vector<PixelRect>* cells) const;
  bool skipsReadback(const RenderTarget& target, const std::vector<LocalAccess>& writes) const;
  void releaseWrittenUnits(const LocalAccess& write);
  // Before the local-memory side reads the rectangle: draws land when some
  // target owns a unit of it (a Z buffer: when its draws touched its pages).
  void syncRect(const LocalAccess& read);
  bool touchesOwnedUnits(const RenderTarget& target, const LocalAccess& access) const;
  // Around a readback of the target: the bytes of its drawn pages that
  // local memory keeps, saved before and put back after.
  std::vector<PreservedUnit> preservedUnits(const RenderTarget& target) const;
  void restoreUnits(const std::vector<PreservedUnit>& kept);
  // As reloadStaleRows for the rectangles.
  bool reloadStaleRects(RenderTarget& target, u32 overwrite);
  // The rectangle reloads from local memory before the target's next draw.
  void markStaleRect(RenderTarget& target, const PixelRect& rect);
  RenderTarget* acquireRenderTarget(u32 fbp, u32 fbw, u8 psm);
  // Widens the rows a target tracks; rows it did not track may hold CPU
  // writes, so they reload (a depth target whole, after its draws landed).
  void coverRows(RenderTarget& target, u32 rows) {
    if (rows <= target.rows) return;
    if (target.loaded.size() == size_t(target.width) * target.height)
      markStaleRect(target, {0, target.rows, target.width, std::min(rows, target.height)});
    else
      target.needsReload = true;  // nothing was ever loaded, so no draw can be lost
    target.rows = rows;
  }
  void coverRows(DepthTarget& target, u32 rows) {
    if (rows <= target.rows) return;
    if (reloadDepthRows(target, target.rows, rows)) {
      target.rows = rows;
      return;
    }
    if (target.drawStamp > target.syncStamp) syncToLocalMemory();
    target.rows = rows;
    target.needsReload = true;
  }
  DepthTarget* acquireDepthTarget(u32 zbp, u32 fbw, u8 zpsm);
  // --- target cache (gs_vulkan_target_cache.cpp) ----------------------------
  // The most rows a target of the buffer can hold.
  u32 maxTargetRows(u32 fbw, u8 psm) const;
  // The target's images for `height` rows at its width; none on failure.
  bool makeColourImages(RenderTarget& target, u32 height);
  bool makeDepthImages(DepthTarget& target, u32 height);
  // Makes the target hold `rows` rows; false, the target unchanged, when it
  // cannot. A multisampled depth target lands every GPU draw first, then reloads.
  bool growRenderTarget(RenderTarget& target, u32 rows);
  bool growDepthTarget(DepthTarget& target, u32 rows);
  // Records a copy of `from` into the top left of `to`.
  void copyImageInto(GpuImage& from, GpuImage& to, VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT);
  // With a full map, drops the least recently drawn target whose draws are
  // all in local memory and that no pending batch names.
  void evictColourTarget();
  void evictDepthTarget();
  bool loadTarget(RenderTarget& target);
  // Reloads the target's stale rows only; none when the first pending draw
  // replaces the first `overwrite` rows and they hold them all.
  bool reloadStaleRows(RenderTarget& target, u32 overwrite);
  bool loadDepthTarget(DepthTarget& target);
  // Loads rows [first, end) of a one-sample depth target from local memory
  // now, after the draws before; false (nothing done) when it cannot.
  bool reloadDepthRows(DepthTarget& target, u32 first, u32 end);
  VkFramebuffer targetFramebuffer(RenderTarget& target, DepthTarget* depth);
  // The GPU copy of the draw's decoded texture, its texels staged for the
  // next flush when new; null when the draw's texture is not translated.
  GpuTexture* drawTexture(const GSDrawState& state);
  // --- frames sampled as textures (gs_vulkan_target_cache.cpp) ------------
  // The render target whose image the draw's texture can be sampled from at
  // render scale, or null when the texture must be decoded.
  RenderTarget* textureSourceTarget(const GSDrawState& state);
  // A pending batch samples a target over the span.
  bool batchesSampleTargetsIn(const PageSpan& span) const;
  // Outside a render pass: the view the batch samples its target through.
  VkImageView prepareSampledTarget(DrawBatch& batch);
  // A set of this frame's pool for binding 0 and binding 1 (both sampler 0).
  VkDescriptorSet frameTextureSet(VkImageView texture, VkImageView second, u8 sampler = 0);
  // Copies the target's colour into its sampled feedback image (outside a
  // render pass) for a draw that reads its destination.
  bool snapshotTargetColour(RenderTarget& target);

  // --- samples and scale (gs_vulkan_msaa.cpp); all outside a render pass ----
  // The image the draws of the target go to.
  GpuImage& drawnColour(RenderTarget& target) { return target.msaa.image ? target.msaa : target.colour; }
  // `colour` takes the multisampled draws.
  void resolveColour(RenderTarget& target);
  // Fills `msaa` (and the depth `depth`) from the one-sample copy when due.
  bool initMsaaColour(RenderTarget& target);
  bool initMsaaDepth(DepthTarget& target);
  // `single` takes sample 0 of the multisampled depth.
  bool resolveDepth(DepthTarget& target);
  // The image a depth readback copies from: one sample, scaled.
  GpuImage& readableDepth(DepthTarget& target) { return target.single.image ? target.single : target.depth; }
  void dropGpuTargets();
};
