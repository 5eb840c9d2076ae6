// The GPU draw road against local memory: what the CPU side sees after GPU
// draws, and what the GPU sees after CPU writes.
#include "gs/cpu/gs_raster_test_scene.h"
#include "gs/vulkan/gs_vulkan_profile.h"
#include "gs/vulkan/gs_vulkan_test_support.h"
#include "platform/env_flags.h"

using namespace gs_cpu_test;
using namespace gs_vulkan_test;

namespace {

class VulkanDraw : public ::testing::Test {
 protected:
  VulkanDraw() {
    pinSoftwareDriver();
    auto backend = std::make_unique<GSVulkanBackend>(1, 1);
    vulkan = backend.get();
    scene = std::make_unique<Scene>(std::move(backend));
  }
  void SetUp() override { ASSERT_TRUE(vulkan->isInitialized()); }

  static GSPrimitiveRecord flatSprite(float x0, float y0, float x1, float y1, u32 rgba, double z = 0) {
    GSDrawState st = Scene::baseState();
    st.prim.type = 6;
    return Scene::record(st, {vtx(x0, y0), vtx(x1, y1, u8(rgba), u8(rgba >> 8), u8(rgba >> 16), u8(rgba >> 24), z)});
  }
  u32 framePixel(u32 x, u32 y) { return vulkan->readPixel(PSMCT32, kFrameFbp * 32, 4, x, y); }

  GSVulkanBackend* vulkan = nullptr;
  std::unique_ptr<Scene> scene;
};

TEST_F(VulkanDraw, EqualSpritesShareOneBatch) {
  scene->draw(flatSprite(0, 0, 8, 8, 0x80112233));
  scene->draw(flatSprite(16, 0, 24, 8, 0x80112233));
  ASSERT_EQ(vulkan->impl().batches.size(), 1u);
  EXPECT_EQ(vulkan->impl().batches[0].vertexCount, 12u);
  EXPECT_EQ(vulkan->impl().gpuDraws, 0u);  // nothing recorded before a flush
  EXPECT_EQ(framePixel(20, 4), 0x80112233u);
  EXPECT_EQ(vulkan->impl().gpuDraws, 1u);
}

TEST_F(VulkanDraw, PixelReadsAndClutLoadsSeeGpuDraws) {
  // The sprite covers the CLUT's block too: the load must read GPU pixels.
  scene->draw(flatSprite(0, 0, 64, 32, 0x80C0FFEE));
  EXPECT_EQ(framePixel(63, 31), 0x80C0FFEEu);
  EXPECT_EQ(framePixel(64, 0), gsPixelReader(PSMCT32)(scene->reference.data(), 0, 4, 64, 0));  // as seeded
  scene->draw(flatSprite(0, 0, 16, 16, 0x80ABCDEF));
  GSTex0Record tex0;
  tex0.psm = PSMT8;
  tex0.cbp = kFrameFbp * 32;
  tex0.cpsm = PSMCT32;
  tex0.cld = 1;
  scene->renderer().loadClut(tex0, GSTexClutRecord{});
  GSCpuBackend& model = vulkan->impl().cpu;
  EXPECT_EQ(model.clut[0] | u32(model.clut[256]) << 16, 0x80ABCDEFu);
}

TEST_F(VulkanDraw, TexturesThatLoadNoClutLeaveTheGpuDrawsUnread) {
  GSVulkanBackend::Impl& v = vulkan->impl();
  v.cpu.cbp0 = kFrameFbp * 32;
  struct Case {
    u8 psm, cld;
    const char* what;
  } cases[] = {
      {PSMCT32, 1, "not indexed"},
      {PSMT8, 0, "CLD 0 keeps the CLUT"},
      {PSMT4, 4, "CLD 4 with the saved base"},
  };
  for (const Case& c : cases) {
    scene->draw(flatSprite(0, 0, 64, 32, 0x80C0FFEE));
    scene->renderer().flushDraws();
    GSTex0Record tex0;
    tex0.psm = c.psm;
    tex0.cbp = kFrameFbp * 32;
    tex0.cpsm = PSMCT32;
    tex0.cld = c.cld;
    scene->renderer().loadClut(tex0, GSTexClutRecord{});
    const RenderTarget& target = *v.targets.colour().begin()->second;
    EXPECT_GT(target.drawStamp, target.syncStamp) << c.what << ": read back for nothing";
    v.syncToLocalMemory();
  }
}

TEST_F(VulkanDraw, CpuWritesReachTheNextGpuDraw) {
  scene->draw(flatSprite(0, 0, 32, 32, 0x80000000 | 0x102030));
  vulkan->writePixel(PSMCT32, kFrameFbp * 32, 4, 40, 40, 0x12345678);  // beside the drawn area
  vulkan->writePixel(PSMCT32, kFrameFbp * 32, 4, 5, 5, 0x0BADF00D);    // over it
  // A blended draw over both reads the destination the CPU left.
  GSPrimitiveRecord keep = flatSprite(0, 0, 64, 64, 0x00FFFFFF);
  keep.state.prim.abe = 1;
  keep.state.context.alpha = alphaBits(0, 1, 0, 1, 0);  // (Cs - Cd) * As + Cd with As 0: Cd
  scene->draw(keep);
  // Colour kept from the destination, alpha written from the source.
  EXPECT_EQ(framePixel(40, 40), 0x00345678u);
  EXPECT_EQ(framePixel(5, 5), 0x00ADF00Du);
  EXPECT_EQ(framePixel(6, 6), 0x00102030u);
}

// A write in the frame's own layout reloads its pixels alone; one in
// another format, the cells of the units it wrote.
TEST_F(VulkanDraw, ACpuWriteReloadsOnlyItsPixelsOrItsUnits) {
  struct Case {
    const char* name;
    u32 psm, value;
    PixelRect stale;
    u32 kept;  // (5, 40) after a draw keeping the destination's colour
  } cases[] = {{"in the frame's layout", PSMCT32, 0x12345678, {5, 40, 6, 41}, 0x00345678},
               {"as a 24-bit pixel", PSMCT24, 0x00ABCDEF, {0, 40, 8, 42}, 0x00ABCDEF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene->draw(flatSprite(0, 0, 64, 64, 0x80102030));
    EXPECT_EQ(framePixel(5, 5), 0x80102030u);  // landed in local memory
    vulkan->writePixel(c.psm, kFrameFbp * 32, 4, 5, 40, c.value);  // page row 1: rows 32..63
    const RenderTarget& target = *vulkan->impl().targets.colour().begin()->second;
    EXPECT_FALSE(target.needsReload);
    EXPECT_EQ(target.staleEnd, target.staleFirst);  // no page rows
    ASSERT_EQ(target.staleRects.size(), 1u);
    const PixelRect& r = target.staleRects[0];
    EXPECT_EQ(std::vector<u32>({r.x0, r.y0, r.x1, r.y1}), std::vector<u32>({c.stale.x0, c.stale.y0, c.stale.x1, c.stale.y1}));
    GSPrimitiveRecord keep = flatSprite(0, 0, 64, 64, 0x00FFFFFF);
    keep.state.prim.abe = 1;
    keep.state.context.alpha = alphaBits(0, 1, 0, 1, 0);  // Cd, alpha from the source
    scene->draw(keep);
    EXPECT_EQ(framePixel(5, 40), c.kept);
    EXPECT_EQ(framePixel(5, 5), 0x00102030u);
    EXPECT_EQ(target.staleEnd, 0u);
    EXPECT_TRUE(target.staleRects.empty());
  }
}

TEST_F(VulkanDraw, HostToLocalToHostRoundTripAroundGpuDraws) {
  scene->draw(flatSprite(0, 0, 64, 64, 0x80445566));
  GSTransferRegisters up;
  up.dbp = kTextureTbp;
  up.dbw = 1;
  up.dpsm = PSMCT32;
  up.rrw = 8;
  up.rrh = 8;
  up.xdir = 0;
  std::vector<u32> pixels(64);
  for (u32 i = 0; i < 64; ++i) pixels[i] = 0x01010101u * i;
  vulkan->beginTransfer(up);
  vulkan->writeImageData(reinterpret_cast<const u8*>(pixels.data()), 256);
  GSTransferRegisters down = up;
  down.sbp = kTextureTbp;
  down.sbw = 1;
  down.spsm = PSMCT32;
  down.xdir = 1;
  vulkan->beginTransfer(down);
  std::vector<u32> back(64);
  EXPECT_EQ(vulkan->readTransferData(back.data(), 256), 256u);
  EXPECT_EQ(back, pixels);
  EXPECT_EQ(framePixel(10, 10), 0x80445566u);
}

TEST_F(VulkanDraw, AnUploadOverTheWholeTargetDropsItsDrawsUnread) {
  GSPrimitiveRecord r = flatSprite(0, 0, 64, 8, 0x80445566);
  r.state.context.test = testBits(0, 1, 0, 0, 0, 0, 0, 1);  // no depth: only the frame is drawn
  scene->draw(r);
  vulkan->flushDraws();
  GSTransferRegisters up;
  up.dbp = kFrameFbp * 32;
  up.dbw = 4;
  up.dpsm = PSMCT32;
  up.rrw = 256;
  up.rrh = 256;  // every row the scissor lets the target hold
  up.xdir = 0;
  std::vector<u32> pixels(256 * 256);
  for (u32 i = 0; i < pixels.size(); ++i) pixels[i] = 0x01000000u | i;
  const auto upload = [&](u32 rows) {
    vulkan->beginTransfer(up);
    vulkan->writeImageData(reinterpret_cast<const u8*>(pixels.data()), 256 * rows * 4);
  };
  u64 submits = vulkan->impl().ring.submitCount();
  upload(256);
  EXPECT_EQ(vulkan->impl().ring.submitCount(), submits);  // nothing was read back
  EXPECT_EQ(framePixel(10, 2), 0x01000000u | (2 * 256 + 10));
  scene->draw(r);  // the target reloads the upload first
  EXPECT_EQ(framePixel(100, 2), 0x01000000u | (2 * 256 + 100));
  EXPECT_EQ(framePixel(10, 2), 0x80445566u);
  scene->draw(flatSprite(0, 0, 64, 8, 0x80778899));
  vulkan->flushDraws();
  up.dbp = 16 * 32;  // the lower half only, away from the draws: nothing is read back
  up.rrh = 128;
  submits = vulkan->impl().ring.submitCount();
  upload(128);
  EXPECT_EQ(vulkan->impl().ring.submitCount(), submits);
  EXPECT_EQ(framePixel(10, 4), 0x80778899u);
  EXPECT_EQ(framePixel(10, 130), 0x01000000u | (2 * 256 + 10));
  scene->draw(flatSprite(0, 0, 64, 8, 0x80ABCDEF));
  vulkan->flushDraws();
  up.dbp = 0;  // the upper half, over the draws, in the frame's layout: nothing is read back either
  submits = vulkan->impl().ring.submitCount();
  upload(128);
  EXPECT_EQ(vulkan->impl().ring.submitCount(), submits);
  EXPECT_EQ(framePixel(10, 4), 0x01000000u | (4 * 256 + 10));
  EXPECT_EQ(framePixel(70, 4), 0x01000000u | (4 * 256 + 70));
  EXPECT_EQ(framePixel(10, 130), 0x01000000u | (2 * 256 + 10));
}

TEST_F(VulkanDraw, TargetsOverTheSamePagesSeeEachOthersDraws) {
  GSPrimitiveRecord wide = flatSprite(0, 0, 32, 32, 0x80102030);
  wide.state.context.test = testBits(0, 1, 0, 0, 0, 0, 0, 1);
  GSPrimitiveRecord narrow = wide;  // FBW 2 at the same base: page 0 holds the same pixels
  narrow.vertices[1] = flatSprite(0, 0, 16, 16, 0x80A0B0C0).vertices[1];
  narrow.state.context.frame.fbw = 2;
  scene->draw(wide);
  scene->draw(narrow);
  EXPECT_EQ(framePixel(5, 5), 0x80A0B0C0u);
  EXPECT_EQ(framePixel(20, 20), 0x80102030u);
  GSPrimitiveRecord keep = flatSprite(0, 0, 32, 32, 0x00FFFFFF);
  keep.state.context.test = wide.state.context.test;
  keep.state.prim.abe = 1;
  keep.state.context.alpha = alphaBits(0, 1, 0, 1, 0);  // Cd, alpha from the source
  scene->draw(keep);  // into the FBW 4 target, which must see the FBW 2 draw
  EXPECT_EQ(framePixel(5, 5), 0x00A0B0C0u);
  EXPECT_EQ(framePixel(20, 20), 0x00102030u);
}

TEST_F(VulkanDraw, Z16DepthKeepsTheFormatsBits) {
  GSPrimitiveRecord r = flatSprite(0, 0, 4, 4, 0x80FFFFFF, 0x12345);
  r.state.context.zpsm = PSMZ16;
  scene->draw(r);
  const HostVertex& v = vulkan->impl().vertices.front();
  EXPECT_EQ(v.depth, float(0x2345 / 65535.0));
  EXPECT_EQ(vulkan->readPixel(PSMZ16, kDepthZbp * 32, 4, 1, 1), 0x2345u);
}

TEST_F(VulkanDraw, DrawsThatReadTheirDestinationBlendInTheShader) {
  scene->draw(flatSprite(0, 0, 32, 32, 0x80402010));
  GSPrimitiveRecord masked = flatSprite(0, 0, 16, 32, 0x80FFEEDD);
  masked.state.context.frame.fbmsk = 0x00F00F00;  // partial bytes keep the destination's bits
  scene->draw(masked);
  GSPrimitiveRecord bright = flatSprite(16, 0, 32, 32, 0xC0808080);
  bright.state.prim.abe = 1;
  bright.state.context.alpha = alphaBits(0, 1, 0, 1, 0);  // (Cs - Cd) * As + Cd, As above one
  scene->draw(bright);
  ASSERT_EQ(vulkan->impl().batches.size(), 3u);  // each reads the destination as it was
  EXPECT_EQ(framePixel(4, 4), 0x804FE0DDu);  // G (EE & F0) | (20 & 0F), B (FF & 0F) | (40 & F0)
  // R (0x80 - 0x10) * 0xC0 >> 7 + 0x10 = 0xB8, G 0xB0, B 0xA0; alpha from the source.
  EXPECT_EQ(framePixel(20, 4), 0xC0A0B0B8u);
}

VkResult VKAPI_PTR lostDeviceSubmit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) { return VK_ERROR_DEVICE_LOST; }

TEST_F(VulkanDraw, ALostDeviceHandsEveryLaterDrawToTheModel) {
  testing::internal::CaptureStderr();
  {
    EntryPointSwap<PFN_vkQueueSubmit> swap(vkQueueSubmit, lostDeviceSubmit);
    scene->draw(flatSprite(0, 0, 8, 8, 0x80010203));
    vulkan->flushDraws();
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[vk-err] vkQueueSubmit failed: -4\n[vk-err] device lost; drawing continues in software\n");
  scene->draw(flatSprite(0, 0, 8, 8, 0x80302010));
  EXPECT_EQ(framePixel(4, 4), 0x80302010u);
  EXPECT_TRUE(vulkan->impl().batches.empty());
}

// A DECAL sprite over the 16 x 16 CT32 texture at kTextureTbp, one texel per pixel.
GSPrimitiveRecord texturedSprite(float x, float y) {
  GSDrawState st = Scene::baseState();
  st.prim.type = 6;
  st.prim.tme = 1;
  st.prim.fst = 1;
  st.context.tex0 = GSTex0Record{};
  st.context.tex0.tbp0 = kTextureTbp;
  st.context.tex0.tbw = 1;
  st.context.tex0.psm = PSMCT32;
  st.context.tex0.tw = st.context.tex0.th = 4;
  st.context.tex0.tcc = 1;
  st.context.tex0.tfx = 1;
  st.textureWidth = st.textureHeight = 16;
  GSVertex a = vtx(x, y), b = vtx(x + 16, y + 16);
  b.u = 16 * 16;
  b.v = 16 * 16;
  return Scene::record(st, {a, b});
}

TEST_F(VulkanDraw, ATargetDrawnThenSampled) {
  GSPrimitiveRecord into = flatSprite(0, 0, 16, 16, 0x80635241);
  into.state.context.frame = {kTextureTbp / 32, 1, PSMCT32, 0};
  scene->draw(into);  // the texture's pages, drawn on the GPU
  scene->draw(texturedSprite(100, 100));
  EXPECT_EQ(framePixel(107, 109), 0x80635241u);
  EXPECT_EQ(vulkan->impl().textures.validEntries(), 0u);  // sampled from the target, never decoded
}

TEST_F(VulkanDraw, PendingDrawsKeepTheTexelsTheyWereGiven) {
  for (u32 y = 0; y < 16; ++y)
    for (u32 x = 0; x < 16; ++x) scene->poke(PSMCT32, kTextureTbp, 1, x, y, 0x80000000 | (x << 8) | y);
  scene->draw(texturedSprite(0, 0));
  ASSERT_EQ(vulkan->impl().batches.size(), 1u);
  vulkan->writePixel(PSMCT32, kTextureTbp, 1, 3, 4, 0x80FFFFFF);  // after the draw, before its flush
  vulkan->textureFlush();
  EXPECT_EQ(framePixel(3, 4), 0x80000304u);
  scene->draw(texturedSprite(32, 0));
  EXPECT_EQ(framePixel(35, 4), 0x80FFFFFFu);
}

}  // namespace

namespace {

TEST_F(VulkanDraw, AlphaFailModesWriteWhatTheModeKeeps) {
  struct Case {
    u32 afail;
    bool frame, alpha, depth;
  };
  const Case cases[] = {{1, true, true, false}, {2, false, false, true}, {3, true, false, false}};
  for (const Case& c : cases) {
    const float x = float(c.afail * 32);
    GSPrimitiveRecord r = flatSprite(x, 0, x + 16, 16, 0x40A0B0C0, 0x1000);
    r.state.context.test = testBits(1, 5, 0x80, c.afail, 0, 0, 1, 1);  // alpha 0x40 fails GEQUAL 0x80
    scene->draw(r);
    EXPECT_FALSE(vulkan->impl().batches.empty()) << "mode " << c.afail << " is drawn on the GPU";
    const u32 seededFrame = gsPixelReader(PSMCT32)(scene->reference.data(), kFrameFbp * 32, 4, u32(x) + 4, 4);
    const u32 seededDepth = gsPixelReader(PSMZ32)(scene->reference.data(), kDepthZbp * 32, 4, u32(x) + 4, 4);
    const u32 rgb = c.frame ? 0xA0B0C0u : seededFrame & 0xFFFFFF;
    const u32 alpha = c.alpha ? 0x40000000u : seededFrame & 0xFF000000u;
    EXPECT_EQ(framePixel(u32(x) + 4, 4), rgb | alpha) << "mode " << c.afail;
    EXPECT_EQ(vulkan->readPixel(PSMZ32, kDepthZbp * 32, 4, u32(x) + 4, 4), c.depth ? 0x1000u : seededDepth)
        << "mode " << c.afail;
  }
}

TEST_F(VulkanDraw, BilinearTexturesAreFilteredOnTheGpu) {
  for (u32 y = 0; y < 16; ++y)
    for (u32 x = 0; x < 16; ++x) scene->poke(PSMCT32, kTextureTbp, 1, x, y, x & 1 ? 0x80FFFFFF : 0x80000000);
  GSPrimitiveRecord r = texturedSprite(0, 0);
  r.state.bilinear = 1;  // each pixel lies midway between two columns
  scene->draw(r);
  ASSERT_EQ(vulkan->impl().batches.size(), 1u);
  const u32 mixed = framePixel(4, 4) & 0xFF;
  EXPECT_GE(mixed, 0x7Fu);
  EXPECT_LE(mixed, 0x80u);
}

}  // namespace

namespace {

// The two halves of a 640 x 448 frame (FBW 10), split along a diagonal.
std::vector<GSPrimitiveRecord> clearingTriangles(u32 rgba) {
  GSDrawState st = Scene::baseState();
  st.context.frame.fbw = 10;
  st.context.scax1 = 639;
  st.context.scay1 = 447;
  st.context.test = testBits(0, 1, 0, 0, 0, 0, 0, 1);
  st.context.zmsk = 1;
  const u8 r = u8(rgba), g = u8(rgba >> 8), b = u8(rgba >> 16), a = u8(rgba >> 24);
  const GSVertex tl = vtx(0, 0, r, g, b, a), tr = vtx(640, 0, r, g, b, a);
  const GSVertex bl = vtx(0, 448, r, g, b, a), br = vtx(640, 448, r, g, b, a);
  return {Scene::record(st, {tl, tr, bl}), Scene::record(st, {tr, br, bl})};
}

TEST_F(VulkanDraw, TwoTrianglesClearingTheFrameAreOneOverwrite) {
  for (const GSPrimitiveRecord& r : clearingTriangles(0x80203040)) scene->draw(r);
  const auto& impl = vulkan->impl();
  ASSERT_EQ(impl.batches.size(), 1u);
  EXPECT_EQ(impl.batches[0].vertexCount, 6u);
  EXPECT_EQ(impl.targets.fullOverwrites(), 1u);
  for (const GSPrimitiveRecord& r : clearingTriangles(0x80506070)) scene->draw(r);
  EXPECT_EQ(impl.targets.fullOverwrites(), 1u);  // the target was drawn before in the list
  const std::vector<GSPrimitiveRecord> halves = clearingTriangles(0x80000000);
  GSPrimitiveRecord skewed = halves[1];
  skewed.vertices[1].x = 600;  // no longer covers the frame
  scene->draw(halves[0]);
  scene->draw(skewed);
  vulkan->flushDraws();
  EXPECT_EQ(impl.targets.fullOverwrites(), 1u);
  vulkan->setInterpolationGuide(true);
  for (GSPrimitiveRecord r : clearingTriangles(0x80102030)) {
    r.state.context.frame.fbp = 160;  // a frame not drawn yet
    scene->draw(r);
  }
  EXPECT_EQ(impl.targets.fullOverwrites(), 2u) << "in guide mode too";
}

TEST_F(VulkanDraw, AnOverwriteAfterACpuWriteLoadsNothingAndKeepsRowsBelow) {
  for (const GSPrimitiveRecord& r : clearingTriangles(0x80203040)) scene->draw(r);
  const u32 frameWidth = 10;
  EXPECT_EQ(vulkan->readPixel(PSMCT32, 0, frameWidth, 5, 5), 0x80203040u);
  vulkan->writePixel(PSMCT32, 0, frameWidth, 7, 7, 0x11111111);      // under the next clear
  vulkan->writePixel(PSMCT32, 0, frameWidth, 9, 470, 0x22222222);    // below its rows
  const u64 uploads = vulkan->impl().targets.targetUploads();
  for (const GSPrimitiveRecord& r : clearingTriangles(0x80605040)) scene->draw(r);
  EXPECT_EQ(vulkan->readPixel(PSMCT32, 0, frameWidth, 7, 7), 0x80605040u);
  EXPECT_EQ(vulkan->readPixel(PSMCT32, 0, frameWidth, 639, 447), 0x80605040u);
  EXPECT_EQ(vulkan->readPixel(PSMCT32, 0, frameWidth, 9, 470), 0x22222222u);
  EXPECT_EQ(vulkan->impl().targets.targetUploads(), uploads);
}

}  // namespace

namespace {

TEST_F(VulkanDraw, ARejectedCpuStateKeepsTheGpuTargets) {
  scene->draw(flatSprite(0, 0, 32, 32, 0x80102030));
  EXPECT_EQ(framePixel(4, 4), 0x80102030u);
  const auto anyStale = [this] {
    for (const auto& [key, target] : vulkan->impl().targets.colour())
      if (target->needsReload || target->staleEnd > target->staleFirst) return true;
    return false;
  };
  ASSERT_FALSE(vulkan->impl().targets.colour().empty());
  ASSERT_FALSE(anyStale());
  std::vector<u8> state;
  ASSERT_TRUE(vulkan->saveState(state));
  std::vector<u8> bad = state;
  bad[0] ^= 0xFF;  // the chunk's tag
  std::size_t position = 0;
  EXPECT_EQ(vulkan->loadState(bad.data(), bad.size(), position), GSStateLoad::Refused);
  EXPECT_EQ(position, 0u);
  EXPECT_FALSE(anyStale());
  EXPECT_EQ(vulkan->loadState(state.data(), state.size(), position), GSStateLoad::Loaded);
  EXPECT_EQ(position, state.size());
  EXPECT_TRUE(anyStale());  // an accepted chunk reloads the targets from local memory
  EXPECT_EQ(framePixel(4, 4), 0x80102030u);
}

TEST(VulkanProfile, TheReportLineCountsAndClears) {
  setenv("VELQUOR_PROFILE", "1", 1);  // read once per process: first here when run alone
  if (!platform::profileEnabled()) GTEST_SKIP() << "profiling was read as off earlier in this process";
  pinSoftwareDriver();
  EXPECT_EQ(takeVulkanProfileLine(), "");
  auto backend = std::make_unique<GSVulkanBackend>(1, 1);
  GSVulkanBackend& vulkan = *backend;
  Scene scene(std::move(backend));
  takeVulkanProfileLine();  // bring-up's own submissions
  GSDrawState st = Scene::baseState();
  st.prim.type = 6;
  scene.draw(Scene::record(st, {vtx(0, 0), vtx(8, 8, 1, 2, 3, 0x80)}));
  EXPECT_EQ(vulkan.readPixel(PSMCT32, kFrameFbp * 32, 4, 1, 1), 0x80030201u);
  const std::string line = takeVulkanProfileLine();
  EXPECT_EQ(line.rfind("[prof-vk] submit=", 0), 0u) << line;
  for (const char* label : {" beginTx=", " upImg=", " flushSync=", " rec=", " rb=", " texCreate=", " wait=", " snap="})
    EXPECT_NE(line.find(label), std::string::npos) << label;
  const size_t texUp = line.find(" texUp="), texCreate = line.find(" texCreate=");
  ASSERT_LT(texUp, texCreate);
  EXPECT_EQ(line.substr(texUp, texCreate - texUp).find('('), std::string::npos);  // time only
  EXPECT_EQ(line.find(" rec=0ms(0)"), std::string::npos);  // the flush was counted
  EXPECT_EQ(takeVulkanProfileLine(), "");
}

}  // namespace

TEST_F(VulkanDraw, BatchesBeyondOneFrameContextAreDrawnInPieces) {
  // 0x90000 vertices (18 MiB) in one batch list: the first sprite repeated,
  // then a second one over its right half. The flush splits the list
  // between triangles and submits it in pieces; later pixels stay on top.
  scene->draw(flatSprite(0, 0, 8, 8, 0x80102030));
  GSVulkanBackend::Impl& impl = vulkan->impl();
  ASSERT_EQ(impl.vertices.size(), 6u);
  const std::vector<HostVertex> sprite = impl.vertices;
  while (impl.vertices.size() < 0x90000) impl.vertices.insert(impl.vertices.end(), sprite.begin(), sprite.end());
  impl.batches.back().vertexCount = u32(impl.vertices.size());
  const u64 flushes = impl.gpuFlushes;
  scene->draw(flatSprite(4, 0, 12, 8, 0x80405060));  // joins the batch, which now flushes
  EXPECT_EQ(impl.gpuFlushes, flushes + 1);
  EXPECT_TRUE(impl.batches.empty());
  for (const FrameContext& context : impl.ring.frames()) EXPECT_LE(context.vertexUsed, VERTEX_BYTES_PER_FRAME);
  EXPECT_EQ(framePixel(2, 4), 0x80102030u);
  EXPECT_EQ(framePixel(6, 4), 0x80405060u);
  EXPECT_EQ(framePixel(11, 7), 0x80405060u);
}
