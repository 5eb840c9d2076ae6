// Feeds arbitrary bytes to the GIF parser and to the three state loaders.
#include "gs/gif_arbiter.h"
#include "gs/cpu/gs_cpu_backend.h"
#include "gs/gs_front_end.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// The target is the parser and the loaders: primitives are dropped, while
// transfers, CLUT loads and state stay the software backend's.
class NonDrawingBackend final : public GSCpuBackend {
 public:
  void drawPrimitive(const GSPrimitiveRecord&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<u8> vram(GS_LOCAL_MEMORY_BYTES);
  static u64 privileged[20];
  static GSFrontEnd* fe = [] {
    auto* f = new GSFrontEnd(std::make_unique<NonDrawingBackend>());
    f->initialize(vram.data(), u32(vram.size()), privileged);
    return f;
  }();
  fe->processGifPacket(data, u32(size));
  u64 pos = 0;
  fe->loadState(data, size, pos);
  GifArbiter arbiter;
  pos = 0;
  arbiter.loadState(data, size, pos);
  size_t offset = 0;
  fe->backendPointer()->loadState(data, size, offset);
  return 0;
}
