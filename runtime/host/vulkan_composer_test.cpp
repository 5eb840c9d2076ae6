// The zero-copy path end to end on the software drivers: a picture the
// Vulkan backend composes into an output slot, imported by OpenGL, reads
// back as the copy path's picture; imports and slot recreations leave no
// descriptor behind.
#include "runtime/host/vulkan_composer.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "gs/cpu/gs_raster_test_scene.h"
#include "gs/vulkan/gs_vulkan_test_support.h"
#include "runtime/present/gl_interop.h"
#include "runtime/present/gl_test_context.h"

using namespace gs_cpu_test;
using gs_vulkan_test::openDescriptors;

namespace {

// Display registers for one circuit showing a picture of the given width and 224 lines. Sizes are
// stored minus one, so width 256 puts 255 at bit 32, and 223 at bit 44 means 224 lines.
GSDisplayState shown(u32 width) {
  GSDisplayState s;
  s.pmode = 1;
  s.dispfb1 = u64(4) << 9;  // FBP 0, FBW 4, CT32
  s.display1 = u64(width - 1) << 32 | u64(223) << 44;
  return s;
}

// Pairs an OpenGL context with a Vulkan backend that exports its output slots. A machine lacking
// either side skips the tests instead of failing them.
class ZeroCopyGl : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    if (!ps2_present::testing::acquireGlContext(reason)) GTEST_SKIP() << "no OpenGL 3.3 context: " << reason;
    // Cleared before the probe, so the outcome does not depend on the environment the test was
    // started from.
    unsetenv("VELQUOR_VK_NO_GL_INTEROP");
    if (!ps2_present::probeGlInterop(gl)) GTEST_SKIP() << "OpenGL without GL_EXT_memory_object_fd";
    gs_vulkan_test::pinSoftwareDriver();
    auto backend = std::make_unique<GSVulkanBackend>(1, 1);
    // The plain pointer is taken before the scene receives ownership; it stays valid as long as
    // the scene lives.
    vulkan = backend.get();
    scene = std::make_unique<Scene>(std::move(backend));
    if (!vulkan->isZeroCopyActive()) GTEST_SKIP() << "Vulkan without exportable memory";
  }
  // Runs after a skipped setup too. The imports go before the scene member is destroyed, and the
  // backend with it.
  void TearDown() override { ps2_present::releaseGlInterop(gl); }

  // Draws a full 256 by 256 sprite and a smaller one in another colour, so a shifted or flipped
  // picture would show. The low byte is red: 0x305070 gives red 0x70, green 0x50 and blue 0x30.
  void draw(u32 rgba) {
    GSDrawState st = Scene::baseState();
    st.prim.type = 6;
    st.context.test = testBits(0, 1, 0, 0, 0, 0, 0, 1);
    scene->draw(Scene::record(st, {vtx(0, 0), vtx(256, 256, u8(rgba), u8(rgba >> 8), u8(rgba >> 16), 0x80, 1)}));
    scene->draw(Scene::record(st, {vtx(10, 20), vtx(100, 90, u8(~rgba), u8(rgba >> 3), 0x11, 0x80, 1)}));
    scene->renderer().flushDraws();
  }

  // Composes and imports; the record as the presenter got it.
  ps2_present::SharedFrameInfo composeAndImport(const GSDisplayState& s) {
    VulkanSharedFrame frame;
    ps2_present::SharedFrameInfo info;
    // A busy result means the slots are still held. OpenGL drops its imports first, then the slots
    // are released and the composition is tried once more; the frameReady check below judges that
    // second try.
    if (!vulkan->composeDisplayOutput(s, frame) && frame.busy) {
      ps2_present::releaseGlInterop(gl);
      vulkan->releaseAllOutputSlots();
      vulkan->composeDisplayOutput(s, frame);
    }
    toSharedFrameInfo(frame, info);
    EXPECT_TRUE(info.frameReady);
    // Existing imports serve until the generation changes, so a new import happens only for
    // recreated slots.
    if (info.generation != gl.importTag || !ps2_present::hasGlInteropImports(gl)) {
      EXPECT_TRUE(ps2_present::importSharedFrameToGl(gl, info, ps2_present::kFilterNearest));
    }
    return info;
  }

  ps2_present::GlInteropState gl;
  GSVulkanBackend* vulkan = nullptr;
  std::unique_ptr<Scene> scene;
};

TEST_F(ZeroCopyGl, TheImportedSlotHoldsTheCopyPathsPicture) {
  draw(0x305070);
  const ps2_present::SharedFrameInfo info = composeAndImport(shown(256));
  ASSERT_TRUE(ps2_present::hasGlInteropImports(gl)) << "the record names OpenGL's own device";
  const uint8_t unknown[16] = {};
  EXPECT_NE(std::memcmp(info.deviceUuid, unknown, 16), 0) << "the device's identity went with the record";
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  // Attaching the imported texture to a framebuffer lets glReadPixels read the shared memory
  // itself.
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         gl.slot[info.currentSlot].colorTexture, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_READ_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  std::vector<u8> pixels(size_t(info.width) * info.height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, GLsizei(info.width), GLsizei(info.height), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // The copy path reads the same registers after the same draws. Its rows lie GS_CANVAS_STRIDE
  // bytes apart, while the OpenGL rows follow each other at width times 4, hence the two index
  // forms below.
  const GSDisplayImage copy = vulkan->readDisplayImage(shown(256));
  ASSERT_EQ(info.width, copy.width);
  ASSERT_EQ(info.height, copy.height);
  // The presenter draws colour only; the slot keeps the frame's own alpha.
  for (u32 y = 0; y < copy.height; ++y)
    for (u32 x = 0; x < copy.width; ++x)
      for (u32 c = 0; c < 3; ++c)
        ASSERT_EQ(pixels[(size_t(y) * copy.width + x) * 4 + c], copy.pixels[size_t(y) * GS_CANVAS_STRIDE + x * 4 + c])
            << x << ", " << y;
}

TEST_F(ZeroCopyGl, GuideImagesAreImportedWithTheSlots) {
  draw(0x102030);
  // Switched on before composing, so that the first slots already come with guide images.
  vulkan->setInterpolationGuide(true);
  const ps2_present::SharedFrameInfo info = composeAndImport(shown(256));
  ASSERT_TRUE(info.guidePresent);
  EXPECT_TRUE(gl.guidePresent);
  EXPECT_EQ(gl.guideWidth, 256u);
  // Both slots need a guide texture, not only the one just composed.
  for (const ps2_present::GlInteropSlot& slot : gl.slot) EXPECT_NE(slot.guideTexture, 0u);
}

TEST_F(ZeroCopyGl, ImportsAndRecreationsLeaveNoDescriptorBehind) {
  draw(0);
  composeAndImport(shown(256));
  // Counted after the first import, so the descriptors a live pair of slots needs are part of the
  // baseline.
  const size_t descriptors = openDescriptors();
  for (u32 i = 0; i < 200; ++i) {
    draw(i);
    // The width changes every 20 frames: 256 for 0 to 19, 192 for 20 to 39, and so on. That makes
    // nine changes, at 20, 40 up to 180, which with the first composition gives generation 10.
    const ps2_present::SharedFrameInfo info = composeAndImport(shown(i / 20 % 2 ? 192 : 256));
    // OpenGL signals that it is done before the slot goes back to the backend for reuse.
    ps2_present::signalGlInteropSemaphore(gl, info.currentSlot);
    vulkan->releaseOutputSlot(info.currentSlot);
  }
  EXPECT_EQ(gl.importTag, 10u) << "ten recreations, each imported";
  EXPECT_LE(openDescriptors(), descriptors);  // a leak adds; a driver thread may close one meanwhile
}

}  // namespace
