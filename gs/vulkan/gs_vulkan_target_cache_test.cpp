// Frames beyond 1024 x 512 pixels, target growth and eviction: the draws
// go to the GPU, and local memory afterwards equals what the software
// rasterizer leaves, word for word.
#include "gs/cpu/gs_raster_test_scene.h"
#include "gs/vulkan/gs_vulkan_compare_test_support.h"

using namespace gs_cpu_test;
using namespace gs_vulkan_test;

namespace {

GSPrimitiveRecord depthSprite(const Frame& f, u32 zbp, float y0, float y1, u32 rgba, double z, u32 ztst) {
  GSPrimitiveRecord r = frameSprite(f, 0, y0, 256, y1, rgba);
  r.state.context.zbp = zbp;
  r.state.context.test = testBits(0, 1, 0, 0, 0, 0, 1, ztst);
  r.state.context.zmsk = 0;  // depth written
  r.vertices[1].z = z;
  return r;
}

class VulkanTargetCache : public ::testing::Test, public Backends {
 protected:
  void SetUp() override { ASSERT_TRUE(vulkan->isInitialized()); }
};

TEST_F(VulkanTargetCache, LargeFramesAreDrawnOnTheGpuAsTheModelDrawsThem) {
  const Frame wide{0, 20, PSMCT32}, widest{0, 32, PSMCT32}, tall{0, 10, PSMCT32}, tall16{0, 10, PSMCT16};
  struct Case {
    const char* name;
    Frame frame;
    std::vector<GSPrimitiveRecord> records;
    u32 width, height;  // of the target afterwards
    bool onGpu;
  } cases[] = {
      {"FBW 20 past column 1024", wide,
       {frameSprite(wide, 1000, 10, 1280, 60, 0x80102030), frameSprite(wide, 0, 100, 1280, 101, 0x80405060),
        keepColour(frameSprite(wide, 900, 0, 1200, 120, 0x80FFFFFF))},
       1280, 512, true},
      {"FBW 32 up to column 2047", widest, {frameSprite(widest, 1900, 0, 2048, 40, 0x80A0B0C0)}, 2048, 512, true},
      // Half again the height at least: 768 rows for a draw reaching 700.
      {"rows past 512 grow the target", tall,
       {frameSprite(tall, 0, 0, 640, 64, 0x80112233), frameSprite(tall, 100, 500, 300, 700, 0x80445566),
        keepColour(frameSprite(tall, 0, 0, 640, 720, 0x80FFFFFF))},
       640, 768, true},
      {"16-bit rows past 512", tall16, {frameSprite(tall16, 0, 600, 64, 700, 0x80F8F8F8)}, 640, 768, true},
      // 32 pages a page row: 512 rows hold every page, and row 600 would alias row 88.
      {"rows past every page stay with the model", widest, {frameSprite(widest, 0, 500, 64, 600, 0x80778899)}, 2048, 512,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Backends fixture;  // fresh memories for each case
    for (const GSPrimitiveRecord& r : c.records) fixture.draw(r);
    const u64 draws = fixture.vulkan->impl().gpuDraws + fixture.vulkan->impl().batches.size();
    EXPECT_EQ(draws > 0, c.onGpu);
    const RenderTarget* t = fixture.target(c.frame);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, c.width);
    EXPECT_EQ(t->height, c.height);
    EXPECT_EQ(t->colour.height, c.height);
    EXPECT_EQ(fixture.difference(), "");
  }
}

TEST(VulkanTargetCacheScaled, WideAndGrownTargetsAtScaleTwoKeepTheirPixels) {
  Backends b(2);
  ASSERT_TRUE(b.vulkan->isInitialized());
  const Frame wide{0, 20, PSMCT32};  // 800 rows fit its pages
  b.draw(frameSprite(wide, 1000, 10, 1280, 60, 0x80102030));
  b.draw(frameSprite(wide, 100, 500, 300, 700, 0x80405060));  // grows it to 768 rows
  b.draw(frameSprite(wide, 0, 0, 64, 32, 0x80708090));
  const RenderTarget* t = b.target(wide);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->colour.width, 1280 * b.vulkan->impl().scaleX());
  EXPECT_EQ(t->colour.height, 768 * b.vulkan->impl().scaleY());
  EXPECT_EQ(b.difference(), "");  // flat blocks on whole pixels: exact at any scale
}

// The rows held are copied into the taller images on the GPU: the draws
// before the growth stay unread (at render scale, with their samples).
TEST(VulkanTargetCacheGrowth, AFrameGrowsOnTheGpuWithoutAReadback) {
  struct Case {
    u32 scale, msaa;
  } cases[] = {{1, 1}, {2, 1}, {1, 4}};
  const Frame tall{0, 10, PSMCT32};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << ", " << c.msaa << " samples");
    Backends b(c.scale, c.msaa);
    ASSERT_TRUE(b.vulkan->isInitialized());
    const RenderTarget* t = b.drawUnread(frameSprite(tall, 0, 0, 640, 64, 0x80112233), tall);
    ASSERT_NE(t, nullptr);
    const u64 firstDraw = t->drawStamp;
    b.draw(frameSprite(tall, 100, 500, 300, 700, 0x80445566));  // past row 512
    b.draw(keepColour(frameSprite(tall, 0, 0, 640, 720, 0x80FFFFFF)));
    b.gpu->renderer().flushDraws();
    EXPECT_EQ(t->height, 768u);
    EXPECT_LT(t->syncStamp, firstDraw);
    EXPECT_EQ(b.difference(), "");
  }
}

TEST_F(VulkanTargetCache, DepthTargetsGrowWithTheirFrame) {
  const Frame tall{0, 10, PSMCT32};
  draw(depthSprite(tall, 260, 0, 400, 0x80102030, 500, 1));
  draw(depthSprite(tall, 260, 300, 700, 0x80405060, 400, 1));  // grows the depth target
  // GEQUAL: fails over rows 0..299, where depth from before the growth is kept.
  draw(depthSprite(tall, 260, 0, 720, 0x80708090, 450, 2));
  ASSERT_EQ(vulkan->impl().targets.depth().size(), 1u);
  EXPECT_EQ(vulkan->impl().targets.depth().begin()->second->height, 768u);
  EXPECT_EQ(difference(), "");
}

// One sample: the depth drawn before the growth stays on the GPU, unread.
TEST_F(VulkanTargetCache, AZBufferGrowsWithoutAReadback) {
  const Frame tall{0, 10, PSMCT32};
  draw(depthSprite(tall, 260, 0, 400, 0x80102030, 500, 1));
  gpu->renderer().flushDraws();
  ASSERT_EQ(vulkan->impl().targets.depth().size(), 1u);
  const DepthTarget& depth = *vulkan->impl().targets.depth().begin()->second;
  const u64 firstDraw = depth.drawStamp;
  draw(depthSprite(tall, 260, 300, 700, 0x80405060, 400, 1));
  draw(depthSprite(tall, 260, 0, 720, 0x80708090, 450, 2));  // GEQUAL over both
  gpu->renderer().flushDraws();
  EXPECT_EQ(depth.height, 768u);
  EXPECT_LT(depth.syncStamp, firstDraw);
  EXPECT_EQ(difference(), "");
}

TEST_F(VulkanTargetCache, AFullCacheEvictsTheLeastRecentlyDrawnSyncedTarget) {
  // 70 one-page frames side by side, each read back before the next is drawn.
  for (u32 i = 0; i < 70; ++i) {
    draw(frameSprite({i, 1, PSMCT32}, 0, 0, 64, 32, 0x80000000 | i * 0x030201, 32));
    (void)vulkan->readPixel(PSMCT32, i * 32, 1, 0, 0);
  }
  EXPECT_EQ(vulkan->impl().targets.colour().size(), kTargetLimit);
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(target({i, 1, PSMCT32}), nullptr) << "frame " << i;
  EXPECT_NE(target({6, 1, PSMCT32}), nullptr);
  // An evicted frame comes back from local memory.
  draw(keepColour(frameSprite({0, 1, PSMCT32}, 0, 0, 64, 32, 0x80FFFFFF, 32)));
  EXPECT_EQ(difference(), "");
}

TEST_F(VulkanTargetCache, ADrawThatEvictsTheFrameItSamplesDecodesItFromLocalMemory) {
  for (u32 i = 0; i < kTargetLimit; ++i) {
    draw(frameSprite({i, 1, PSMCT32}, 0, 0, 64, 32, 0x80000000 | i * 0x030201, 32));
    (void)vulkan->readPixel(PSMCT32, i * 32, 1, 0, 0);
  }
  // A 65th frame evicts frame 0, the least recently drawn, which its draw samples.
  GSPrimitiveRecord r = frameSprite({100, 1, PSMCT32}, 0, 0, 64, 32, 0x80808080, 32);
  r.state.prim.tme = r.state.prim.fst = 1;
  GSTex0Record& t = r.state.context.tex0;
  t.tbw = 1, t.psm = PSMCT32, t.tw = 6, t.th = 5, t.tcc = 1, t.tfx = 1;
  r.state.textureWidth = 64, r.state.textureHeight = 32;
  r.vertices[1].u = 64 * 16, r.vertices[1].v = 32 * 16;
  draw(r);
  EXPECT_EQ(target({0, 1, PSMCT32}), nullptr);
  ASSERT_FALSE(vulkan->impl().batches.empty());
  EXPECT_EQ(vulkan->impl().batches.back().textureTarget, nullptr);
  EXPECT_EQ(difference(), "");
}

TEST_F(VulkanTargetCache, TargetsHoldingDrawsAreNeverEvicted) {
  for (u32 i = 0; i < 70; ++i) draw(frameSprite({i, 1, PSMCT32}, 0, 0, 64, 32, 0x80000000 | i * 0x030201, 32));
  EXPECT_EQ(vulkan->impl().targets.colour().size(), 70u);
  EXPECT_EQ(difference(), "");
}

}  // namespace
