// Interpolation guides on the software driver: the depth and overlay
// channels a frame's guide gets from its draws, the depth taken before
// another draw rewrites it, the reset by a new picture, and guide mode
// switched off and on with draws in flight.
#include "gs/cpu/gs_raster_test_scene.h"
#include "gs/vulkan/gs_vulkan_compare_test_support.h"

using namespace gs_cpu_test;
using namespace gs_vulkan_test;

namespace {

constexpr u32 kAlways = 1, kGequal = 2;

// A sprite into frame `fbp` (FBW 4) over the shared Z32 buffer; `ztst` 0
// draws no depth at all.
GSPrimitiveRecord sprite(u32 fbp, float x0, float y0, float x1, float y1, u32 ztst, double z, u32 rgba = 0x80404040) {
  GSDrawState st = Scene::baseState();
  st.prim.type = 6;
  st.context.frame.fbp = fbp;
  st.context.test = testBits(0, 1, 0, 0, 0, 0, ztst ? 1 : 0, ztst ? ztst : 1);
  return Scene::record(st, {vtx(x0, y0, 0, 0, 0, 0, z),
                            vtx(x1, y1, u8(rgba), u8(rgba >> 8), u8(rgba >> 16), u8(rgba >> 24), z)});
}

// A new picture in the frame: colour and depth cleared over all of it.
GSPrimitiveRecord clearFrame(u32 fbp) { return sprite(fbp, 0, 0, 256, 256, kAlways, 0, 0x80000000); }

struct Pixel {
  u32 x, y;
  u8 red, green, blue;  // alpha is always 255
};

// Red follows the depth d = Z / 0xFFFFFFFF on 0.65 x 64d / (1 + 63d) + 0.35d,
// blue says some depth was drawn, green marks overlays.
void expectGuide(GSVulkanBackend::Impl& v, RenderTarget& target, std::initializer_list<Pixel> pixels) {
  ASSERT_TRUE(target.guide.drawn);
  const std::vector<u32> words = imagePixels(v, target.guide.image);
  for (const Pixel& p : pixels) {
    const u32 w = words[size_t(p.y) * target.guide.image.width + p.x];
    SCOPED_TRACE(testing::Message() << p.x << ", " << p.y << ": " << std::hex << w);
    EXPECT_NEAR(int(w & 0xFF), p.red, 1);
    EXPECT_EQ(w >> 8 & 0xFF, p.green);
    EXPECT_EQ(w >> 16 & 0xFF, p.blue);
    EXPECT_EQ(w >> 24, 255u);
  }
}

class Guide : public ::testing::Test {
 protected:
  // False when the driver cannot sample depth (there is no depth guide then).
  bool start(u32 scale, u32 msaa) {
    pinSoftwareDriver();
    auto backend = std::make_unique<GSVulkanBackend>(scale, msaa);
    vulkan = backend.get();
    scene = std::make_unique<Scene>(std::move(backend));
    EXPECT_TRUE(vulkan->isInitialized());
    vulkan->setInterpolationGuide(true);
    return vulkan->isInitialized() && vulkan->impl().gpu.depthSamplingSupported();
  }
  // The scene of frame 0: three depths side by side and an overlay below.
  void drawScene() {
    scene->draw(clearFrame(0));
    scene->draw(sprite(0, 0, 0, 64, 64, kGequal, 0x40000000));
    scene->draw(sprite(0, 64, 0, 128, 64, kGequal, 0x80000000));
    scene->draw(sprite(0, 128, 0, 192, 64, kGequal, 0xFFFFFFFF));
    scene->draw(sprite(0, 0, 100, 32, 132, 0, 0, 0x80FFFFFF));
    scene->renderer().flushDraws();
  }
  RenderTarget& frame(u32 fbp) { return *vulkan->impl().targets.colour().at(targetKey(fbp, 4, PSMCT32)); }

  GSVulkanBackend* vulkan = nullptr;
  std::unique_ptr<Scene> scene;
};

TEST_F(Guide, TheSceneDepthAndItsOverlaysAreInTheFramesGuideAtEveryScale) {
  for (auto [scale, msaa] : {std::pair{1u, 1u}, {2u, 1u}, {2u, 4u}}) {
    SCOPED_TRACE(testing::Message() << "scale " << scale << ", MSAA " << msaa);
    if (!start(scale, msaa)) GTEST_SKIP() << "driver cannot sample depth";
    drawScene();
    RenderTarget& target = frame(0);
    EXPECT_TRUE(target.guide.pending) << "drawn from the depth buffer when it is shown";
    updateTargetGuide(vulkan->impl(), target);
    EXPECT_FALSE(target.guide.pending);
    expectGuide(vulkan->impl(), target,
                {{10, 10, 181, 0, 255}, {70, 10, 208, 0, 255}, {190, 63, 255, 0, 255}, {10, 110, 0, 255, 0},
                 {31, 131, 0, 255, 0}, {32, 132, 0, 0, 0}, {200, 200, 0, 0, 0}});
  }
}

TEST_F(Guide, DepthRewrittenForAnotherFrameIsTakenIntoTheGuideFirst) {
  struct Case {
    const char* name;
    GSPrimitiveRecord other;
  } cases[] = {{"the other frame clears the depth", clearFrame(128)},
               {"the other frame's scene writes over it", sprite(128, 0, 0, 128, 64, kAlways, 0x20000000)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!start(1, 1)) GTEST_SKIP() << "driver cannot sample depth";
    drawScene();
    scene->draw(c.other);
    scene->renderer().flushDraws();
    RenderTarget& target = frame(0);
    EXPECT_FALSE(target.guide.pending);
    updateTargetGuide(vulkan->impl(), target);
    expectGuide(vulkan->impl(), target, {{10, 10, 181, 0, 255}, {70, 10, 208, 0, 255}});
  }
}

TEST_F(Guide, ANewPictureForgetsTheGuide) {
  if (!start(1, 1)) GTEST_SKIP() << "driver cannot sample depth";
  drawScene();
  scene->draw(sprite(0, 0, 0, 256, 256, 0, 0, 0x80102030));  // replaces the frame, no depth
  scene->renderer().flushDraws();
  RenderTarget& target = frame(0);
  EXPECT_FALSE(target.guide.pending);
  EXPECT_FALSE(target.guide.drawn);
  EXPECT_FALSE(target.guide.eligible) << "overlays are not recorded before a scene";
  scene->draw(sprite(0, 0, 100, 32, 132, 0, 0, 0x80FFFFFF));
  scene->renderer().flushDraws();
  EXPECT_FALSE(target.guide.drawn);
}

TEST(GuideMode, SwitchingKeepsEveryDrawAndDropsTheGuideObjects) {
  Backends b;
  if (!b.vulkan->impl().gpu.depthSamplingSupported()) GTEST_SKIP() << "driver cannot sample depth";
  GSVulkanBackend::Impl& v = b.vulkan->impl();
  b.draw(clearFrame(0));
  b.draw(sprite(0, 0, 0, 64, 64, kGequal, 0x40000000));  // pending when the mode changes
  b.vulkan->setInterpolationGuide(true);
  EXPECT_TRUE(v.targets.depth().empty()) << "one-sample depth images made without sampling are made again";
  b.draw(sprite(0, 32, 32, 96, 96, kGequal, 0x30000000));
  b.draw(sprite(0, 16, 100, 48, 140, 0, 0, 0x80FFFFFF));
  b.gpu->renderer().flushDraws();
  EXPECT_TRUE(v.display.guideObjects().maskPipeline);
  EXPECT_TRUE(v.targets.colour().at(targetKey(0, 4, PSMCT32))->guide.image.image);
  b.vulkan->setInterpolationGuide(false);
  EXPECT_FALSE(v.display.guideObjects().pass || v.display.guideObjects().depthPipeline ||
               v.display.guideObjects().maskPipeline || v.display.guideObjects().depthShader ||
               v.display.guideObjects().maskShader);
  for (const auto& [key, target] : v.targets.colour()) EXPECT_FALSE(target->guide.image.image);
  b.draw(sprite(0, 40, 40, 120, 80, kGequal, 0x50000000));
  b.vulkan->setInterpolationGuide(true);
  b.draw(sprite(0, 50, 20, 70, 120, kGequal, 0x10000000));
  EXPECT_EQ(b.difference(), "") << "guide mode changes no colour and no depth";
}

}  // namespace
