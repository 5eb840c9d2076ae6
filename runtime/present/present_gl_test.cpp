// GPU tests on Mesa's software rasterizer (FBO read-back). They skip when no
// OpenGL 3.3 context can be made.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <regex>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "platform/gl_draw.h"
#include "platform/gl_png.h"
#include "platform/gl_text.h"
#include "runtime/present/frame_interp_presenter.h"
#include "runtime/present/frame_upload.h"
#include "runtime/present/gl_test_context.h"
#include "runtime/present/presentation_host.h"

namespace ps2_present {
namespace {

// Skips a test when no GL context can be acquired: GTEST_SKIP inside SetUp keeps the body from
// running, so bodies can call GL at once. Tests upload byte frames as textures, run the presenter
// into an offscreen Canvas and compare what they read back. The leading :: on ::testing is needed,
// because a plain testing:: in this namespace finds ps2_present::testing, where acquireGlContext
// lives.
class GlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    if (!testing::acquireGlContext(reason)) GTEST_SKIP() << "no OpenGL 3.3 context: " << reason;
  }
};

// An RGBA8 offscreen target bound for drawing.
struct Canvas {
  GLuint fbo = 0, tex = 0;
  int w, h;
  // Leaves its framebuffer bound for drawing and the viewport at full size, so whatever is drawn
  // next lands here. Build the canvas before calling draw. The clear to opaque black matters
  // because glTexImage2D with a null pointer leaves the texels undefined.
  Canvas(int width, int height) : w(width), h(height) {
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // Binds the default framebuffer again before deleting, so later draws have a valid target. The
  // framebuffer goes before the texture attached to it.
  ~Canvas() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
  }
  // Rebinds just the read side, so the draw binding survives. Rows come back top first, the order
  // of the input vectors, which lets tests compare whole buffers with ==.
  std::vector<uint8_t> read() const {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    return platform::readFramebufferRgbaTopDown(w, h);
  }
};

// The same seed and size give the same bytes on any platform, since the standard fixes the output
// of mt19937. Alpha is 255 so that a frame can match an opaque read-back byte for byte.
std::vector<uint8_t> randomFrame(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(rng());
  return px;
}

std::vector<uint8_t> solidFrame(int w, int h, uint8_t v) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, v);
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  return px;
}

// Smooth value noise sampled at (x - dx, y - dy): the content moves by +d.
std::vector<uint8_t> noisePattern(int w, int h, float dx, float dy) {
  // Grid points are 12 px apart. The 8 spare cells per axis, with the offset of 4 in at(), leave
  // room for shifts: with dx = 8, x = 0 gives fx = -0.67 and ix = -1, which is column 3 of the
  // grid. A much larger shift would index outside it.
  constexpr int kCell = 12;
  const int gw = w / kCell + 8, gh = h / kCell + 8;
  // The seed is fixed so that calls with the same size but different shifts sample one and the
  // same field. A different width changes gw, and with it the layout of the values.
  std::mt19937 rng(1234);
  std::vector<float> grid(static_cast<size_t>(gw) * gh);
  for (float& g : grid) g = static_cast<float>(rng() % 1000) / 1000.0f;
  auto at = [&](int gx, int gy) { return grid[static_cast<size_t>(gy + 4) * gw + (gx + 4)]; };
  // Smoothstep: 0 stays 0, 0.5 stays 0.5 and 1 stays 1, with zero slope at both ends, so cell
  // borders show no creases.
  auto fade = [](float t) { return t * t * (3 - 2 * t); };
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float fx = (x - dx) / kCell, fy = (y - dy) / kCell;
      // floor, not a plain cast: -0.67 must become cell -1 with fraction 0.33. A cast would round
      // towards zero and give a negative fraction.
      const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
      const float tx = fade(fx - ix), ty = fade(fy - iy);
      const float top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
      const float bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
      // Grid values lie in 0..0.999 and the blend cannot leave that range, so the rounded result
      // fits a byte.
      const uint8_t v = static_cast<uint8_t>(std::lround(255.0f * (top + (bottom - top) * ty)));
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  return px;
}

// Goes through the real upload path with a throwaway cache and provider. With no presenter passed,
// no previous frame is kept. The caller owns the returned texture and must hand it to
// unloadTexture.
UploadTexture upload(const std::vector<uint8_t>& px, int w, int h, int filter) {
  UploadTexture t;
  FrameUploadCache cache;
  BufferFrameProvider provider;
  provider.set(px.data(), static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  uint32_t ow = 0, oh = 0;
  uint64_t hash = 0;
  bool changed = false;
  UploadFrame(t, cache, 1, provider, ow, oh, filter, nullptr, false, hash, changed);
  return t;
}

// Returns four floats per texel in GL row order, without the flip that Canvas::read makes, so
// index (y * width + x) * 4 is texel (x, y) of the target itself.
std::vector<float> readFloatTarget(const RenderTarget& t) {
  std::vector<float> out(static_cast<size_t>(t.width) * t.height * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffer);
  glReadPixels(0, 0, t.width, t.height, GL_RGBA, GL_FLOAT, out.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return out;
}

// Reads mip level 4, where the chain has averaged the target down. The buffer has room for one
// texel, so level 4 must be 1 x 1, which means a base of 16 to 31 texels a side. The -1 start
// value cannot be a mean and shows up if the read writes nothing.
float sceneCutMean(const RenderTarget& t) {
  float v[4] = {-1, -1, -1, -1};
  glBindTexture(GL_TEXTURE_2D, t.texture);
  glGetTexImage(GL_TEXTURE_2D, 4, GL_RGBA, GL_FLOAT, v);
  glBindTexture(GL_TEXTURE_2D, 0);
  return v[0];
}

// Neutral settings: with these a 1:1 draw is expected to return its input unchanged, so a test can
// switch on one effect and attribute the difference to it.
PresentParams plainParams(int filter) {
  PresentParams p;
  p.filter = filter;
  p.sharpness = 0;
  p.dither = false;
  p.gamma = 1.0f;
  p.postFx = 0;
  return p;
}

// Draws 1:1 with previous texture 0, so no blending takes place. The presenter must come from
// initComposite: draw returns false without the composite program, and the expectation here would
// fail.
std::vector<uint8_t> drawOnce(FrameInterpPresenter& presenter, const UploadTexture& t, int w, int h,
                              const PresentParams& params) {
  Canvas canvas(w, h);
  const RectF src{0, 0, static_cast<float>(w), static_cast<float>(h)};
  EXPECT_TRUE(presenter.draw(t.id, w, h, 0, src, src, params));
  return canvas.read();
}

TEST_F(GlTest, NearestAtOneToOneReproducesTheInputBytes) {
  std::unique_ptr<FrameInterpPresenter> presenter;
  ASSERT_TRUE(FrameInterpPresenter::initComposite(presenter));
  // The small size and the full guest size both have to match exactly; a sampling offset of a
  // fraction of a texel would pick wrong neighbours in random data.
  for (auto [w, h] : {std::pair{64, 48}, std::pair{640, 448}}) {
    const std::vector<uint8_t> px = randomFrame(w, h, 7);
    UploadTexture t = upload(px, w, h, kFilterNearest);
    EXPECT_EQ(drawOnce(*presenter, t, w, h, plainParams(kFilterNearest)), px) << w << "x" << h;
    unloadTexture(t);
  }
  presenter->shutdown();
}

TEST_F(GlTest, GammaMapsMidGreyByItsInverseExponent) {
  std::unique_ptr<FrameInterpPresenter> presenter;
  ASSERT_TRUE(FrameInterpPresenter::initComposite(presenter));
  const std::vector<uint8_t> grey = solidFrame(32, 32, 128);
  UploadTexture t = upload(grey, 32, 32, kFilterNearest);
  struct Case {
    float gamma;
    int expected;
  };
  // 128/255 raised to 1/1.3 is 0.5885 -> 150; 1.0005 is inside the dead band;
  // non-finite gamma counts as 1; 2.0 clamps to 1.3 and 0.5 to 0.8.
  const Case cases[] = {{1.3f, 150}, {1.0005f, 128}, {INFINITY, 128}, {NAN, 128}, {2.0f, 150}, {0.5f, 108}};
  for (const Case& c : cases) {
    PresentParams p = plainParams(kFilterNearest);
    p.gamma = c.gamma;
    const std::vector<uint8_t> out = drawOnce(*presenter, t, 32, 32, p);
    // Samples the red byte of the centre pixel (16, 16). One step of tolerance covers rounding in
    // the shader; alpha, checked next, must not go through the gamma curve.
    EXPECT_NEAR(out[(16 * 32 + 16) * 4], c.expected, 1) << "gamma " << c.gamma;
    EXPECT_EQ(out[(16 * 32 + 16) * 4 + 3], 255);
  }
  unloadTexture(t);
  presenter->shutdown();
}

TEST_F(GlTest, VibrantLiftsSaturationAndKeepsBlackAndWhite) {
  std::unique_ptr<FrameInterpPresenter> presenter;
  ASSERT_TRUE(FrameInterpPresenter::initComposite(presenter));
  std::vector<uint8_t> px(4 * 4 * 4);
  const uint8_t colours[4][3] = {{0, 0, 0}, {255, 255, 255}, {128, 128, 128}, {200, 100, 100}};
  // The colour repeats every four pixels and the image is four wide, so each row holds the same
  // four colours. Byte offsets 0, 4, 8 and 12 of the result are then black, white, grey and red.
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) px[i * 4 + c] = colours[i % 4][c];
  for (int i = 0; i < 16; ++i) px[i * 4 + 3] = 255;
  UploadTexture t = upload(px, 4, 4, kFilterNearest);
  PresentParams p = plainParams(kFilterNearest);
  p.postFx = 2;
  const std::vector<uint8_t> out = drawOnce(*presenter, t, 4, 4, p);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[4], 255);
  // 128/255 = 0.502 and 0.502^1.08 = 0.475; 0.35 x 0.502 + 0.65 x 0.475 = 0.4845, which is 123.5
  // of 255.
  EXPECT_NEAR(out[8], 123.5, 1.0);  // mid-grey: 0.65 of the way to x^1.08
  EXPECT_EQ(out[8], out[9]);        // grey stays grey
  // The source pixel has 200 red and 100 green, a gap of exactly 100, so a larger gap proves that
  // saturation rose.
  EXPECT_GT(out[12] - out[13], 100);  // reds pull away from the greens
  unloadTexture(t);
  presenter->shutdown();
}

TEST_F(GlTest, SharpeningStaysInsideTheNeighbourRange) {
  std::unique_ptr<FrameInterpPresenter> presenter;
  ASSERT_TRUE(FrameInterpPresenter::initComposite(presenter));
  // A ramp between two plateaus. At column 2 the four neighbours are 100, 140, 110 and 110, whose
  // mean is the 115 used below. The rows are identical, so row 1 has equal values above and below
  // it.
  const uint8_t columns[8] = {100, 100, 110, 140, 140, 140, 140, 140};
  std::vector<uint8_t> px(8 * 4 * 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      uint8_t* p = &px[(y * 8 + x) * 4];
      p[0] = p[1] = p[2] = columns[x];
      p[3] = 255;
    }
  UploadTexture t = upload(px, 8, 4, kFilterSharp);
  PresentParams p = plainParams(kFilterSharp);
  EXPECT_EQ(drawOnce(*presenter, t, 8, 4, p), px);  // sharpness 0
  p.sharpness = 100;  // strength 0.5: 110 - (115 - 110) x 0.5 = 107.5
  const std::vector<uint8_t> out = drawOnce(*presenter, t, 8, 4, p);
  EXPECT_NEAR(out[(1 * 8 + 2) * 4], 107.5, 1.0);
  // Unclamped, column 1 would be 100 - (102.5 - 100) x 0.5 = 98.75, and column 3 would be 140 +
  // (140 - 132.5) x 0.5 = 143.75. Both would show as halos beside the edge.
  EXPECT_EQ(out[(1 * 8 + 1) * 4], 100);  // clamped at the neighbourhood minimum
  EXPECT_EQ(out[(1 * 8 + 3) * 4], 140);  // and maximum
  p.filter = kFilterNearest;  // Nearest never sharpens
  EXPECT_EQ(drawOnce(*presenter, t, 8, 4, p), px);
  unloadTexture(t);
  presenter->shutdown();
}

TEST_F(GlTest, SharpnessZeroAndDitherOffLeaveAFlatFieldAlone) {
  std::unique_ptr<FrameInterpPresenter> presenter;
  ASSERT_TRUE(FrameInterpPresenter::initComposite(presenter));
  const std::vector<uint8_t> grey = solidFrame(64, 64, 100);
  UploadTexture t = upload(grey, 64, 64, kFilterSharp);
  for (int filter : {kFilterSharp, kFilterBilinear}) {
    PresentParams p = plainParams(filter);
    p.sharpness = 100;  // a flat field has nothing to sharpen
    EXPECT_EQ(drawOnce(*presenter, t, 64, 64, p), grey) << filter;
  }
  // Dither moves values by at most one step: gamma 1.1 puts 100 between
  // two steps (113.6), where the noise decides the rounding.
  PresentParams dithered = plainParams(kFilterSharp);
  dithered.gamma = 1.1f;
  // The reference has the gamma but no dither, so any difference from the second draw comes from
  // the dither alone.
  const std::vector<uint8_t> flat = drawOnce(*presenter, t, 64, 64, dithered);
  dithered.dither = true;
  const std::vector<uint8_t> out = drawOnce(*presenter, t, 64, 64, dithered);
  int moved = 0;
  for (size_t i = 0; i < out.size(); i += 4) {
    EXPECT_LE(std::abs(out[i] - flat[i]), 1);
    // Counts changed pixels by their red byte. The limit below is 4096 / 10 = 409, so dither that
    // silently does nothing fails the test although it would pass the one-step check.
    moved += out[i] != flat[i];
  }
  EXPECT_GT(moved, out.size() / 4 / 10);
  unloadTexture(t);
  presenter->shutdown();
}

TEST_F(GlTest, SameFrameAsPreviousAndCurrentGivesZeroMotionAndNoSceneCut) {
  // create() is enough here: motion estimation works without the composite program that
  // initComposite adds.
  std::unique_ptr<FrameInterpPresenter> presenter = FrameInterpPresenter::create();
  const std::vector<uint8_t> px = noisePattern(640, 448, 0, 0);
  UploadTexture t = upload(px, 640, 448, kFilterSharp);
  ASSERT_TRUE(presenter->computeFlow(t.id, t.id, 640, 448));
  EXPECT_TRUE(presenter->hasFlow());
  EXPECT_FALSE(presenter->hasGuidedFlow());
  const RenderTarget& flow = presenter->filteredFlowTarget();
  // Flow is stored at half the frame size on each axis: 640 x 448 gives 320 x 224.
  ASSERT_EQ(flow.width, 320);
  ASSERT_EQ(flow.height, 224);
  const std::vector<float> f = readFloatTarget(flow);
  for (size_t i = 0; i < f.size(); i += 4) {
    // Exact zero is required, because even a tiny residual motion would make a still picture
    // shimmer. ASSERT stops at the first bad texel instead of reporting thousands.
    ASSERT_EQ(f[i], 0.0f) << i / 4;
    ASSERT_EQ(f[i + 1], 0.0f) << i / 4;
  }
  EXPECT_EQ(sceneCutMean(presenter->sceneCutTarget()), 0.0f);
  unloadTexture(t);
  presenter->shutdown();
}

TEST_F(GlTest, ShiftedPatternGivesTheShiftAsMotion) {
  std::unique_ptr<FrameInterpPresenter> presenter = FrameInterpPresenter::create();
  const int w = 640, h = 448;
  // The second frame shows the content 8 px further along x and 4 rows earlier. The previous frame
  // goes first into computeFlow, so motion points from previous to current.
  const float dx = 8, dy = -4;
  const std::vector<uint8_t> a = noisePattern(w, h, 0, 0), b = noisePattern(w, h, dx, dy);
  UploadTexture ta = upload(a, w, h, kFilterSharp), tb = upload(b, w, h, kFilterSharp);
  ASSERT_TRUE(presenter->computeFlow(ta.id, tb.id, w, h));
  const RenderTarget& flow = presenter->filteredFlowTarget();
  const std::vector<float> f = readFloatTarget(flow);
  // Interior texels; a few ambiguous ones are allowed when the filter marks
  // them as unsure (the composite pass then ignores them).
  int inside = 0, good = 0, confident = 0, confidentGood = 0;
  std::vector<float> xs, ys;
  // Skips an eighth on each side, where content enters or leaves the frame and has no match. That
  // leaves x 40..279 and y 28..195, or 40320 texels.
  for (int y = flow.height / 8; y < flow.height * 7 / 8; ++y)
    for (int x = flow.width / 8; x < flow.width * 7 / 8; ++x) {
      const float* m = &f[(static_cast<size_t>(y) * flow.width + x) * 4];
      // Flow is stored as a fraction of the frame, so 8 px is 8/640 = 0.0125 and -4 px is -4/448.
      // Multiplying by the frame size, not the flow size, gives frame pixels.
      const float mx = m[0] * w, my = m[1] * h;  // frame pixels
      const bool near = std::fabs(mx - dx) <= 1.0f && std::fabs(my - dy) <= 1.0f;
      ++inside;
      good += near;
      xs.push_back(mx);
      ys.push_back(my);
      // The third channel is the filter's confidence in the vector.
      if (m[2] >= 0.3f) {
        ++confident;
        confidentGood += near;
      }
    }
  // The median ignores a minority of wild vectors that would drag a mean away. nth_element
  // reorders the vectors, which is fine as their positions are no longer needed.
  std::nth_element(xs.begin(), xs.begin() + xs.size() / 2, xs.end());
  std::nth_element(ys.begin(), ys.begin() + ys.size() / 2, ys.end());
  EXPECT_NEAR(xs[xs.size() / 2], dx, 0.5);
  EXPECT_NEAR(ys[ys.size() / 2], dy, 0.5);
  EXPECT_GE(good, inside * 85 / 100) << good << " of " << inside;
  EXPECT_GE(confidentGood, confident * 95 / 100) << confidentGood << " of " << confident;
  // Keeps the previous check meaningful: with few or no confident texels it would pass almost by
  // itself.
  EXPECT_GE(confident, inside * 85 / 100);
  EXPECT_LT(sceneCutMean(presenter->sceneCutTarget()), 0.18f);
  unloadTexture(ta);
  unloadTexture(tb);
  presenter->shutdown();
}

// Returns level 0 in upload order, first uploaded row first. Pass the texture's real size:
// glGetTexImage writes the whole level, whatever the size of the buffer.
std::vector<uint8_t> textureBytes(unsigned int texture, int w, int h) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return out;
}

// Holds what UploadFrame carries from one call to the next: the texture, the cache, the last hash
// and the presenter with its previous frame. A test sets a frame on the provider and then calls
// run with a VBlank number to play one host pass.
struct UploadRig {
  UploadTexture texture;
  FrameUploadCache cache;
  BufferFrameProvider provider;
  std::unique_ptr<FrameInterpPresenter> presenter = FrameInterpPresenter::create();
  uint32_t w = 0, h = 0;
  uint64_t hash = 0;
  bool changed = false;
  // Overwrites w, h and changed with the outcome of this pass, so check them before the next run.
  // The provider reads the caller's pixels, which must outlive the call.
  void run(uint64_t vblank, bool keepPrevious = true) {
    UploadFrame(texture, cache, vblank, provider, w, h, kFilterSharp, presenter.get(), keepPrevious, hash, changed);
  }
  ~UploadRig() {
    unloadTexture(texture);
    presenter->shutdown();
  }
};

TEST_F(GlTest, UploadCapturesOncePerVBlankAndKeepsThePreviousFrameOnChange) {
  UploadRig rig;
  const std::vector<uint8_t> a = randomFrame(64, 32, 1), b = randomFrame(64, 32, 2);
  rig.provider.set(a.data(), 64, 32);
  rig.run(10);
  EXPECT_TRUE(rig.changed);
  EXPECT_EQ(rig.w, 64u);
  EXPECT_EQ(rig.h, 32u);
  EXPECT_FALSE(rig.presenter->hasPreviousFrame(64, 32));  // a new texture, no history
  // Remembered to show that a later frame of the same size reuses this texture object.
  const unsigned int id = rig.texture.id;

  rig.provider.set(b.data(), 64, 32);
  rig.run(10);  // same VBlank: cached size, no capture, no upload
  EXPECT_EQ(rig.provider.captures, 1u);
  EXPECT_FALSE(rig.changed);
  EXPECT_EQ(textureBytes(rig.texture.id, 64, 32), a);

  rig.run(11);  // new frame: a becomes the previous frame, updated in place
  EXPECT_TRUE(rig.changed);
  EXPECT_EQ(rig.texture.id, id);
  EXPECT_EQ(textureBytes(rig.texture.id, 64, 32), b);
  ASSERT_TRUE(rig.presenter->hasPreviousFrame(64, 32));
  EXPECT_EQ(textureBytes(rig.presenter->previousTexture(), 64, 32), a);

  rig.run(12);  // unchanged: the previous frame stays a
  EXPECT_FALSE(rig.changed);
  EXPECT_EQ(textureBytes(rig.presenter->previousTexture(), 64, 32), a);
  // One capture each for VBlanks 10, 11 and 12. The repeated 10 made none, while 12 did capture
  // and then found the content unchanged.
  EXPECT_EQ(rig.provider.captures, 3u);
}

TEST_F(GlTest, UploadSizeChangesStridesOversizeAndMissingFrames) {
  UploadRig rig;
  const std::vector<uint8_t> a = randomFrame(64, 32, 1), b = randomFrame(64, 32, 2);
  rig.provider.set(a.data(), 64, 32);
  rig.run(1);
  rig.provider.set(b.data(), 64, 32);
  // Two different frames of one size are needed before a previous frame exists; the assertion
  // makes sure there is history to drop.
  rig.run(2);
  ASSERT_TRUE(rig.presenter->hasPreviousFrame(64, 32));

  // Rows 300 bytes apart are repacked; the size change drops the history.
  std::vector<uint8_t> padded(300 * 16, 0xEE);
  std::vector<uint8_t> tight(48 * 4 * 16);
  // A tight row is 48 x 4 = 192 bytes, so 108 bytes of 0xEE follow each row in the padded buffer.
  // If any of them reached the texture, the comparison with tight would fail.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 48 * 4; ++x) padded[y * 300 + x] = tight[y * 192 + x] = static_cast<uint8_t>(x * 7 + y);
  rig.provider.set(padded.data(), 48, 16, 300);
  rig.run(3);
  EXPECT_TRUE(rig.changed);
  EXPECT_EQ(rig.texture.width, 48);
  EXPECT_FALSE(rig.presenter->hasPreviousFrame(64, 32));
  EXPECT_EQ(textureBytes(rig.texture.id, 48, 16), tight);

  // A stride shorter than a row and an oversized frame are not frames: the
  // texture stays.
  rig.provider.set(padded.data(), 48, 16, 100);
  rig.run(4);
  EXPECT_FALSE(rig.changed);
  std::vector<uint8_t> wide(8193 * 4, 1);
  rig.provider.set(wide.data(), 8193, 1);
  rig.run(5);
  EXPECT_FALSE(rig.changed);
  EXPECT_EQ(rig.texture.width, 48);

  // No frame at all: 640 x 448 opaque magenta.
  rig.provider.clear();
  rig.run(6);
  // changed stays false although the texture was replaced: it reports a new frame from the
  // provider, not a new texture. The reported size is that of the placeholder.
  EXPECT_FALSE(rig.changed);
  EXPECT_EQ(rig.w, 640u);
  EXPECT_EQ(rig.h, 448u);
  ASSERT_EQ(rig.texture.width, 640);
  const std::vector<uint8_t> magenta = textureBytes(rig.texture.id, 640, 448);
  EXPECT_EQ((std::vector<uint8_t>(magenta.begin(), magenta.begin() + 4)), (std::vector<uint8_t>{255, 0, 255, 255}));
}

// Mean difference of the red bytes, which is enough for grey patterns. Both operands promote to
// int, so the subtraction cannot wrap. The outer eighth is left out, as motion has no match there.
double meanAbsInterior(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h) {
  double sum = 0;
  int n = 0;
  for (int y = h / 8; y < h * 7 / 8; ++y)
    for (int x = w / 8; x < w * 7 / 8; ++x) {
      sum += std::abs(a[(static_cast<size_t>(y) * w + x) * 4] - b[(static_cast<size_t>(y) * w + x) * 4]);
      ++n;
    }
  return sum / n;
}

TEST_F(GlTest, CompositeBlendsAMotionCompensatedInBetweenFrame) {
  std::unique_ptr<FrameInterpPresenter> presenter;
  ASSERT_TRUE(FrameInterpPresenter::initComposite(presenter));
  const int w = 640, h = 448;
  const std::vector<uint8_t> a = noisePattern(w, h, 0, 0), b = noisePattern(w, h, 8, -4);
  // The true halfway picture for a move of (8, -4), against which the blended frame is measured.
  const std::vector<uint8_t> half = noisePattern(w, h, 4, -2);
  UploadTexture ta = upload(a, w, h, kFilterBilinear), tb = upload(b, w, h, kFilterBilinear);
  ASSERT_TRUE(presenter->computeFlow(ta.id, tb.id, w, h));
  const RectF rect{0, 0, static_cast<float>(w), static_cast<float>(h)};
  // Draws the current frame tb at a given position between the two frames. The flow computed above
  // is kept in the presenter and reused by each call.
  auto drawAt = [&](float alpha, unsigned int previous) {
    PresentParams p = plainParams(kFilterBilinear);
    p.alpha = alpha;
    p.interpolate = true;
    Canvas canvas(w, h);
    presenter->draw(tb.id, w, h, previous, rect, rect, p);
    return canvas.read();
  };
  const std::vector<uint8_t> mid = drawAt(0.5f, ta.id);
  // The blend must be less than half as far from the true halfway frame as the current frame is,
  // so simply showing b cannot pass.
  EXPECT_LT(meanAbsInterior(mid, half, w, h), 0.5 * meanAbsInterior(b, half, w, h));
  // At an end of the range, or without a previous frame, only the current frame is drawn.
  EXPECT_EQ(drawAt(0.9995f, ta.id), b);
  EXPECT_EQ(drawAt(0.0005f, ta.id), b);
  EXPECT_EQ(drawAt(0.5f, 0), b);
  // A flow made for another frame size is not used.
  UploadTexture small = upload(randomFrame(320, 224, 3), 320, 224, kFilterBilinear);
  {
    // The presenter still holds the 640 x 448 flow. Using it here would warp the small frame by
    // unrelated motion, so an exact copy is expected.
    PresentParams p = plainParams(kFilterBilinear);
    p.alpha = 0.5f;
    p.interpolate = true;
    Canvas canvas(320, 224);
    const RectF r{0, 0, 320, 224};
    presenter->draw(small.id, 320, 224, ta.id, r, r, p);
    EXPECT_EQ(canvas.read(), textureBytes(small.id, 320, 224));
  }
  unloadTexture(small);
  unloadTexture(ta);
  unloadTexture(tb);
  presenter->shutdown();
}

TEST_F(GlTest, SceneCutDisablesInterpolation) {
  std::unique_ptr<FrameInterpPresenter> presenter;
  ASSERT_TRUE(FrameInterpPresenter::initComposite(presenter));
  const int w = 320, h = 224;
  // A flat level of 10 against bright noise differs over most of the picture, which no motion can
  // explain.
  const std::vector<uint8_t> dark = solidFrame(w, h, 10), bright = noisePattern(w, h, 0, 0);
  UploadTexture ta = upload(dark, w, h, kFilterBilinear), tb = upload(bright, w, h, kFilterBilinear);
  ASSERT_TRUE(presenter->computeFlow(ta.id, tb.id, w, h));
  EXPECT_GT(sceneCutMean(presenter->sceneCutTarget()), 0.18f);
  PresentParams p = plainParams(kFilterBilinear);
  p.alpha = 0.5f;
  p.interpolate = true;
  Canvas canvas(w, h);
  const RectF r{0, 0, static_cast<float>(w), static_cast<float>(h)};
  presenter->draw(tb.id, w, h, ta.id, r, r, p);
  // Equality to the byte shows that the blend is off altogether, not just weakened, even with
  // alpha 0.5 and a flow of the right size.
  EXPECT_EQ(canvas.read(), bright);
  unloadTexture(ta);
  unloadTexture(tb);
  presenter->shutdown();
}

TEST_F(GlTest, ScreenshotWritesATimestampedPngOfTheBackBuffer) {
  platform::GlDraw2D draw;
  ASSERT_TRUE(draw.init());
  // Draws to the default framebuffer, whose back buffer the screenshot captures. Blue with a red
  // band on top makes an upside-down image detectable.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, 640, 448);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  draw.setViewport(640, 448);
  draw.fillRect(0, 0, 640, 10, {255, 0, 0, 255});  // a red band along the top
  glFinish();
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("present_shot_" + std::to_string(getpid())) / "screenshots";
  const ScreenshotResult shot = takeScreenshot(folder.string(), "halvren", 640, 448);
  ASSERT_TRUE(shot.ok) << shot.path;
  const std::string name = std::filesystem::path(shot.path).filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(halvren_\d{8}_\d{6}_\d{3}\.png)"))) << name;
  EXPECT_EQ(shot.noticeText, "Screenshot: " + name);
  int w = 0, h = 0, n = 0;
  // Asks for four channels whatever the file holds, so the * 4 offsets below are right.
  unsigned char* png = stbi_load(shot.path.c_str(), &w, &h, &n, 4);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 448);
  EXPECT_EQ(png[0], 255);                       // top row red
  EXPECT_EQ(png[(447 * 640) * 4 + 2], 255);     // bottom row blue
  stbi_image_free(png);
  std::filesystem::remove_all(folder.parent_path());
  // Directories cannot be created under /proc, so the capture works but the write fails. That has
  // its own notice, different from the failed capture tested next.
  EXPECT_FALSE(takeScreenshot("/proc/no-such-place", "x", 640, 448).ok);
  EXPECT_EQ(takeScreenshot("/proc/no-such-place", "x", 640, 448).noticeText, "Screenshot failed to write");
  // Nothing to capture: a zero-sized back buffer.
  const ScreenshotResult empty = takeScreenshot("/proc/no-such-place", "x", 0, 448);
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.noticeText, "Screenshot capture failed");
  draw.release();
}

TEST_F(GlTest, HostPassDrawsTheFrameLetterboxedWithNoticeAndBadge) {
  PresentationHost host;
  ASSERT_TRUE(host.initialize());
  EXPECT_TRUE(host.compositeReady());
  const std::vector<uint8_t> grey = solidFrame(640, 448, 200);
  BufferFrameProvider provider;
  provider.set(grey.data(), 640, 448);
  PassState pass;
  pass.windowWidth = 1280;
  pass.windowHeight = 720;
  pass.paused = true;
  PresentSettings settings;
  // Dither and sharpening off, so the grey of 200 can be checked exactly.
  settings.dither = false;
  settings.sharpness = 0;
  Canvas canvas(1280, 720);
  // The order matters: fetchFrame uploads, present draws that texture, and the overlays go last so
  // that they lie on top of the picture and its bars.
  host.fetchFrame(provider, pass, settings);
  EXPECT_TRUE(host.newFrame());
  host.present(pass, settings);
  TimedNotice notice;
  setTimedNotice(notice, "Screenshot: x.png", true);
  host.drawOverlays(pass, OverlayState{}, notice);
  const std::vector<uint8_t> px = canvas.read();
  auto at = [&](int x, int y) { return &px[(static_cast<size_t>(y) * 1280 + x) * 4]; };
  EXPECT_EQ(at(100, 400)[0], 0);    // pillarbox: 4:3 in 16:9 leaves 160 px each side
  EXPECT_EQ(at(640, 400)[0], 200);  // the frame
  EXPECT_EQ(at(1200, 400)[0], 0);
  // Notice box at (14, 14): dark fill over black, outline in the success colour.
  EXPECT_LT(at(20, 45)[0], 40);
  EXPECT_GT(at(14, 30)[1], 100);
  // The notice text itself, light on the dark box.
  int lit = 0;
  // Counts bright green bytes in a 94 x 18 px patch inside the box. A count rather than fixed
  // pixels keeps the test independent of exact glyph shapes.
  for (int y = 22; y < 40; ++y)
    for (int x = 26; x < 120; ++x) lit += at(x, y)[1] > 150;
  EXPECT_GT(lit, 40);
  // PAUSED badge at the right edge, above the frame's black bar.
  EXPECT_GT(at(1279 - 30, 14)[0], 100);
  // After a single frame there is no earlier one to blend with.
  EXPECT_FALSE(host.lastInterpolating());
  host.shutdown();
}

TEST_F(GlTest, FontMeasuresAndRefusesMissingFiles) {
  platform::GlFont font;
  // A failed load leaves the font usable as an empty one: measuring gives 0, and the same object
  // can load the default font afterwards.
  EXPECT_FALSE(font.load("/no/such/font.ttf"));
  EXPECT_EQ(font.measure("PAUSED", 16), 0.0f);
  ASSERT_TRUE(font.load());
  const float w16 = font.measure("PAUSED", 16);
  EXPECT_GT(w16, 40.0f);
  EXPECT_LT(w16, 90.0f);
  // Width scales in proportion to size, so layout can be computed at one size and multiplied.
  EXPECT_NEAR(font.measure("PAUSED", 32), 2 * w16, 0.01);
  EXPECT_EQ(font.measure("", 16), 0.0f);
  font.release();
}

// Plain TEST without the fixture: compositeUniforms is pure arithmetic, so this also runs where no
// GL context exists.
TEST(CompositeUniformsTest, StrengthSizesAndGammaClamp) {
  PresentParams p;
  p.sharpness = 100;
  const RectF src{0, 0, 640, -448}, dst{10, 20, 0.5f, 720};
  CompositeUniforms u = compositeUniforms(src, dst, p);
  EXPECT_FLOAT_EQ(u.casStrength, 0.5f);
  EXPECT_FLOAT_EQ(u.texSize[1], 448);  // a flipped source has the same size
  EXPECT_FLOAT_EQ(u.dstSize[0], 1);    // sizes up to 1 count as 1
  p.filter = kFilterNearest;
  EXPECT_FLOAT_EQ(compositeUniforms(src, dst, p).casStrength, 0.0f);
  p.filter = kFilterSharp;
  p.sharpness = 250;
  // Out-of-range sharpness is clamped to 0..100 before halving: 250 acts as 100 and gives 0.5, and
  // -5 acts as 0.
  EXPECT_FLOAT_EQ(compositeUniforms(src, dst, p).casStrength, 0.5f);
  p.sharpness = -5;
  EXPECT_FLOAT_EQ(compositeUniforms(src, dst, p).casStrength, 0.0f);
  // Finite values clamp to 0.8..1.3, but infinities become 1 and not the nearest limit. NaN must
  // be caught explicitly, since comparisons with it are false.
  const std::pair<float, float> gammas[] = {{1.3f, 1.3f}, {5, 1.3f}, {0.1f, 0.8f}, {INFINITY, 1}, {-INFINITY, 1}, {NAN, 1}};
  for (auto [in, out] : gammas) {
    p.gamma = in;
    EXPECT_FLOAT_EQ(compositeUniforms(src, dst, p).gamma, out) << in;
  }
}

// Rows of one column under the CRT effect repeat with the scanline pitch.
int crtPeriod(FrameInterpPresenter& presenter, const UploadTexture& t, int destHeight) {
  // Returns the smallest distance, 1 to 6 rows, at which the column repeats, or 0 if none does.
  // The source has to be a flat colour, so that differences between rows come from the effect and
  // not from scaling.
  PresentParams p = plainParams(kFilterBilinear);
  p.postFx = 1;
  Canvas canvas(8, destHeight);
  presenter.draw(t.id, 32, 32, 0, RectF{0, 0, 32, 32}, RectF{0, 0, 8, static_cast<float>(destHeight)}, p);
  const std::vector<uint8_t> px = canvas.read();
  auto row = [&](int y) { return px[static_cast<size_t>(y) * 8 * 4 + 1]; };
  // Shortest first, because a pitch of 2 also repeats at 4 and 6. A result of 1 would mean that no
  // scanlines were drawn.
  for (int period = 1; period <= 6; ++period) {
    bool repeats = true;
    for (int y = 0; y + period < destHeight && repeats; ++y) repeats = row(y) == row(y + period);
    if (repeats) return period;
  }
  return 0;
}

TEST_F(GlTest, CrtScanlinePitchFollowsTheDestinationHeight) {
  std::unique_ptr<FrameInterpPresenter> presenter;
  ASSERT_TRUE(FrameInterpPresenter::initComposite(presenter));
  UploadTexture t = upload(solidFrame(32, 32, 160), 32, 32, kFilterBilinear);
  // 1079 and 1080 sit on either side of the switch: scanlines repeat every 2 rows below it and
  // every 3 from 1080 on.
  EXPECT_EQ(crtPeriod(*presenter, t, 1079), 2);
  EXPECT_EQ(crtPeriod(*presenter, t, 1080), 3);
  unloadTexture(t);
  presenter->shutdown();
}

TEST_F(GlTest, PresenterWithoutCompositeDrawsPlainlyAndRestoresState) {
  std::unique_ptr<FrameInterpPresenter> presenter = FrameInterpPresenter::create();
  const std::vector<uint8_t> px = randomFrame(40, 30, 5);
  UploadTexture t = upload(px, 40, 30, kFilterNearest);
  Canvas canvas(40, 30);
  const RectF r{0, 0, 40, 30};
  // false means that the composite pass did not run, not that nothing was drawn: the frame still
  // arrives unchanged. Texture 0, tried below, returns false as well.
  EXPECT_FALSE(presenter->draw(t.id, 40, 30, 0, r, r, plainParams(kFilterNearest)));
  EXPECT_EQ(canvas.read(), px);
  EXPECT_FALSE(presenter->draw(0, 40, 30, 0, r, r, plainParams(kFilterNearest)));
  // Passes put back the framebuffer, viewport and enables they change.
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 40, 30);
  // An odd viewport that no pass would set by itself, so finding it again afterwards proves that
  // it was restored.
  glViewport(1, 2, 3, 4);
  ASSERT_TRUE(presenter->copyToPrevious(t.id, 40, 30));
  ASSERT_TRUE(presenter->computeFlow(t.id, presenter->previousTexture(), 40, 30));
  GLint fbo = -1, viewport[4] = {};
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(static_cast<GLuint>(fbo), canvas.fbo);
  EXPECT_EQ(viewport[2], 3);
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
  // The scissor test is global GL state and would clip clears and draws that follow.
  glDisable(GL_SCISSOR_TEST);
  EXPECT_EQ(textureBytes(presenter->previousTexture(), 40, 30), px);
  // Frees the flow and the previous frame but leaves the presenter object valid; the getters then
  // report nothing held, and shutdown may still follow.
  presenter->releaseGpuResources();
  EXPECT_FALSE(presenter->hasFlow());
  EXPECT_EQ(presenter->previousTexture(), 0u);
  unloadTexture(t);
  presenter->shutdown();
}

}  // namespace
}  // namespace ps2_present
