// The GSRasterBackend operations. Each holds the Impl mutex for its whole
// duration (lock order: front end, Impl, embedded model). Primitives the
// draw road translates go to the GPU; every operation that reads local
// memory first brings the GPU draws back into it, and every operation that
// writes it also makes the GPU copies reload before their next draw.
#include "gs/vulkan/gs_vulkan_impl.h"
#include "gs/vulkan/gs_vulkan_profile.h"
#include "gs/vulkan/gs_vulkan_settings.h"
#include "platform/env_flags.h"

#include <algorithm>
#include <cstdlib>

using Lock = std::lock_guard<std::mutex>;

namespace {

// The span starts at the buffer's origin and reaches the scissor's far corner; the near corner is
// not used to narrow it. The scissor bounds are inclusive, so a scax1 of 639 gives a width of 640.
// The frame base counts pages of 32 blocks, hence the factor.
PageSpan frameSpan(const GSDrawContext& c) {
  return computePageSpan(c.frame.fbp * 32, c.frame.fbw, u32(c.scax1) + 1, u32(c.scay1) + 1, c.frame.psm, 0, 0);
}

// Before a local-to-host or local-to-local transfer reads its source; all
// pages when its rows run past the buffer's width into other page rows.
void syncTransferSource(GSVulkanBackend::Impl& v, const GSTransferRegisters& t) {
  // A width of 0 counts as one unit of 64 pixels. With sbw 10 a row holds 640 pixels, so a read of
  // 64 pixels from x 600 ends at 664 and takes the all-pages path.
  if (u32(t.ssax) + t.rrw > std::max<u32>(t.sbw, 1) * 64) return v.syncSpan(allPages());
  v.syncRect({t.sbp, std::max<u32>(t.sbw, 1), t.spsm, t.ssax, t.ssay, t.rrw, t.rrh});
}

// The rectangle a host-to-local or local-to-local transfer writes.
LocalAccess transferTarget(const GSTransferRegisters& t) {
  return {t.dbp, std::max<u32>(t.dbw, 1), t.dpsm, t.dsax, t.dsay, t.rrw, t.rrh};
}

// The depth buffer has no width of its own and shares the frame's, so fbw is right here while base
// and format come from the depth fields.
PageSpan depthSpan(const GSDrawContext& c) {
  return computePageSpan(c.zbp * 32, c.frame.fbw, u32(c.scax1) + 1, u32(c.scay1) + 1, c.zpsm, 0, 0);
}

// The CLUT's rectangle as the load reads it (CSM1: 16 x 16 or 8 x 2 entries).
LocalAccess clutAccess(const GSTex0Record& t, const GSTexClutRecord& c) {
  // The 4-bit index formats address 16 entries, the others 256; this picks the size of the
  // rectangle in both layouts.
  const bool four = t.psm == PSMT4 || t.psm == PSMT4HL || t.psm == PSMT4HH;
  if (t.csm == 0) return {t.cbp, 1, t.cpsm, 0, 0, four ? 8u : 16u, four ? 2u : 16u};
  // The other layout is a single row inside a buffer of width cbw. The cou offset counts steps of
  // 16 entries, so a cou of 3 starts at x 48.
  return {t.cbp, std::max<u32>(c.cbw, 1), t.cpsm, c.cou * 16u, c.cov, four ? 16u : 256u, 1};
}

}  // namespace

GSVulkanBackend::Impl::Impl(u32 scaleRequest, u32 msaaRequestValue) {
  // Both scales start equal; the horizontal one is kept apart because a wide display aspect can
  // raise it alone.
  renderScale = horizontalRenderScale = resolveRenderScale(scaleRequest);
  msaaRequest = resolveMsaaRequest(msaaRequestValue);
  anisotropyRequest = resolveAnisotropyRequest();
  mipmapsEnabled = mipmapsRequested();
  initializeVulkan();
  if (platform::envPresent("VELQUOR_DUMP_TEXTURES"))
    textures.dumps().setFolder(platform::envText("VELQUOR_DUMP_TEXTURES"));
  if (platform::envPresent("VELQUOR_TEXTURE_PACK")) textures.pack().load(platform::envText("VELQUOR_TEXTURE_PACK"));
}

GSVulkanBackend::Impl::~Impl() { teardown(); }

// The caller must already hold the mutex. A primitive that cannot be batched is drawn by the CPU
// model instead, and then its texture, frame and depth areas have to be current in local memory
// before the model touches them, or it would work on pixels older than the GPU draws queued before
// it.
void GSVulkanBackend::Impl::drawPrimitive(const GSPrimitiveRecord& record) {
  if (gpuActive() && batchPrimitive(record)) return;
  const GSDrawContext& c = record.state.context;
  if (record.state.prim.tme) syncRect(textureAccess(c.tex0));
  prepareLocalWrite(frameSpan(c));
  prepareLocalWrite(depthSpan(c));  // the depth test reads it too
  cpu.drawPrimitive(record);
}

GSVulkanBackend::GSVulkanBackend(u32 scaleRequest, u32 msaaRequest)
    : impl_(std::make_unique<Impl>(scaleRequest, msaaRequest)) {}

GSVulkanBackend::~GSVulkanBackend() = default;

void GSVulkanBackend::attachLocalMemory(u8* memory, u32 size) {
  Lock lock(impl_->mutex);
  // Attaching the same buffer again at the same size keeps the GPU copies. A null pointer does not
  // take this exit.
  if (memory && memory == impl_->attachedMemory && size == impl_->attachedSize) return;
  // The model refuses a buffer below 4 MiB by throwing; only an accepted
  // buffer is remembered.
  impl_->syncToLocalMemory();
  // The sync above must come first, because the GPU draws so far belong to the old buffer. The GPU
  // copies are dropped only after the model accepts the new one, so a throw leaves them and the
  // remembered pointer as they were.
  impl_->cpu.attachLocalMemory(memory, size);
  impl_->dropGpuTargets();
  impl_->attachedMemory = memory;
  impl_->attachedSize = size;
}

void GSVulkanBackend::reset() {
  Lock lock(impl_->mutex);
  impl_->cpu.reset();
  impl_->dropGpuTargets();  // pending draws are discarded, not drawn
}

void GSVulkanBackend::drawPrimitive(const GSPrimitiveRecord& record) {
  Lock lock(impl_->mutex);
  impl_->drawPrimitive(record);
}

void GSVulkanBackend::drawVertexBatch(const GSDrawState& state, const GSVertex* vertices, u32 triangleCount) {
  // An empty batch returns before the mutex is taken.
  if (!vertices || triangleCount == 0) return;
  Lock lock(impl_->mutex);
  GSPrimitiveRecord record;
  record.vertexCount = 3;
  record.state = state;
  // The triangles are independent: a count of 2 reads vertices 0 to 5. One lock covers them all,
  // so no other locked operation falls between two triangles. The loop calls the Impl's method
  // because the public drawPrimitive would lock the same non-recursive mutex again.
  for (u32 i = 0; i < triangleCount; ++i) {
    std::copy(vertices + 3 * i, vertices + 3 * i + 3, record.vertices);
    impl_->drawPrimitive(record);
  }
}

void GSVulkanBackend::loadClut(const GSTex0Record& tex0, const GSTexClutRecord& texclut) {
  Lock lock(impl_->mutex);
  // Most TEX0 writes load nothing; only a load needs the GPU's pixels there.
  if (clutLoadReadsMemory(tex0, impl_->cpu.cbp0, impl_->cpu.cbp1)) impl_->syncRect(clutAccess(tex0, texclut));
  // The model is called even when nothing had to be synced.
  impl_->cpu.loadClut(tex0, texclut);
}

void GSVulkanBackend::beginTransfer(const GSTransferRegisters& regs) {
  Lock lock(impl_->mutex);
  VulkanProfileScope profile(VulkanProfileCounter::BeginTx);
  // A host-to-local transfer brings no pixels yet. They arrive through writeImageData, which does
  // the preparing and noting for each chunk.
  if (regs.xdir == 0) impl_->discardOverwrittenTargets(regs);
  if (regs.xdir == 1 || regs.xdir == 2) syncTransferSource(*impl_, regs);
  const LocalAccess copied = transferTarget(regs);
  // The model carries out a local-to-local copy inside beginTransfer, so the target is prepared
  // before that call and noted as written straight after it.
  if (regs.xdir == 2) impl_->prepareLocalWrite(copied);
  impl_->cpu.beginTransfer(regs);
  if (regs.xdir == 2) impl_->noteLocalWrite(copied);
}

void GSVulkanBackend::writeImageData(const u8* data, u32 size) {
  Lock lock(impl_->mutex);
  const GSTransferRegisters& t = impl_->cpu.transfer;
  // Without a host-to-local transfer under way, the data goes to the model with no GPU
  // bookkeeping.
  if (t.xdir != 0) return impl_->cpu.writeImageData(data, size);
  impl_->prepareTransferWrite(size);
  // The count must be read before the model advances it, since it marks where this chunk starts.
  // If an earlier chunk wrote 1024 pixels, done is 1024 here and only what follows is new.
  const u32 done = impl_->cpu.status.donePixels;
  impl_->cpu.writeImageData(data, size);
  impl_->noteTransferWritten(done);
}

void GSVulkanBackend::flushDraws() {
  Lock lock(impl_->mutex);
  // Queued draws are submitted, but nothing here asks for their pixels in local memory;
  // syncLocalMemory and the reading operations do that.
  impl_->flushBatches();
  impl_->cpu.flushDraws();
}

void GSVulkanBackend::textureFlush() {
  Lock lock(impl_->mutex);
  impl_->cpu.textureFlush();
}

void GSVulkanBackend::syncLocalMemory(u32 reason) {
  Lock lock(impl_->mutex);
  VulkanProfileScope profile(VulkanProfileCounter::FlushSync);
  // Reasons 1, 3 and 4 need the GPU's pixels in local memory; for the others it is enough to
  // submit the queued draws. The model is told the reason either way, after the GPU side is done.
  if (reason == 1 || reason == 3 || reason == 4)
    impl_->syncToLocalMemory();
  else
    impl_->flushBatches();
  impl_->cpu.syncLocalMemory(reason);
}

GSDisplayImage GSVulkanBackend::readDisplayImage(const GSDisplayState& state) {
  Lock lock(impl_->mutex);
  return impl_->readDisplay(state);
}

bool GSVulkanBackend::fillRect(const GSDrawContext& context, u32 rgba) {
  Lock lock(impl_->mutex);
  // When the GPU takes the fill, the model is not called. Otherwise only the frame is prepared,
  // not the depth buffer as for a primitive, and the model's own result is returned.
  if (impl_->fillOnGpu(context, rgba)) return true;
  impl_->prepareLocalWrite(frameSpan(context));
  return impl_->cpu.fillRect(context, rgba);
}

u32 GSVulkanBackend::readTransferData(void* destination, u32 size) {
  Lock lock(impl_->mutex);
  // beginTransfer already synced this source, but draws may have come between it and this read, or
  // between two partial reads, so each call syncs again from the registers the model holds.
  syncTransferSource(*impl_, impl_->cpu.transfer);
  return impl_->cpu.readTransferData(destination, size);
}

u32 GSVulkanBackend::readPixel(u32 psm, u32 bp, u32 bw, u32 x, u32 y) {
  Lock lock(impl_->mutex);
  // Only the one pixel is requested. A width of 0 becomes 1 for the sync, while the model receives
  // the caller's value.
  impl_->syncRect({bp, std::max(bw, 1u), psm, x, y, 1, 1});
  return impl_->cpu.readPixel(psm, bp, bw, x, y);
}

void GSVulkanBackend::writePixel(u32 psm, u32 bp, u32 bw, u32 x, u32 y, u32 value) {
  Lock lock(impl_->mutex);
  const LocalAccess pixel{bp, std::max(bw, 1u), psm, x, y, 1, 1};
  // Preparing comes before the write and noting after it, the same order as in a local-to-local
  // copy.
  impl_->prepareLocalWrite(pixel);
  impl_->cpu.writePixel(psm, bp, bw, x, y, value);
  impl_->noteLocalWrite(pixel);
}

void GSVulkanBackend::copyLocalMemory(std::vector<u8>& out) {
  Lock lock(impl_->mutex);
  // The copy takes the whole of local memory, so the preparation names no rectangle.
  impl_->prepareLocalRead();
  impl_->cpu.copyLocalMemory(out);
}

GSTransferStatus GSVulkanBackend::getTransferStatus() {
  Lock lock(impl_->mutex);
  // Progress is kept by the model alone, so no GPU work has to finish first.
  return impl_->cpu.getTransferStatus();
}

bool GSVulkanBackend::saveState(std::vector<u8>& out) {
  Lock lock(impl_->mutex);
  impl_->prepareLocalRead();
  return impl_->cpu.saveState(out);
}

GSStateLoad GSVulkanBackend::loadState(const u8* data, std::size_t size, std::size_t& position) {
  // A rejected chunk changes nothing: the GPU copies stay.
  if (!GSCpuBackend::validateState(data, size, position)) return GSStateLoad::Refused;
  Lock lock(impl_->mutex);
  // Loading may replace any part of local memory, so every page is prepared, and only once the
  // chunk has passed validation.
  impl_->prepareLocalWrite(allPages());
  return impl_->cpu.loadState(data, size, position);
}

void GSVulkanBackend::invalidateCaches() {
  Lock lock(impl_->mutex);
  // Syncing before dropping keeps pixels that so far exist only on the GPU; reset leaves this step
  // out because it discards them. The model's caches go last, after the sync has changed the
  // memory under them.
  impl_->syncToLocalMemory();
  impl_->dropGpuTargets();
  impl_->cpu.invalidateCaches();
}

bool GSVulkanBackend::isInitialized() const { return impl_ && impl_->initialized; }

const char* GSVulkanBackend::deviceName() const {
  return impl_ && !impl_->gpu.deviceName().empty() ? impl_->gpu.deviceName().c_str() : "Unavailable";
}

bool GSVulkanBackend::suitsAutomaticChoice() const {
  // The first test also shields the second: device properties are read only once a device is up.
  return isInitialized() && automaticChoiceTakes(impl_->gpu.deviceProperties().deviceType);
}

u32 GSVulkanBackend::renderScale() const { return impl_ ? impl_->renderScale : 1; }
u32 GSVulkanBackend::horizontalRenderScale() const { return impl_ ? impl_->horizontalRenderScale : 1; }
u32 GSVulkanBackend::msaaSamples() const { return impl_ ? impl_->msaaSamples : 1; }
u32 GSVulkanBackend::maxMsaaSamples() const { return impl_ ? impl_->maxMsaaSamples : 1; }
u32 GSVulkanBackend::anisotropy() const { return impl_ ? impl_->anisotropy : 1; }

void GSVulkanBackend::savePipelineCache() {
  Lock lock(impl_->mutex);
  impl_->pipelines.writePipelineCache();
}
