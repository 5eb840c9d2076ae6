#include "runtime/gs_binding.h"

#include <memory>

#include "gs/cpu/gs_rasterizer.h"
#include "gs/gs_front_end.h"
#include "runtime/host_ports.h"
#include "runtime/ps2_runtime.h"
#include "stubs/libgraph.h"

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
    return out.present();
  }

 private:
  GSFrontEnd& gs_;
};

}  // namespace

struct SoftwareGsBinding {
  explicit SoftwareGsBinding(PS2Runtime& rt) : frames(frontEnd), libgraph(rt, frontEnd) {}
  GSFrontEnd frontEnd;
  FrontEndFrames frames;
  ps2_stubs::FrontEndGsPort<PS2Runtime, GSFrontEnd> libgraph;
};

void bindSoftwareGs(PS2Runtime& rt) {
  if (!rt.gsBinding) {
    gs_cpu::installGSCpuRasterizer();
    rt.gsBinding = SoftwareGsBindingPtr(new SoftwareGsBinding(rt), {[](SoftwareGsBinding* b) { delete b; }});
  }
  SoftwareGsBinding* b = rt.gsBinding.get();
  b->frontEnd.initialize(rt.gsLocalMemory(), PS2_GS_LOCAL_MEMORY_SIZE, rt.gsPrivilegedRegisters());
  GSFrontEnd* fe = &b->frontEnd;
  rt.gif().connect([fe](const u8* data, u32 size) { fe->processGifPacket(data, size); });
  if (!rt.displaySource) rt.displaySource = &b->frames;
  ps2_stubs::attachLibgraphGs(&rt, &b->libgraph);
}
