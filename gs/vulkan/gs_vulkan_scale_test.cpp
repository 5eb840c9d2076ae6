// Drawing at a render scale above one and with several samples: the GPU
// images grow, and what returns to local memory agrees with the software
// rasterizer wherever a pixel lies inside a flat area (edges are filtered).
#include "gs/cpu/gs_raster_test_scene.h"
#include "gs/vulkan/gs_vulkan_test_support.h"

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace gs_cpu_test;
using namespace gs_vulkan_test;

namespace {

// The scale and sample count asked of the backend. The fixture also expects to get exactly these
// back, so a combination the driver would reduce does not belong in the list.
struct Quality {
  u32 scale, msaa;
};

// Colour and depth sit on the second vertex, while the first keeps the helper's defaults. The
// colour is unpacked from the low byte up: 0x80102030 gives red 0x30, green 0x20, blue 0x10 and
// alpha 0x80. The default depth test of 1 passes always.
GSPrimitiveRecord flatSprite(float x0, float y0, float x1, float y1, u32 rgba, double z, u32 ztst = 1) {
  GSDrawState st = Scene::baseState();
  st.prim.type = 6;
  st.context.test = testBits(0, 1, 0, 0, 0, 0, 1, ztst);
  return Scene::record(st, {vtx(x0, y0), vtx(x1, y1, u8(rgba), u8(rgba >> 8), u8(rgba >> 16), u8(rgba >> 24), z)});
}

// All three vertices carry the same colour and depth, so interpolation cannot introduce
// differences inside the triangle.
GSPrimitiveRecord flatTriangle(u32 rgba, double z) {
  GSDrawState st = Scene::baseState();
  st.context.test = testBits(0, 1, 0, 0, 0, 0, 1, 2);  // GEQUAL
  const u8 r = u8(rgba), g = u8(rgba >> 8), b = u8(rgba >> 16), a = u8(rgba >> 24);
  return Scene::record(st, {vtx(20, 20, r, g, b, a, z), vtx(120, 30, r, g, b, a, z), vtx(50, 110, r, g, b, a, z)});
}

// Flat sprites and a triangle, one depth-tested over another.
std::vector<GSPrimitiveRecord> flatScene() {
  // Order and depth matter. The triangle at 200 covers the background at 100 but stays behind the
  // sprite at 300. The last sprite at 150 passes over the background and fails wherever the
  // triangle was drawn.
  return {flatSprite(0, 0, 128, 128, 0x80102030, 100), flatSprite(8, 8, 40, 24, 0x80C0B0A0, 300),
          flatTriangle(0x80406080, 200), flatSprite(30, 30, 90, 60, 0x80FFFFFF, 150, 2)};
}

// A pixel whose 3 x 3 neighbourhood holds one value in `plane`.
bool interior(const std::vector<u8>& memory, u32 psm, u32 bp, u32 x, u32 y) {
  // The coordinates are unsigned and the loop reaches one pixel back, so callers must pass x and y
  // of at least 1.
  const u32 centre = gsPixelReader(psm)(memory.data(), bp, 4, x, y);
  for (u32 dy = 0; dy < 3; ++dy)
    for (u32 dx = 0; dx < 3; ++dx)
      if (gsPixelReader(psm)(memory.data(), bp, 4, x + dx - 1, y + dy - 1) != centre) return false;
  return true;
}

// A scene whose draws go to a Vulkan backend on the software driver.
struct VulkanScene {
  VulkanScene(u32 scale, u32 msaa) {
    // The driver is chosen before the backend is constructed, because construction is what brings
    // the device up.
    pinSoftwareDriver();
    auto backend = std::make_unique<GSVulkanBackend>(scale, msaa);
    // A non-owning pointer, taken before the scene receives the backend, and valid only while
    // `scene` lives.
    vulkan = backend.get();
    scene = std::make_unique<Scene>(std::move(backend));
  }
  GSVulkanBackend* vulkan = nullptr;
  std::unique_ptr<Scene> scene;
};

// Inherits the scene so that test bodies reach `scene` and `vulkan` directly, with a fresh backend
// for each test and parameter.
class VulkanQuality : public ::testing::TestWithParam<Quality>, protected VulkanScene {
 protected:
  VulkanQuality() : VulkanScene(GetParam().scale, GetParam().msaa) {}
  // These checks stand here and not in the constructor because a fatal assertion returns from its
  // function, and a failure in SetUp also skips the test body.
  void SetUp() override {
    ASSERT_TRUE(vulkan->isInitialized());
    ASSERT_EQ(vulkan->renderScale(), GetParam().scale);
    ASSERT_EQ(vulkan->msaaSamples(), GetParam().msaa);
  }
  // The frame base counts pages and the pixel access takes blocks, 32 to a page.
  u32 framePixel(u32 x, u32 y) { return vulkan->readPixel(PSMCT32, kFrameFbp * 32, 4, x, y); }
};

TEST_P(VulkanQuality, TargetsAreDrawnAtRenderResolution) {
  scene->draw(flatSprite(0, 0, 8, 8, 0x80112233, 5));
  // Draws are batched, so the flush makes the targets exist before they are inspected.
  scene->renderer().flushDraws();
  const auto& impl = vulkan->impl();
  ASSERT_EQ(impl.targets.colour().size(), 1u);
  const RenderTarget& target = *impl.targets.colour().begin()->second;
  // An 8 x 8 sprite still gets a target for the whole 256-pixel buffer width, so at scale 3 the
  // image is 768 x 1536.
  EXPECT_EQ(target.colour.width, 256 * GetParam().scale);
  EXPECT_EQ(target.colour.height, 512 * GetParam().scale);
  // The colour image stays single-sampled at every setting and the samples live in a separate
  // image. Depth has one image, which carries the samples itself.
  EXPECT_EQ(target.colour.samples, 1u);
  EXPECT_EQ(target.msaa.samples, GetParam().msaa > 1 ? GetParam().msaa : 1u);
  const DepthTarget& depth = *impl.targets.depth().begin()->second;
  EXPECT_EQ(depth.depth.samples, GetParam().msaa);
  EXPECT_EQ(depth.depth.width, target.colour.width);
}

TEST_P(VulkanQuality, FlatInteriorsMatchTheSoftwareRasterizer) {
  Scene software;
  for (const GSPrimitiveRecord& r : flatScene()) software.draw(r);
  for (const GSPrimitiveRecord& r : flatScene()) scene->draw(r);
  scene->renderer().syncLocalMemory(3);
  std::vector<u8> drawn;
  scene->renderer().copyLocalMemory(drawn);
  size_t checked = 0;
  for (const auto& [psm, bp] : {std::pair{u32(PSMCT32), kFrameFbp * 32}, {u32(PSMZ32), kDepthZbp * 32}})
    for (u32 y = 1; y < 255; ++y)
      for (u32 x = 1; x < 255; ++x) {
        // The software picture decides which pixels count as flat, so an error in the GPU picture
        // cannot exclude itself from the check.
        if (!interior(software.memory, psm, bp, x, y)) continue;
        ++checked;
        const u32 want = gsPixelReader(psm)(software.memory.data(), bp, 4, x, y);
        const u32 got = gsPixelReader(psm)(drawn.data(), bp, 4, x, y);
        ASSERT_EQ(got, want) << "psm " << psm << " at " << x << ", " << y;
      }
  // Keeps the test from passing with hardly any comparisons: 254 x 254 positions in two planes
  // give 129032 candidates.
  EXPECT_GT(checked, 20000u);
}

// The second sprite lies away from the written pixel but uses the same target, so a readback of
// the whole target would bring the old colour back over the CPU's value. The neighbour at (11, 10)
// shows that the first draw is still there.
TEST_P(VulkanQuality, BytesTheCpuWroteAfterADrawSurviveTheNextReadback) {
  scene->draw(flatSprite(0, 0, 64, 64, 0x80445566, 10));
  vulkan->writePixel(PSMCT32, kFrameFbp * 32, 4, 10, 10, 0x0BADF00D);  // over the drawn area
  scene->draw(flatSprite(100, 100, 120, 120, 0x80778899, 10));          // the same target again
  EXPECT_EQ(framePixel(10, 10), 0x0BADF00Du);
  EXPECT_EQ(framePixel(11, 10), 0x80445566u);
  EXPECT_EQ(framePixel(110, 110), 0x80778899u);
}

TEST_P(VulkanQuality, ADrawReadingItsDestinationSeesTheScaledTarget) {
  scene->draw(flatSprite(0, 0, 32, 32, 0x80402010, 1));
  GSPrimitiveRecord bright = flatSprite(0, 0, 32, 32, 0xC0808080, 1);
  bright.state.prim.abe = 1;
  bright.state.context.alpha = alphaBits(0, 1, 0, 1, 0);  // (Cs - Cd) * As + Cd, As above one
  scene->draw(bright);
  // As is 0xC0 / 0x80 = 1.5. Red is (128 - 16) * 1.5 + 16 = 184 (0xB8), green (128 - 32) * 1.5 +
  // 32 = 176 (0xB0) and blue (128 - 64) * 1.5 + 64 = 160 (0xA0). Alpha is the source's own.
  EXPECT_EQ(framePixel(16, 16), 0xC0A0B0B8u);
}

TEST(VulkanQualitySettings, ChangesRebuildTheTargetsAndKeepLocalMemory) {
  VulkanScene vulkanScene(2, 1);
  GSVulkanBackend& vulkan = *vulkanScene.vulkan;
  Scene& scene = *vulkanScene.scene;
  ASSERT_TRUE(vulkan.isInitialized());
  scene.draw(flatSprite(0, 0, 64, 64, 0x80445566, 10));
  std::vector<u8> before, after;
  scene.renderer().copyLocalMemory(before);
  vulkan.setDisplayAspect(16.0f / 9.0f);
  EXPECT_EQ(vulkan.renderScale(), 2u);
  // 16:9 is 4/3 times as wide as 4:3, so scale 2 needs 2.67 across, rounded up to 3.
  EXPECT_EQ(vulkan.horizontalRenderScale(), 3u);
  scene.renderer().copyLocalMemory(after);
  EXPECT_TRUE(before == after);
  EXPECT_TRUE(vulkan.impl().targets.colour().empty());
  vulkan.setMsaa(4);
  EXPECT_EQ(vulkan.msaaSamples(), 4u);
  // Out-of-range requests are clamped to 4, not refused.
  vulkan.setRenderScale(7);
  EXPECT_EQ(vulkan.renderScale(), 4u);
  vulkan.setRenderScale(1);
  EXPECT_EQ(vulkan.horizontalRenderScale(), 2u);  // 16:9 at scale 1
  scene.draw(flatSprite(32, 32, 96, 96, 0x80778899, 20));
  EXPECT_EQ(vulkan.readPixel(PSMCT32, kFrameFbp * 32, 4, 10, 10), 0x80445566u);  // reloaded from local memory
  // (40, 40) lies in both sprites and shows the later one, while (10, 10) above lies only in the
  // one drawn before the settings changed.
  EXPECT_EQ(vulkan.readPixel(PSMCT32, kFrameFbp * 32, 4, 40, 40), 0x80778899u);
  const RenderTarget& target = *vulkan.impl().targets.colour().begin()->second;
  EXPECT_EQ(target.colour.width, 256u * 2);
  EXPECT_EQ(target.msaa.samples, 4u);
  vulkan.setDisplayAspect(std::nanf(""));  // back to 4:3
  EXPECT_EQ(vulkan.horizontalRenderScale(), 1u);
  // 6 is rounded down to the level 4, then limited by the device.
  vulkan.setAnisotropy(6);
  EXPECT_EQ(vulkan.anisotropy(), std::min(4u, vulkan.maxAnisotropy()));
}

TEST_P(VulkanQuality, DisplayReadsMatchTheSoftwareRasterizerAndRepeatFromLocalMemory) {
  GSDisplayState display;
  display.pmode = 1;
  display.dispfb1 = u64(kFrameFbp) | u64(4) << 9 | u64(PSMCT32) << 15;  // FBW 4
  display.display1 = u64(255) << 32 | u64(223) << 44;                   // 256 x 224
  Scene software;
  for (const GSPrimitiveRecord& r : flatScene()) software.draw(r);
  for (const GSPrimitiveRecord& r : flatScene()) scene->draw(r);
  const GSDisplayImage expected = software.renderer().readDisplayImage(display);
  const GSDisplayImage first = vulkan->readDisplayImage(display);
  // Counted after the first read, which may itself submit work to fetch the picture.
  const u64 submits = vulkan->impl().ring.submitCount();
  const GSDisplayImage again = vulkan->readDisplayImage(display);
  EXPECT_EQ(vulkan->impl().ring.submitCount(), submits);  // nothing new drawn: nothing submitted
  EXPECT_TRUE(again.pixels == first.pixels);
  ASSERT_EQ(first.width, expected.width);
  ASSERT_EQ(first.pixels.size(), expected.pixels.size());
  // Only a few points away from edges are compared, since edges are filtered. Rows are
  // GS_CANVAS_WIDTH pixels apart in both images.
  for (const auto& [x, y] : {std::pair{2u, 2u}, {20u, 15u}, {60u, 45u}, {100u, 100u}})
    EXPECT_EQ(std::memcmp(&first.pixels[(y * GS_CANVAS_WIDTH + x) * 4], &expected.pixels[(y * GS_CANVAS_WIDTH + x) * 4], 4), 0)
        << x << ", " << y;
}

TEST(VulkanQualitySettings, TheWidestDepthTargetReadsBackWithinTheBuffer) {
  VulkanScene vulkanScene(4, 1);
  GSVulkanBackend& vulkan = *vulkanScene.vulkan;
  Scene& scene = *vulkanScene.scene;
  ASSERT_TRUE(vulkan.isInitialized());
  vulkan.setDisplayAspect(16.0f / 9.0f);
  ASSERT_EQ(vulkan.horizontalRenderScale(), 6u);
  GSPrimitiveRecord r = flatSprite(0, 0, 64, 16, 0x80112233, 0x123456);
  r.state.context.frame.fbw = 16;  // 1024 wide: 6144 device pixels, 48 MiB of depth at full size
  // The scissor is widened along with the buffer so that it spans all 1024 pixels.
  r.state.context.scax1 = 1023;
  r.state.context.zbp = 256;
  scene.draw(r);
  EXPECT_EQ(vulkan.readPixel(PSMZ32, 256 * 32, 16, 10, 10), 0x123456u);
  EXPECT_EQ(vulkan.readPixel(PSMCT32, kFrameFbp * 32, 16, 10, 10), 0x80112233u);
}

// Test name suffixes must be unique and alphanumeric, hence forms such as Scale2Msaa1.
std::string qualityName(const testing::TestParamInfo<Quality>& info) {
  char text[32];
  std::snprintf(text, sizeof text, "Scale%uMsaa%u", info.param.scale, info.param.msaa);
  return text;
}

// Two samples are left out because the software driver offers only 1 and 4.
INSTANTIATE_TEST_SUITE_P(ScalesAndSamples, VulkanQuality,
                         testing::Values(Quality{2, 1}, Quality{1, 4}, Quality{2, 4}, Quality{3, 1}), qualityName);

}  // namespace
