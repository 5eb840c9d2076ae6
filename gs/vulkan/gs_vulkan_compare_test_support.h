// Test support: a Vulkan backend and the software rasterizer over equal
// seeded memories, each drawing the same records, compared word for word.
#pragma once

#include "gs/cpu/gs_raster_test_scene.h"
#include "gs/vulkan/gs_vulkan_test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gs_vulkan_test {

using gs_cpu_test::Scene;

// The GS frame a target is keyed by.
struct Frame {
  u32 fbp, fbw;
  u8 psm;
};

// A flat sprite into the frame alone (no depth), the scissor 2048 wide.
inline GSPrimitiveRecord frameSprite(const Frame& f, float x0, float y0, float x1, float y1, u32 rgba, u32 scissorRows = 2048) {
  GSDrawState st = gs_cpu_test::Scene::baseState();
  st.prim.type = 6;
  st.context.frame.fbp = f.fbp;
  st.context.frame.fbw = f.fbw;
  st.context.frame.psm = f.psm;
  st.context.scax1 = 2047;
  st.context.scay1 = s32(scissorRows) - 1;
  st.context.test = gs_cpu_test::testBits(0, 1, 0, 0, 0, 0, 0, 1);  // the frame only
  st.context.zmsk = 1;
  return gs_cpu_test::Scene::record(st, {gs_cpu_test::vtx(x0, y0), gs_cpu_test::vtx(x1, y1, u8(rgba), u8(rgba >> 8), u8(rgba >> 16), u8(rgba >> 24))});
}

// Draws (Cs - Cd) * 0 + Cd: the destination's colour, which the GPU must
// have kept or reloaded, with the source's alpha.
inline GSPrimitiveRecord keepColour(GSPrimitiveRecord r) {
  r.vertices[1].a = 0;
  r.state.prim.abe = 1;
  r.state.context.alpha = gs_cpu_test::alphaBits(0, 1, 0, 1, 0);
  return r;
}

inline std::string firstDifference(const std::vector<u8>& a, const std::vector<u8>& b) {
  for (size_t i = 0; i + 4 <= std::min(a.size(), b.size()); i += 4) {
    u32 x, y;
    std::memcpy(&x, &a[i], 4);
    std::memcpy(&y, &b[i], 4);
    if (x == y) continue;
    char text[96];
    std::snprintf(text, sizeof text, "word %zu (page %zu): vulkan %08x, software %08x", i / 4, i / 8192, x, y);
    return text;
  }
  return a.size() == b.size() ? "" : "sizes differ";
}

inline std::vector<u8> syncedMemory(GSRasterBackend& backend) {
  backend.flushDraws();
  backend.syncLocalMemory(3);
  std::vector<u8> out;
  backend.copyLocalMemory(out);
  return out;
}

// One Vulkan backend and the software rasterizer over equal seeded memory.
struct Backends {
  explicit Backends(u32 scale = 1, u32 msaa = 1) {
    pinSoftwareDriver();
    auto backend = std::make_unique<GSVulkanBackend>(scale, msaa);
    vulkan = backend.get();
    gpu = std::make_unique<Scene>(std::move(backend));
  }

  void draw(const GSPrimitiveRecord& r) {
    gpu->renderer().drawPrimitive(r);
    software.renderer().drawPrimitive(r);
  }
  // Drawn on the GPU, not yet in local memory: the frame's target, or null.
  const RenderTarget* drawUnread(const GSPrimitiveRecord& r, const Frame& f) {
    draw(r);
    gpu->renderer().flushDraws();
    return target(f);
  }
  std::string difference() { return firstDifference(syncedMemory(gpu->renderer()), syncedMemory(software.renderer())); }
  const RenderTarget* target(const Frame& f) const {
    for (const auto& [key, t] : vulkan->impl().targets.colour())
      if (t->page == f.fbp && t->bufferWidth == f.fbw && t->psm == f.psm) return t.get();
    return nullptr;
  }

  Scene software;
  GSVulkanBackend* vulkan = nullptr;
  std::unique_ptr<Scene> gpu;
};

// A named access of both backends, and whether it reads a frame's unread
// GPU draws back.
struct AccessCase {
  const char* name;
  std::function<void(Backends&)> access;
  bool readsBack;
};

// A local-to-host transfer of `words` 32-bit words on both: the same data.
inline void expectSameTransferOut(Backends& b, const GSTransferRegisters& t, u32 words) {
  std::vector<u32> gpu(words), software(words);
  b.gpu->renderer().beginTransfer(t);
  b.gpu->renderer().readTransferData(gpu.data(), words * 4);
  b.software.renderer().beginTransfer(t);
  b.software.renderer().readTransferData(software.data(), words * 4);
  EXPECT_EQ(gpu, software);
}

// Whether `access`, after a draw into the frame on the GPU, read that draw
// back into local memory.
template <typename Access>
bool readsBackTheDraw(Backends& b, const Frame& f, const GSPrimitiveRecord& draw, Access access) {
  const RenderTarget* t = b.drawUnread(draw, f);
  if (!t) {
    ADD_FAILURE() << "the draw made no target";
    return false;
  }
  const u64 firstDraw = t->drawStamp;
  access(b);
  return t->syncStamp >= firstDraw;
}

}  // namespace gs_vulkan_test
