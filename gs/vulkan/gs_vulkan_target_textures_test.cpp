// A frame the GPU drew, sampled by a later draw: straight from its render
// target where that image is exactly what local memory would hold, decoded
// from local memory otherwise; either way local memory ends up as the
// software rasterizer leaves it.
#include "gs/vulkan/gs_vulkan_compare_test_support.h"

#include <functional>
#include <utility>

using namespace gs_cpu_test;
using namespace gs_vulkan_test;

namespace {

constexpr Frame kSource{0, 4, PSMCT32};        // 256 x 256, pages 0..63
constexpr Frame kDestination{256, 4, PSMCT32};  // pages 256..319

// Flat blocks and a flat triangle on the source frame, all on the GPU.
void drawSource(Backends& b, bool flatOnly = false) {
  b.draw(frameSprite(kSource, 0, 0, 256, 256, 0x80203040, 256));
  b.draw(frameSprite(kSource, 16, 16, 80, 48, 0x40C08020, 256));
  b.draw(frameSprite(kSource, 100, 60, 200, 200, 0xFF10E0A0, 256));
  if (flatOnly) return;
  GSDrawState st = frameSprite(kSource, 0, 0, 0, 0, 0, 256).state;
  st.prim.type = 3;
  b.draw(Scene::record(st, {vtx(5, 120), vtx(250, 130), vtx(60, 250, 0x10, 0xF0, 0x70, 0xC0)}));
}

// A decal sprite into `frame` with texels (u0, v0)-(u1, v1) of the source.
GSPrimitiveRecord sampling(const Frame& frame, float x0, float y0, float x1, float y1, float u0, float v0, float u1,
                           float v1) {
  GSPrimitiveRecord r = frameSprite(frame, x0, y0, x1, y1, 0x80808080, 256);
  GSDrawState& st = r.state;
  st.prim.tme = 1;
  st.prim.fst = 1;
  GSTex0Record& t = st.context.tex0;
  t.tbp0 = kSource.fbp * 32;
  t.tbw = 4;
  t.psm = PSMCT32;
  t.tw = t.th = 8;
  t.tcc = 1;
  t.tfx = 1;
  st.textureWidth = st.textureHeight = 256;
  r.vertices[0].u = u16(u0 * 16), r.vertices[0].v = u16(v0 * 16);
  r.vertices[1].u = u16(u1 * 16), r.vertices[1].v = u16(v1 * 16);
  return r;
}

bool sampledFromTarget(const Backends& b) {
  const auto& batches = b.vulkan->impl().batches;
  return !batches.empty() && batches.back().textureTarget != nullptr;
}

TEST(VulkanTargetTextures, SampledFramesMatchTheSoftwareRasterizer) {
  const GSPrimitiveRecord copy = sampling(kDestination, 0, 0, 128, 128, 8, 8, 136, 136);
  struct Case {
    const char* name;
    std::function<void(GSPrimitiveRecord&)> change;
    bool fromTarget;
  } cases[] = {
      {"nearest copy", [](GSPrimitiveRecord&) {}, true},
      {"bilinear minification", [](GSPrimitiveRecord& r) { r.state.bilinear = 1, r.vertices[1].u = 250 * 16; }, true},
      {"STQ triangle, modulated",
       [](GSPrimitiveRecord& r) {
         r.state.prim.type = 3, r.state.prim.fst = 0, r.state.context.tex0.tfx = 0;
         r.vertices[2] = r.vertices[1];
         r.vertices[1].x = 0, r.vertices[2].y = 0;
         for (u32 i = 0; i < 3; ++i)
           r.vertices[i].s = r.vertices[i].x / 300.0f, r.vertices[i].t = r.vertices[i].y / 280.0f, r.vertices[i].q = 1;
         r.vertexCount = 3;
       },
       true},
      {"24-bit texture, its alpha unused",
       [](GSPrimitiveRecord& r) { r.state.context.tex0.psm = PSMCT24, r.state.context.tex0.tcc = 0; }, true},
      {"its own frame",
       [](GSPrimitiveRecord& r) {
         r.state.context.frame.fbp = kSource.fbp;
         r.vertices[0].x = 128, r.vertices[0].y = 128;  // texels (0, 0)-(64, 64): apart from what it draws
         r.vertices[1].x = 192, r.vertices[1].y = 192;
         r.vertices[0].u = r.vertices[0].v = 0;
         r.vertices[1].u = r.vertices[1].v = 64 * 16;
       },
       true},
      {"off the page grid: decoded", [](GSPrimitiveRecord& r) { r.state.context.tex0.tbp0 = 16; }, false},
      {"taller than the target's rows: decoded",
       [](GSPrimitiveRecord& r) { r.state.context.tex0.th = 9, r.state.textureHeight = 512; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Backends b;
    ASSERT_TRUE(b.vulkan->isInitialized());
    drawSource(b);
    GSPrimitiveRecord r = copy;
    c.change(r);
    b.draw(r);
    EXPECT_EQ(sampledFromTarget(b), c.fromTarget);
    b.gpu->renderer().flushDraws();
    if (c.fromTarget) {  // nothing was read back for the texture
      const RenderTarget* source = b.target(kSource);
      ASSERT_NE(source, nullptr);
      EXPECT_LT(source->syncStamp, source->drawStamp);
    }
    EXPECT_EQ(b.difference(), "");
  }
}

TEST(VulkanTargetTextures, CpuWritesAroundASampledFrameLandInDrawOrder) {
  Backends b;
  ASSERT_TRUE(b.vulkan->isInitialized());
  drawSource(b);
  (void)b.vulkan->readPixel(PSMCT32, 0, 4, 0, 0);  // the source is in local memory: nothing left to flush
  b.draw(sampling(kDestination, 0, 0, 64, 64, 0, 0, 64, 64));
  ASSERT_TRUE(sampledFromTarget(b));
  // After the pending draw: it still sees the old texel, though the next
  // draw into the source reloads the written rows before the flush draws.
  for (GSRasterBackend* r : {&b.gpu->renderer(), &b.software.renderer()}) {
    r->writePixel(PSMCT32, kSource.fbp * 32, 4, 10, 10, 0x12345678);
    r->textureFlush();
  }
  b.draw(frameSprite(kSource, 200, 200, 210, 210, 0x80FFFFFF, 256));
  b.draw(sampling(kDestination, 100, 0, 164, 64, 0, 0, 64, 64));  // sees the new texel
  EXPECT_TRUE(sampledFromTarget(b));
  EXPECT_EQ(b.difference(), "");
}

// With samples a fragment's texture coordinate is read where its samples
// lie, not at its centre, so texels of a textured draw shift by one at
// their edges (as for decoded textures): only the inside of flat blocks
// must agree there.
TEST(VulkanTargetTextures, AboveScaleOneOrWithSamplesTheTargetIsSampledInDevicePixels) {
  struct Case {
    u32 scale, msaa;
    bool exact;
  } cases[] = {{2, 1, true}, {1, 4, false}, {2, 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << ", " << c.msaa << " samples");
    Backends b(c.scale, c.msaa);
    ASSERT_TRUE(b.vulkan->isInitialized());
    drawSource(b, true);  // flat blocks on whole pixels
    b.draw(sampling(kDestination, 0, 0, 128, 128, 8, 8, 136, 136));
    EXPECT_TRUE(sampledFromTarget(b));
    for (const auto& [x, y] : {std::pair{2u, 2u}, {40u, 24u}, {120u, 100u}})  // inside the background and two blocks
      EXPECT_EQ(b.vulkan->readPixel(PSMCT32, kDestination.fbp * 32, 4, x, y),
                b.software.renderer().readPixel(PSMCT32, kDestination.fbp * 32, 4, x, y))
          << x << "," << y;
    if (c.exact) {
      EXPECT_EQ(b.difference(), "");
    }
  }
}

}  // namespace
