// Test fixture: a software backend over its own 4 MiB with the rasterizer
// installed, a second 4 MiB image the reference renderer draws into, and
// helpers to build primitives on a 256 x 256 CT32 frame with a Z32 buffer.
#pragma once

#include "gs/cpu/gs_raster_reference.h"
#include "gs/cpu/gs_rasterizer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace gs_cpu_test {

constexpr u32 kFrameFbp = 0;     // 256 x 256 CT32: pages 0..63
constexpr u32 kDepthZbp = 64;    // pages 64..127
constexpr u32 kTextureTbp = 128 * 32;  // blocks, page 128 onwards
constexpr u32 kClutCbp = 400 * 32;

inline u64 testBits(u32 ate, u32 atst, u32 aref, u32 afail, u32 date, u32 datm, u32 zte, u32 ztst) {
  return u64(ate) | u64(atst) << 1 | u64(aref) << 4 | u64(afail) << 12 | u64(date) << 14 | u64(datm) << 15 |
         u64(zte) << 16 | u64(ztst) << 17;
}
inline u64 alphaBits(u32 a, u32 b, u32 c, u32 d, u32 fix) {
  return u64(a) | u64(b) << 2 | u64(c) << 4 | u64(d) << 6 | u64(fix) << 32;
}
inline u64 clampBits(u32 wms, u32 wmt, u32 minu, u32 maxu, u32 minv, u32 maxv) {
  return u64(wms) | u64(wmt) << 2 | u64(minu) << 4 | u64(maxu) << 14 | u64(minv) << 24 | u64(maxv) << 34;
}

inline GSVertex vtx(float x, float y, u8 r = 0x80, u8 g = 0x80, u8 b = 0x80, u8 a = 0x80, double z = 0) {
  GSVertex v;
  v.x = x;
  v.y = y;
  v.r = r;
  v.g = g;
  v.b = b;
  v.a = a;
  v.z = z;
  return v;
}

class Scene {
 public:
  Scene() : Scene(nullptr) {}
  // With a renderer, primitives and CLUT loads go to it (attached to
  // `memory`) and no reference image is drawn; without one the software
  // backend draws and the reference renderer follows.
  explicit Scene(std::unique_ptr<GSRasterBackend> renderer)
      : memory(GS_LOCAL_MEMORY_BYTES), reference(GS_LOCAL_MEMORY_BYTES), backend(std::make_unique<GSCpuBackend>()),
        renderer_(std::move(renderer)) {
    u32 seed = 12345;
    for (size_t i = 0; i < memory.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      memory[i] = u8(seed >> 16);
    }
    this->renderer().attachLocalMemory(memory.data(), GS_LOCAL_MEMORY_BYTES);
    reference = memory;
  }

  GSRasterBackend& renderer() { return renderer_ ? *renderer_ : *backend; }

  static GSDrawState baseState() {
    GSDrawState st;
    GSDrawContext& c = st.context;
    c.frame.fbp = kFrameFbp;
    c.frame.fbw = 4;
    c.frame.psm = PSMCT32;
    c.scax0 = 0;
    c.scax1 = 255;
    c.scay0 = 0;
    c.scay1 = 255;
    c.zbp = kDepthZbp;
    c.zpsm = PSMZ32;
    c.test = testBits(0, 1, 0, 0, 0, 0, 1, 1);
    st.prim.type = 3;
    return st;
  }

  static GSPrimitiveRecord record(const GSDrawState& st, std::initializer_list<GSVertex> vs) {
    GSPrimitiveRecord r;
    r.state = st;
    u8 n = 0;
    for (const GSVertex& v : vs) r.vertices[n++] = v;
    r.vertexCount = n;
    return r;
  }

  // Writes a pixel into both images (test set-up of textures and buffers).
  void poke(u32 psm, u32 bp, u32 bw, u32 x, u32 y, u32 value) {
    gsPixelWriter(psm)(memory.data(), bp, bw, x, y, value);
    gsPixelWriter(psm)(reference.data(), bp, bw, x, y, value);
  }

  void draw(const GSPrimitiveRecord& r, const ReferenceOptions& opt = {}) {
    renderer().drawPrimitive(r);
    if (!renderer_) referenceDraw(*backend, reference.data(), r, opt);
  }

  // Empty string when both images agree; otherwise the first difference.
  std::string difference() const {
    for (size_t i = 0; i < memory.size(); i += 4) {
      if (std::memcmp(&memory[i], &reference[i], 4) != 0) {
        u32 a, b;
        std::memcpy(&a, &memory[i], 4);
        std::memcpy(&b, &reference[i], 4);
        char buf[128];
        std::snprintf(buf, sizeof buf, "word %zu (page %zu): drawn %08x, reference %08x", i / 4, i / 8192, a, b);
        return buf;
      }
    }
    return {};
  }

  u32 frame(u32 x, u32 y) const { return gsPixelReader(PSMCT32)(memory.data(), kFrameFbp * 32, 4, x, y); }

  std::vector<u8> memory, reference;
  std::unique_ptr<GSCpuBackend> backend;

 private:
  std::unique_ptr<GSRasterBackend> renderer_;
};

// Pins the triangle path and serial drawing for a scope.
class PathScope {
 public:
  PathScope(gs_cpu::TrianglePath path, bool serial = true) {
    gs_cpu::setTrianglePath(path);
    gs_cpu::setSerialDrawing(serial);
  }
  ~PathScope() {
    gs_cpu::setTrianglePath(gs_cpu::TrianglePath::Auto);
    gs_cpu::setSerialDrawing(false);
  }
};

}  // namespace gs_cpu_test
