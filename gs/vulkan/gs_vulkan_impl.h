// The backend's implementation record, shared by the translation units of
// gs/vulkan/. Every member below `mutex` is guarded by it; the functions
// here expect it held unless they say otherwise.
#pragma once

#include "gs/cpu/gs_cpu_backend.h"
#include "gs/vulkan/gs_vulkan_backend.h"
#include "gs/vulkan/gs_vulkan_display.h"
#include "gs/vulkan/gs_vulkan_guide.h"
#include "gs/vulkan/gs_vulkan_output.h"
#include "gs/vulkan/gs_vulkan_slots.h"
#include "gs/vulkan/gs_vulkan_texture_pack.h"
#include "gs/vulkan/gs_vulkan_draw_types.h"
#include "gs/vulkan/gs_vulkan_pages.h"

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

struct MappedBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  u8* mapped = nullptr;
  u64 size = 0;
};

// Three are used in rotation; a context is waited for only when it comes
// round again.
struct FrameContext {
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  bool recording = false;
  bool pending = false;  // submitted, fence not yet waited on
  u64 serial = 0;
  VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
  u32 drawSets = 0, imageSets = 0;
  u64 vertexBase = 0, vertexUsed = 0;
  u64 uploadBase = 0, uploadUsed = 0;
  std::vector<GpuImage> retiredImages;
  std::vector<VkFramebuffer> retiredFramebuffers;
  std::vector<MappedBuffer> retiredBuffers;
  // Per-frame sets keyed by the whole (view, sampler, second view) tuple.
  std::map<std::tuple<VkImageView, VkSampler, VkImageView>, VkDescriptorSet> textureSets;
};

// One target of a sync, in draw order; `offset` is its place in the readback buffer.
struct Readback {
  u64 stamp;
  RenderTarget* colour;  // one of the two is set
  DepthTarget* depth;
  u64 offset = 0;
};

// What one pipeline of the GS layout is made of beyond the shared fixed
// state (dynamic viewport and scissor, no culling, filled polygons).
struct PipelineShape {
  VkRenderPass pass = VK_NULL_HANDLE;
  VkShaderModule vertex = VK_NULL_HANDLE, fragment = VK_NULL_HANDLE;
  VkPipelineVertexInputStateCreateInfo input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  u32 samples = 1;
  VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  const VkPipelineColorBlendAttachmentState* attachment = nullptr;  // null: a depth-only pass
};

// The vertex input of the GS pipelines: HostVertex, binding 0.
VkPipelineVertexInputStateCreateInfo hostVertexInput();

constexpr u32 FRAME_CONTEXTS = 3;
constexpr u32 SAMPLER_COUNT = 128;
constexpr u64 VERTEX_BYTES_PER_FRAME = 16ull << 20;
constexpr u64 READBACK_BYTES = 0x2A00000;
// Target sizes in GS pixels: as wide as the frame's FBW up to the GS's 2048
// columns; 512 rows at first, grown as draws reach further.
constexpr u32 kMaxTargetWidth = 2048, kMaxTargetRows = 2048, kInitialTargetRows = 512;
constexpr size_t kTargetLimit = 64;  // per map, while some target can be evicted
inline u32 targetWidth(u32 fbw) { return std::min(64u * std::max(fbw, 1u), kMaxTargetWidth); }
// Targets are found by (page, FBW, PSM).
inline u64 targetKey(u32 page, u32 fbw, u8 psm) { return u64(page & 0x1FF) | u64(fbw & 0x3FF) << 9 | u64(psm) << 19; }
// The pages of the rows a target tracks.
template <typename Target>
PageSpan targetSpan(const Target& target) {
  return {target.page, target.rows ? pagesForBuffer(target.bufferWidth, target.rows, target.psm) : 0};
}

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
  bool deviceLost = false;

  // Device.
  std::string deviceName;
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties deviceProperties{};
  VkPhysicalDeviceMemoryProperties memoryProperties{};
  u32 queueFamily = 0;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  bool anisotropySupported = false;
  bool depthBlitSupported = false, depthSamplingSupported = false, mipGenerationSupported = false;
  bool glInteropAvailable = false;

  // Command recording.
  VkCommandPool commandPool = VK_NULL_HANDLE;
  std::array<FrameContext, FRAME_CONTEXTS> frames;
  u32 currentFrame = 0;
  u64 recordingSerial = 0;
  u64 submitCount = 0;

  // Pipeline objects.
  VkPipelineCache pipelineCache = VK_NULL_HANDLE;
  std::string pipelineCachePath;
  // The cache data the file holds (read at bring-up or last written) and
  // the pipelines compiled since: the file is written only when it would change.
  u64 pipelineCacheLoadedBytes = 0;
  u32 pipelinesCreated = 0;
  std::array<VkRenderPass, 3> renderPassLoad{}, renderPassClear{}, depthPassLoad{}, depthPassClear{};
  VkDescriptorSetLayout gsSetLayout = VK_NULL_HANDLE;
  VkPipelineLayout gsPipelineLayout = VK_NULL_HANDLE;
  VkDescriptorPool persistentDescriptorPool = VK_NULL_HANDLE;
  VkDescriptorSet defaultDescriptorSet = VK_NULL_HANDLE;
  VkShaderModule gsVertexShader = VK_NULL_HANDLE, gsPixelShader = VK_NULL_HANDLE;
  std::array<VkSampler, SAMPLER_COUNT> samplers{};

  // Images and buffers.
  GpuImage whiteTexture;
  GpuImage readbackScratch;  // a scaled frame filtered to GS resolution for readback
  VkShaderModule fullscreenShader = VK_NULL_HANDLE, colourCopyShader = VK_NULL_HANDLE,
                 depthCopyShader = VK_NULL_HANDLE, msaaDepthCopyShader = VK_NULL_HANDLE;
  std::unordered_map<u32, VkPipeline> copyPipelines;  // by CopyKind << 2 | sample index
  MappedBuffer vertexBuffer, stagingBuffer, readbackBuffer;
  u64 stagingBytesPerFrame = 48ull << 20;

  // Draw road.
  std::unordered_map<u64, std::unique_ptr<RenderTarget>> targets;
  std::unordered_map<u64, std::unique_ptr<DepthTarget>> depthTargets;
  std::unordered_map<u64, VkPipeline> pipelineMap;
  std::unordered_map<u64, std::unique_ptr<GpuTexture>> textures;
  std::vector<GpuTexture*> pendingUploads;
  std::map<std::pair<VkImageView, VkImageView>, VkFramebuffer> framebuffers;
  std::map<VkImageView, VkFramebuffer> depthFramebuffers;  // depth-only passes
  std::vector<HostVertex> vertices;
  std::vector<DrawBatch> batches;
  u64 writeSequence = 1;
  u64 gpuDraws = 0, gpuFlushes = 0;  // counted for the benchmark
  u64 targetUploads = 0, fullOverwrites = 0;

  // Display read (gs_vulkan_display.cpp). `localWrites` counts the CPU
  // writes of local memory; with `writeSequence` it tells an unchanged display.
  u64 localWrites = 0;
  DisplayReadCache displayRead;
  GSDisplayImage readDisplay(const GSDisplayState& state);
  DisplayReadKey displayKey(const GSDisplayState& state) const;
  // The target whose GPU image holds the circuit's rectangle as local memory
  // would after a write-back, or null. `alpha`: CT32 alpha is read, which a
  // CT24 target lacks.
  RenderTarget* displayTarget(const GSDisplayCircuit& circuit, bool alpha);

  // Texture dumps and replacement packs (gs_vulkan_texture_pack.cpp); set
  // up at construction from VELQUOR_DUMP_TEXTURES and VELQUOR_TEXTURE_PACK.
  TextureDumps dumps;
  TextureReplacements pack;
  // What a new decoded texture is uploaded as: offered for dumping, and the
  // pack's image instead of the texels when there is one (null: the texels).
  const ReplacementImage* dumpAndReplace(const u32* texels, u32 width, u32 height);

  // Zero-copy output (gs_vulkan_compose.cpp).
  SharedOutputs outputs;
  GuideObjects guideObjects;  // guide mode (gs_vulkan_guide.cpp)
  bool zeroCopyUsable() const { return gpuActive() && glInteropAvailable && !outputs.failed; }
  bool composeDisplayOutput(const GSDisplayState& state, VulkanSharedFrame& out);
  void destroyOutputSlots();

  bool gpuActive() const { return initialized && !deviceLost; }
  // Device pixels per GS pixel, and the index of the sample count (0 one, 1 2x, 2 4x).
  u32 scaleX() const { return horizontalRenderScale; }
  u32 scaleY() const { return renderScale; }
  u32 sampleIndex() const { return msaaSamples >= 4 ? 2 : msaaSamples >= 2 ? 1 : 0; }

  // --- bring-up and teardown (gs_vulkan_device.cpp) -------------------------
  void initializeVulkan();
  void teardown();
  bool createBuffer(u64 size, VkBufferUsageFlags usage, VkMemoryPropertyFlags required, MappedBuffer& out,
                    VkMemoryPropertyFlags preferred = 0);
  void destroyBuffer(MappedBuffer& buffer);
  bool createImage(u32 width, u32 height, VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect,
                   GpuImage& out, u32 samples = 1, u32 mipLevels = 1);
  void destroyImage(GpuImage& image);
  u32 findMemoryType(u32 typeBits, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred) const;

  // --- frame contexts (gs_vulkan_frames.cpp) --------------------------------
  FrameContext& frame() { return frames[currentFrame]; }
  // False (and the caller drops its work) when the command buffer cannot begin.
  bool beginRecording();
  // False when the recorded work could not be ended or submitted.
  bool submitCommandBuffer(bool waitAll);
  void waitFrameContext(u32 index, bool release);
  void transitionImageLayout(GpuImage& image, VkImageLayout newLayout, VkImageAspectFlags aspect);
  // Copies RGBA8 texels into mip 0 and blits the rest of the chain.
  // With `firstRow` the texels are rows from there on (level 0 only).
  bool uploadTexture(GpuImage& image, const u32* pixels, u32 width, u32 height, VkImageLayout finalLayout,
                     u32 firstRow = 0);
  // Logs a failed call; a lost device hands all later work to `cpu`.
  void reportFailure(const char* function, VkResult result);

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
  // Hands the image and every framebuffer over it to the current frame
  // context, which destroys them after its fence.
  void retireImage(GpuImage& image);
  bool loadTarget(RenderTarget& target);
  // Reloads the target's stale rows only; none when the first pending draw
  // replaces the first `overwrite` rows and they hold them all.
  bool reloadStaleRows(RenderTarget& target, u32 overwrite);
  bool loadDepthTarget(DepthTarget& target);
  // Loads rows [first, end) of a one-sample depth target from local memory
  // now, after the draws before; false (nothing done) when it cannot.
  bool reloadDepthRows(DepthTarget& target, u32 first, u32 end);
  VkPipeline graphicsPipeline(const PipelineKeyState& key);
  VkPipeline createPipeline(const PipelineShape& shape);
  // Source to transfer-source, destination to transfer-destination (colour).
  void prepareColourTransfer(GpuImage& source, GpuImage& destination) {
    transitionImageLayout(source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    transitionImageLayout(destination, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  }
  VkFramebuffer targetFramebuffer(RenderTarget& target, DepthTarget* depth);
  // The GPU copy of the draw's decoded texture, its texels staged for the
  // next flush when new; null when the draw's texture is not translated.
  GpuTexture* drawTexture(const GSDrawState& state);
  bool uploadPendingTextures();
  // --- frames sampled as textures (gs_vulkan_target_cache.cpp) ------------
  // The render target whose image the draw's texture can be sampled from at
  // render scale, or null when the texture must be decoded.
  RenderTarget* textureSourceTarget(const GSDrawState& state);
  // A pending batch samples a target over the span.
  bool batchesSampleTargetsIn(const PageSpan& span) const;
  // Outside a render pass: the view the batch samples its target through.
  VkImageView prepareSampledTarget(DrawBatch& batch);
  // A set of this frame's pool for binding 0 and binding 1 (both sampler 0).
  VkDescriptorSet frameTextureSet(VkImageView texture, VkImageView second);
  // Copies the target's colour into its sampled feedback image (outside a
  // render pass) for a draw that reads its destination.
  bool snapshotTargetColour(RenderTarget& target);
  void dropTextures();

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
  void destroyCopyObjects();
  void dropGpuTargets();
  // Copies bytes into the current context's upload window (or a dedicated
  // buffer); false when nothing could be staged.
  bool stageUpload(const void* data, u64 bytes, VkBuffer& buffer, u64& offset);

  // --- pipeline cache file (gs_vulkan_pipeline_cache.cpp) -------------------
  void loadPipelineCache();
  void writePipelineCache();
};
