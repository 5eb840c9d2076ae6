/*
 * Connects a runtime to the GS front end and picks its renderer. The software binding creates the
 * front end once, points it at the runtime's memories and routes GIF packets, displayed frames and
 * graphics library calls to it. The Vulkan binding builds on that and swaps the backend, so a
 * failed start leaves software rendering in place.
 */
#include "runtime/gs_binding.h"

#include <cstdio>
#include <memory>

#include "gs/cpu/gs_rasterizer.h"
#include "gs/gs_front_end.h"
#include "gs/vulkan/gs_vulkan_backend.h"
#include "runtime/host_ports.h"
#include "runtime/ps2_runtime.h"
#include "stubs/libgraph.h"

namespace {

// The front end's captured display frame, as the host loop asks for it.
class FrontEndFrames final : public DisplayFrameSource {
 public:
  explicit FrontEndFrames(GSFrontEnd& gs) : gs_(gs) {}
  bool captureDisplayFrame(CapturedDisplayFrame& out) override {
    // The copy below reads what this call captures, so the order matters.
    gs_.captureDisplayFrame();
    u32 displayFbp = 0, sourceFbp = 0;
    u8 preferred = 0;
    if (!gs_.copyCapturedFrame(out.pixels, out.width, out.height, &displayFbp, &sourceFbp, &preferred)) return false;
    out.frameBufferBase = displayFbp;
    out.secondValue = sourceFbp;
    out.flag = preferred;
    return out.present();
  }

 private:
  GSFrontEnd& gs_;
};

struct RuntimeGsBinding {
  explicit RuntimeGsBinding(PS2Runtime& rt) : frames(frontEnd), libgraph(rt, frontEnd) {}
  // Declared first: the two members below keep references to it, so it must be built before them
  // and destroyed after them.
  GSFrontEnd frontEnd;
  FrontEndFrames frames;
  ps2_stubs::FrontEndGsPort<PS2Runtime, GSFrontEnd> libgraph;
};

}  // namespace

void bindSoftwareGs(PS2Runtime& rt) {
  if (!rt.gsBinding) {
    gs_cpu::installGSCpuRasterizer();
    rt.gsBinding = std::make_shared<RuntimeGsBinding>(rt);
  }
  auto* b = static_cast<RuntimeGsBinding*>(rt.gsBinding.get());
  // Runs on repeated calls too, so the existing front end picks up the current memories.
  b->frontEnd.initialize(rt.gsLocalMemory(), PS2_GS_LOCAL_MEMORY_SIZE, rt.gsPrivilegedRegisters());
  GSFrontEnd* fe = &b->frontEnd;
  // The sink holds a plain pointer, valid as long as the runtime keeps this binding.
  rt.gifSink = [fe](const u8* data, u32 size) { fe->processGifPacket(data, size); };
  // A display source set earlier stays in charge.
  if (!rt.displaySource) rt.displaySource = &b->frames;
  ps2_stubs::attachLibgraphGs(&rt, &b->libgraph);
}

bool bindVulkanGs(PS2Runtime& rt) {
  bindSoftwareGs(rt);
  auto vulkan = std::make_unique<GSVulkanBackend>();
  if (!vulkan->isInitialized()) return false;
  // Taken before the move, which empties the unique_ptr; the front end owns the backend from then
  // on.
  GSVulkanBackend* backend = vulkan.get();
  static_cast<RuntimeGsBinding*>(rt.gsBinding.get())->frontEnd.setBackend(std::move(vulkan));
  std::fprintf(stderr, "[gs] Vulkan backend enabled: %s\n", backend->deviceName());
  // The record is shared through a global, so its replacement happens under the mutex.
  std::lock_guard<std::mutex> lock(activeRuntimeMutex);
  activeRuntimeRecord = ActiveRuntimeRecord{&rt, backend, backend->renderScale(), backend->msaaSamples()};
  return true;
}
