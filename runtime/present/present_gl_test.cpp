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

#include "platform/gl_png.h"
#include "runtime/present/frame_interp_presenter.h"
#include "runtime/present/frame_upload.h"
#include "runtime/present/gl_test_context.h"
#include "runtime/present/presentation_host.h"

namespace ps2_present {
namespace {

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
  ~Canvas() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
  }
  std::vector<uint8_t> read() const {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    return platform::readFramebufferRgbaTopDown(w, h);
  }
};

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
  constexpr int kCell = 12;
  const int gw = w / kCell + 8, gh = h / kCell + 8;
  std::mt19937 rng(1234);
  std::vector<float> grid(static_cast<size_t>(gw) * gh);
  for (float& g : grid) g = static_cast<float>(rng() % 1000) / 1000.0f;
  auto at = [&](int gx, int gy) { return grid[static_cast<size_t>(gy + 4) * gw + (gx + 4)]; };
  auto fade = [](float t) { return t * t * (3 - 2 * t); };
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float fx = (x - dx) / kCell, fy = (y - dy) / kCell;
      const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
      const float tx = fade(fx - ix), ty = fade(fy - iy);
      const float top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
      const float bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
      const uint8_t v = static_cast<uint8_t>(std::lround(255.0f * (top + (bottom - top) * ty)));
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  return px;
}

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

std::vector<float> readFloatTarget(const RenderTarget& t) {
  std::vector<float> out(static_cast<size_t>(t.width) * t.height * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffer);
  glReadPixels(0, 0, t.width, t.height, GL_RGBA, GL_FLOAT, out.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return out;
}

float sceneCutMean(const RenderTarget& t) {
  float v[4] = {-1, -1, -1, -1};
  glBindTexture(GL_TEXTURE_2D, t.texture);
  glGetTexImage(GL_TEXTURE_2D, 4, GL_RGBA, GL_FLOAT, v);
  glBindTexture(GL_TEXTURE_2D, 0);
  return v[0];
}

PresentParams plainParams(int filter) {
  PresentParams p;
  p.filter = filter;
  p.sharpness = 0;
  p.dither = false;
  p.gamma = 1.0f;
  p.postFx = 0;
  return p;
}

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
    EXPECT_NEAR(out[(16 * 32 + 16) * 4], c.expected, 1) << "gamma " << c.gamma;
    EXPECT_EQ(out[(16 * 32 + 16) * 4 + 3], 255);
  }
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
  const std::vector<uint8_t> flat = drawOnce(*presenter, t, 64, 64, dithered);
  dithered.dither = true;
  const std::vector<uint8_t> out = drawOnce(*presenter, t, 64, 64, dithered);
  int moved = 0;
  for (size_t i = 0; i < out.size(); i += 4) {
    EXPECT_LE(std::abs(out[i] - flat[i]), 1);
    moved += out[i] != flat[i];
  }
  EXPECT_GT(moved, out.size() / 4 / 10);
  unloadTexture(t);
  presenter->shutdown();
}

TEST_F(GlTest, SameFrameAsPreviousAndCurrentGivesZeroMotionAndNoSceneCut) {
  std::unique_ptr<FrameInterpPresenter> presenter = FrameInterpPresenter::create();
  const std::vector<uint8_t> px = noisePattern(640, 448, 0, 0);
  UploadTexture t = upload(px, 640, 448, kFilterSharp);
  ASSERT_TRUE(presenter->computeFlow(t.id, t.id, 640, 448));
  EXPECT_TRUE(presenter->hasFlow());
  EXPECT_FALSE(presenter->hasGuidedFlow());
  const RenderTarget& flow = presenter->filteredFlowTarget();
  ASSERT_EQ(flow.width, 320);
  ASSERT_EQ(flow.height, 224);
  const std::vector<float> f = readFloatTarget(flow);
  for (size_t i = 0; i < f.size(); i += 4) {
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
  for (int y = flow.height / 8; y < flow.height * 7 / 8; ++y)
    for (int x = flow.width / 8; x < flow.width * 7 / 8; ++x) {
      const float* m = &f[(static_cast<size_t>(y) * flow.width + x) * 4];
      const float mx = m[0] * w, my = m[1] * h;  // frame pixels
      const bool near = std::fabs(mx - dx) <= 1.0f && std::fabs(my - dy) <= 1.0f;
      ++inside;
      good += near;
      xs.push_back(mx);
      ys.push_back(my);
      if (m[2] >= 0.3f) {
        ++confident;
        confidentGood += near;
      }
    }
  std::nth_element(xs.begin(), xs.begin() + xs.size() / 2, xs.end());
  std::nth_element(ys.begin(), ys.begin() + ys.size() / 2, ys.end());
  EXPECT_NEAR(xs[xs.size() / 2], dx, 0.5);
  EXPECT_NEAR(ys[ys.size() / 2], dy, 0.5);
  EXPECT_GE(good, inside * 85 / 100) << good << " of " << inside;
  EXPECT_GE(confidentGood, confident * 95 / 100) << confidentGood << " of " << confident;
  EXPECT_GE(confident, inside * 85 / 100);
  EXPECT_LT(sceneCutMean(presenter->sceneCutTarget()), 0.18f);
  unloadTexture(ta);
  unloadTexture(tb);
  presenter->shutdown();
}

}  // namespace
}  // namespace ps2_present
