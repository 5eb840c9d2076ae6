// Run-time quality settings. A change of the render scale, the horizontal
// scale or the sample count lands every GPU draw in local memory and drops
// the GPU targets; the next draws rebuild them from local memory at the new
// size, so local memory itself never changes here.
#include "gs/vulkan/gs_vulkan_impl.h"
#include "gs/vulkan/gs_vulkan_settings.h"

#include <algorithm>
#include <cmath>

namespace {

using Lock = std::lock_guard<std::mutex>;

// The device's largest 2D image, 8192 before bring-up.
u32 maxImageDimension(const GSVulkanBackend::Impl& v) {
  return v.gpu.device() ? v.gpu.deviceProperties().limits.maxImageDimension2D : 8192u;
}

void rebuildTargets(GSVulkanBackend::Impl& v) {
  if (!v.gpuActive()) return;
  v.syncToLocalMemory();
  v.dropGpuTargets();
}

void applyScales(GSVulkanBackend::Impl& v, u32 scale) {
  const u32 horizontal = computeHorizontalScale(scale, v.displayAspect, maxImageDimension(v));
  if (scale == v.renderScale && horizontal == v.horizontalRenderScale) return;
  rebuildTargets(v);
  v.renderScale = scale;
  v.horizontalRenderScale = horizontal;
}

u32 roundedAnisotropy(u32 request) {
  for (u32 level : {16u, 8u, 4u, 2u})
    if (request >= level) return level;
  return 1;
}

}  // namespace

void GSVulkanBackend::setRenderScale(u32 request) {
  if (!impl_) return;
  Lock lock(impl_->mutex);
  applyScales(*impl_, std::clamp(request, 1u, 4u));
}

void GSVulkanBackend::setDisplayAspect(float aspect) {
  if (!impl_) return;
  Lock lock(impl_->mutex);
  impl_->displayAspect = std::isfinite(aspect) && aspect >= 1.0f && aspect <= 4.0f ? aspect : 1.3333334f;
  applyScales(*impl_, impl_->renderScale);
}

void GSVulkanBackend::setMsaa(u32 request) {
  if (!impl_) return;
  Lock lock(impl_->mutex);
  Impl& v = *impl_;
  v.msaaRequest = resolveMsaaRequest(std::max(request, 1u));
  const u32 samples = effectiveMsaaSamples(v.msaaRequest, v.sampleCountFlags);
  if (samples == v.msaaSamples) return;
  rebuildTargets(v);
  v.msaaSamples = samples;
}

void GSVulkanBackend::setAnisotropy(u32 request) {
  if (!impl_) return;
  Lock lock(impl_->mutex);
  impl_->anisotropyRequest = roundedAnisotropy(request);
  impl_->anisotropy = std::min(impl_->maxAnisotropy, impl_->anisotropyRequest);
}

void GSVulkanBackend::setMipmaps(bool enabled) {
  if (!impl_) return;
  Lock lock(impl_->mutex);
  impl_->mipmapsEnabled = enabled;
}

u32 GSVulkanBackend::maxAnisotropy() const { return impl_ ? impl_->maxAnisotropy : 1; }
