// Host side of the test title: its exit and FlushCache bodies and, until the
// runtime binds a GS of its own, a GS front end with the software rasterizer
// bound to the runtime's GIF path, frame dumps and the graphics library.
#include "guest/title/title_host.h"

#include <memory>

#include "gs/cpu/gs_rasterizer.h"
#include "gs/gs_front_end.h"
#include "runtime/host_ports.h"
#include "runtime/ps2_runtime.h"
#include "runtime/runtime_host.h"
#include "stubs/libgraph.h"

namespace velquor_title {

void exitTitle(u8*, R5900Context* ctx, PS2Runtime*) { throw GuestExitRequest{static_cast<int>(ctx->gpr[GPR_A0].w[0])}; }

void flushCache(u8* rdram, R5900Context*, PS2Runtime* runtime) { runtime->activateOverlayFromMemory(rdram); }

namespace {

class FrontEndFrames : public DisplayFrameSource {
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

// The only start-up hook the runtime offers before the boot load: it binds
// the software GS and reports no Vulkan, so start-up keeps the software path.
bool bindSoftwareGs(PS2Runtime& runtime) {
  static GSFrontEnd* gs = nullptr;
  static FrontEndFrames* frames = nullptr;
  static ps2_stubs::LibgraphGsPort* libgraph = nullptr;
  if (runtime.displaySource || runtime.gifSink) return false;  // the runtime has its own
  if (!gs) {
    gs_cpu::installGSCpuRasterizer();
    gs = new GSFrontEnd();  // process lifetime, like the runtime
    frames = new FrontEndFrames(*gs);
    libgraph = new ps2_stubs::FrontEndGsPort<PS2Runtime, GSFrontEnd>(runtime, *gs);
  }
  gs->initialize(runtime.gsLocalMemory(), PS2_GS_LOCAL_MEMORY_SIZE, runtime.gsPrivilegedRegisters());
  runtime.gifSink = [](const u8* data, u32 size) { gs->processGifPacket(data, size); };
  runtime.displaySource = frames;
  ps2_stubs::attachLibgraphGs(&runtime, libgraph);
  return false;
}

const bool hooked = [] {
  if (!gsVulkanBackendFactory) gsVulkanBackendFactory = bindSoftwareGs;
  return true;
}();

}  // namespace
}  // namespace velquor_title
