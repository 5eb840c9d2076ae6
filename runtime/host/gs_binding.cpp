/*
 * Gives a runtime its GS front end, starting on the software rasterizer and moving to Vulkan where
 * a suitable device comes up. bindSoftwareGs makes the binding held by the runtime, feeds it GIF
 * packets and offers it as the display source. bindVulkanGs runs that step itself, so a failed or
 * declined Vulkan start leaves the software renderer bound. After a swap, the backend's address
 * goes into the process-wide active runtime record under its mutex, where the later Vulkan calls
 * look it up.
 */
#include "runtime/gs_binding.h"

#include <cstdio>
#include <memory>

#include "config/env_settings.h"
#include "gs/cpu/gs_cpu_backend.h"
#include "gs/cpu/gs_rasterizer.h"
#include "gs/gs_front_end.h"
#include "gs/vulkan/gs_vulkan_backend.h"
#include "platform/env_flags.h"
#include "platform/runtime_log.h"
#include "runtime/host_ports.h"
#include "runtime/host_services.h"
#include "runtime/ps2_runtime.h"
#include "runtime/process_globals.h"
#include "runtime/sdk_port.h"

namespace {

// The front end's captured display frame, as the host loop asks for it.
class FrontEndFrames final : public DisplayFrameSource {
 public:
  explicit FrontEndFrames(GSFrontEnd& gs) : gs_(gs) {}
  bool captureDisplayFrame(CapturedDisplayFrame& out) override {
    gs_.captureDisplayFrame();
    u32 displayFbp = 0, sourceFbp = 0;
    u8 preferred = 0;
    if (!gs_.copyCapturedFrame(out.pixels, out.width, out.height, &displayFbp, &sourceFbp, &preferred)) return false;
    out.frameBufferBase = displayFbp;
    out.secondValue = sourceFbp;
    out.flag = preferred;
    // A copy that succeeded can still be turned down here, when the filled record does not count
    // as present.
    return out.present();
  }

 private:
  GSFrontEnd& gs_;
};

}  // namespace

// The software rasterizer is the renderer it starts with; bindVulkanGs
// swaps a Vulkan backend in.
struct SoftwareGsBinding {
  // frames keeps a reference to frontEnd, so frontEnd must stay declared first: members are built
  // in that order and destroyed in reverse.
  SoftwareGsBinding() : frontEnd(std::make_unique<GSCpuBackend>()), frames(frontEnd) {}
  GSFrontEnd frontEnd;
  FrontEndFrames frames;
};

void bindSoftwareGs(PS2Runtime& rt) {
  // A repeated call keeps the existing binding and just initializes it again. The deleter travels
  // with the pointer because the struct is complete in this source file alone.
  if (!rt.gsBinding())
    rt.gsBinding() = SoftwareGsBindingPtr(new SoftwareGsBinding, {[](SoftwareGsBinding* b) { delete b; }});
  SoftwareGsBinding* b = rt.gsBinding().get();
  b->frontEnd.initialize(rt.gsLocalMemory(), PS2_GS_LOCAL_MEMORY_SIZE, rt.gsPrivilegedRegisters());
  GSFrontEnd* fe = &b->frontEnd;
  // The lambda holds a raw pointer into the binding, so the binding has to outlive the GIF
  // connection. Swapping the backend leaves that pointer valid.
  rt.gif().connect([fe](const u8* data, u32 size) { fe->processGifPacket(data, size); });
  // A display source that was set earlier is kept.
  if (!rt.displaySource()) rt.setDisplaySource(&b->frames);
  if (SdkPort* sdk = rt.sdk()) sdk->gsBound(rt, b->frontEnd);
}

GSFrontEnd* boundGsFrontEnd(PS2Runtime& rt) { return rt.gsBinding() ? &rt.gsBinding()->frontEnd : nullptr; }

GsProfilePieces takeGsProfilePieces(PS2Runtime& rt) {
  GsProfilePieces p;
  if (SoftwareGsBinding* b = rt.gsBinding().get()) {
    const GSFrontEnd::GifProfile gif = b->frontEnd.takeGifProfile();
    const u64 us = gif.micros, calls = gif.packets;
    char text[64];
    // 2500 microseconds over 12 packets come out as "gif=2.5ms(12)".
    std::snprintf(text, sizeof text, "gif=%gms(%llu)", double(us) * 0.001, static_cast<unsigned long long>(calls));
    p.gif = text;
  }
  const gs_cpu::RasterProfileReport r = gs_cpu::takeRasterProfileReport();
  const GSCpuProfileReport g = takeGsCpuProfileReport();
  p.tri = r.tri, p.spr = r.spr, p.texDec = r.texDec;
  p.clr = g.clr, p.up = g.up, p.copy = g.copy;
  p.gsLine = r.triFail + " " + g.upByFormat + " " + g.clrByFormat + " " + r.texMiss + " " + r.sprites;
  return p;
}

namespace {

// " (h x s, MSAA n x, AF a x[, HD Pack c pngs][, Dump->dir])" after the device name.
std::string enabledLine(GSVulkanBackend& b) {
  char text[160];
  // snprintf cuts this part at 159 characters; the dump directory is appended to the string later,
  // so a long path stays whole.
  std::snprintf(text, sizeof text, "[gs] Vulkan backend enabled: %s (%ux%u, MSAA %ux, AF %ux", b.deviceName(),
                b.horizontalRenderScale(), b.renderScale(), b.msaaSamples(), b.anisotropy());
  std::string line = text;
  if (const u64 pngs = b.texturePackImageCount()) line += ", HD Pack " + std::to_string(pngs) + " pngs";
  const std::string dumps = b.textureDumpDirectory();
  if (!dumps.empty()) line += ", Dump->" + dumps;
  return line + ")";
}

}  // namespace

GsVulkanBind bindVulkanGs(PS2Runtime& rt, bool automatic) {
  bindSoftwareGs(rt);
  auto vulkan = std::make_unique<GSVulkanBackend>();
  if (!vulkan->isInitialized()) return GsVulkanBind::Unavailable;
  // An explicit request accepts a CPU device; the automatic choice leaves such a device for the
  // software rasterizer.
  if (automatic && !vulkan->suitsAutomaticChoice()) {
    RUNTIME_LOG("[gs] --gs auto: %s is a CPU Vulkan device; using the software GS rasterizer\n", vulkan->deviceName());
    return GsVulkanBind::DeclinedCpuDevice;
  }
  // Fetched before the move below empties the unique_ptr; the log and the record still need the
  // address.
  GSVulkanBackend* backend = vulkan.get();
  rt.gsBinding()->frontEnd.setBackend(std::move(vulkan));
  if (isProfileFlagSet() || platform::envFlag("VELQUOR_VERBOSE_LOGS")) RUNTIME_LOG("%s\n", enabledLine(*backend).c_str());
  {
    std::lock_guard<std::mutex> lock(activeRuntimeMutex);
    activeRuntimeRecord =
        ActiveRuntimeRecord{&rt, backend, backend->renderScale(), backend->msaaSamples(), &vulkanRendererHooks()};
  }
  // Bring-up set both before any backend was bound.
  rt.pushDisplayAspect();
  rt.setVulkanMipmaps(rt.options().vkMipmaps != 0);
  // A headless run leaves the guide off even when frame interpolation is set.
  rt.applyInterpolationGuide(app::readFrameInterpSetting() != app::kFrameInterpOff && !isHeadless());
  return GsVulkanBind::Bound;
}

bool hasVulkanRenderer(PS2Runtime& rt) {
  std::lock_guard<std::mutex> lock(activeRuntimeMutex);
  // The record is shared by the whole process and may describe another runtime, so both parts are
  // tested.
  return activeRuntimeRecord.runtime == &rt && activeRuntimeRecord.vulkanBackend;
}

const VulkanRendererHooks& vulkanRendererHooks() {
  // Callers pass the backend as void*, and the casts are unchecked: it must be a GSVulkanBackend.
  // The table is static, so the record can keep its address.
  static const VulkanRendererHooks hooks{
      [](void* backend, float aspect) { static_cast<GSVulkanBackend*>(backend)->setDisplayAspect(aspect); },
      [](void* backend, bool enabled) { static_cast<GSVulkanBackend*>(backend)->setMipmaps(enabled); },
      [](void* backend, bool on) { static_cast<GSVulkanBackend*>(backend)->setInterpolationGuide(on); }};
  return hooks;
}

void saveVulkanPipelineCache(PS2Runtime& rt) {
  // Held through the save, so nobody who takes this mutex can replace the record while the backend
  // is in use.
  std::lock_guard<std::mutex> lock(activeRuntimeMutex);
  if (activeRuntimeRecord.runtime == &rt && activeRuntimeRecord.vulkanBackend)
    static_cast<GSVulkanBackend*>(activeRuntimeRecord.vulkanBackend)->savePipelineCache();
}
