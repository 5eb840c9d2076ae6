// The GSRasterBackend operations. Each holds the Impl mutex for its whole
// duration (lock order: front end, Impl, embedded model). Primitives are
// drawn by the embedded model, which therefore always holds every pixel;
// the device only comes up, records and submits.
#include "gs/vulkan/gs_vulkan_impl.h"
#include "gs/vulkan/gs_vulkan_settings.h"

using Lock = std::lock_guard<std::mutex>;

GSVulkanBackend::Impl::Impl(u32 scaleRequest, u32 msaaRequestValue) {
  renderScale = horizontalRenderScale = resolveRenderScale(scaleRequest);
  msaaRequest = resolveMsaaRequest(msaaRequestValue);
  anisotropyRequest = resolveAnisotropyRequest();
  mipmapsEnabled = mipmapsRequested();
  initializeVulkan();
}

GSVulkanBackend::Impl::~Impl() { teardown(); }

GSVulkanBackend::GSVulkanBackend(u32 scaleRequest, u32 msaaRequest)
    : impl_(std::make_unique<Impl>(scaleRequest, msaaRequest)) {}

GSVulkanBackend::~GSVulkanBackend() = default;

void GSVulkanBackend::attachLocalMemory(u8* memory, u32 size) {
  Lock lock(impl_->mutex);
  if (memory && memory == impl_->attachedMemory && size == impl_->attachedSize) return;
  // The model refuses a buffer below 4 MiB by throwing; only an accepted
  // buffer is remembered.
  impl_->cpu.attachLocalMemory(memory, size);
  impl_->attachedMemory = memory;
  impl_->attachedSize = size;
}

void GSVulkanBackend::reset() {
  Lock lock(impl_->mutex);
  impl_->cpu.reset();
}

void GSVulkanBackend::drawPrimitive(const GSPrimitiveRecord& record) {
  Lock lock(impl_->mutex);
  impl_->cpu.drawPrimitive(record);
}

void GSVulkanBackend::drawVertexBatch(const GSDrawState& state, const GSVertex* vertices, u32 triangleCount) {
  if (!vertices || triangleCount == 0) return;
  Lock lock(impl_->mutex);
  impl_->cpu.drawVertexBatch(state, vertices, triangleCount);
}

void GSVulkanBackend::loadClut(const GSTex0Record& tex0, const GSTexClutRecord& texclut) {
  Lock lock(impl_->mutex);
  impl_->cpu.loadClut(tex0, texclut);
}

void GSVulkanBackend::beginTransfer(const GSTransferRegisters& regs) {
  Lock lock(impl_->mutex);
  impl_->cpu.beginTransfer(regs);
}

void GSVulkanBackend::writeImageData(const u8* data, u32 size) {
  Lock lock(impl_->mutex);
  impl_->cpu.writeImageData(data, size);
}

void GSVulkanBackend::flushDraws() {
  Lock lock(impl_->mutex);
  impl_->cpu.flushDraws();
}

void GSVulkanBackend::textureFlush() {
  Lock lock(impl_->mutex);
  impl_->cpu.textureFlush();
}

void GSVulkanBackend::syncLocalMemory(u32 reason) {
  Lock lock(impl_->mutex);
  impl_->cpu.syncLocalMemory(reason);
}

GSDisplayImage GSVulkanBackend::readDisplayImage(const GSDisplayState& state) {
  Lock lock(impl_->mutex);
  return impl_->cpu.readDisplayImage(state);
}

bool GSVulkanBackend::fillRect(const GSDrawContext& context, u32 rgba) {
  Lock lock(impl_->mutex);
  return impl_->cpu.fillRect(context, rgba);
}

u32 GSVulkanBackend::readTransferData(void* destination, u32 size) {
  Lock lock(impl_->mutex);
  return impl_->cpu.readTransferData(destination, size);
}

u32 GSVulkanBackend::readPixel(u32 psm, u32 bp, u32 bw, u32 x, u32 y) {
  Lock lock(impl_->mutex);
  return impl_->cpu.readPixel(psm, bp, bw, x, y);
}

void GSVulkanBackend::writePixel(u32 psm, u32 bp, u32 bw, u32 x, u32 y, u32 value) {
  Lock lock(impl_->mutex);
  impl_->cpu.writePixel(psm, bp, bw, x, y, value);
}

void GSVulkanBackend::copyLocalMemory(std::vector<u8>& out) {
  Lock lock(impl_->mutex);
  impl_->cpu.copyLocalMemory(out);
}

GSTransferStatus GSVulkanBackend::getTransferStatus() {
  Lock lock(impl_->mutex);
  return impl_->cpu.getTransferStatus();
}

void GSVulkanBackend::saveCpuState(std::vector<u8>& out) {
  Lock lock(impl_->mutex);
  impl_->cpu.saveState(out);
}

bool GSVulkanBackend::loadCpuState(const u8* data, std::size_t size, std::size_t& position) {
  Lock lock(impl_->mutex);
  return impl_->cpu.loadState(data, size, position);
}

void GSVulkanBackend::invalidateAll() {
  Lock lock(impl_->mutex);
  impl_->cpu.invalidateCaches();
}

bool GSVulkanBackend::isInitialized() const { return impl_ && impl_->initialized; }

const char* GSVulkanBackend::deviceName() const {
  return impl_ && !impl_->deviceName.empty() ? impl_->deviceName.c_str() : "Unavailable";
}

u32 GSVulkanBackend::renderScale() const { return impl_ ? impl_->renderScale : 1; }
u32 GSVulkanBackend::horizontalRenderScale() const { return impl_ ? impl_->horizontalRenderScale : 1; }
u32 GSVulkanBackend::msaaSamples() const { return impl_ ? impl_->msaaSamples : 1; }
u32 GSVulkanBackend::maxMsaaSamples() const { return impl_ ? impl_->maxMsaaSamples : 1; }
u32 GSVulkanBackend::anisotropy() const { return impl_ ? impl_->anisotropy : 1; }

void GSVulkanBackend::savePipelineCache() {
  Lock lock(impl_->mutex);
  impl_->writePipelineCache();
}
