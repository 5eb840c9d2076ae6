// Points and lines: the per-pixel tests on single pixels, line stepping,
// clipping and the written-region marks that drop cached textures.
#include "gs/cpu/gs_raster_test_scene.h"

namespace gs_cpu_test {
namespace {

GSDrawState pointState(u64 test) {
  GSDrawState st = Scene::baseState();
  st.prim.type = 0;
  st.context.test = test;
  return st;
}

// Reads the stored depth word directly from local memory, so the check does not depend on the
// backend's own read path. The page base times 32 gives blocks.
u32 depthAt(const Scene& s, u32 x, u32 y) { return gsPixelReader(PSMZ32)(s.memory.data(), kDepthZbp * 32, 4, x, y); }

TEST(Points, TestOutcomesOnSinglePixels) {
  // In the first three cases the alpha test never passes, so the AFAIL value decides what is still
  // written. The last two differ only in ZTE, with ZTST NEVER in both.
  struct Case {
    const char* name;
    u64 test;
    u8 psm;
    u64 fba;
    u8 pabe;
    u32 before, expectFrame;  // frame word before / after (raw format bits)
    bool expectDepth;
  } cases[] = {
      {"zb only writes depth alone", testBits(1, 0, 0, 2, 0, 0, 1, 1), PSMCT32, 0, 0, 0x11223344, 0x11223344, true},
      {"rgb only keeps CT32 alpha", testBits(1, 0, 0, 3, 0, 0, 1, 1), PSMCT32, 0, 0, 0x11223344, 0x11302010, false},
      {"rgb only writes the CT16 alpha bit", testBits(1, 0, 0, 3, 0, 0, 1, 1), PSMCT16, 0, 0, 0x0000, 0x8000 | (0x10 >> 3) | ((0x20 >> 3) << 5) | ((0x30 >> 3) << 10), false},
      {"fba on CT24 keeps the alpha byte", testBits(0, 1, 0, 0, 0, 0, 1, 1), PSMCT24, 1, 0, 0x55000000, 0x00302010, true},
      {"ZTE off ignores ZTST NEVER", testBits(0, 1, 0, 0, 0, 0, 0, 0), PSMCT32, 0, 0, 0, 0x90302010, true},
      {"ZTE on with NEVER draws nothing", testBits(0, 1, 0, 0, 0, 0, 1, 0), PSMCT32, 0, 0, 0x77, 0x77, false},
  };
  for (const Case& c : cases) {
    Scene s;
    s.poke(c.psm, 0, 4, 5, 6, c.before);
    // Depth starts at 7, which the point's 1234 cannot be mistaken for, so a kept value and a
    // written one are told apart.
    s.poke(PSMZ32, kDepthZbp * 32, 4, 5, 6, 7);
    GSDrawState st = pointState(c.test);
    st.context.frame.psm = c.psm;
    st.context.fba = c.fba;
    // The fractions of 5.9 and 6.2 are dropped, so the point lands on pixel (5, 6).
    s.backend->drawPrimitive(Scene::record(st, {vtx(5.9f, 6.2f, 0x10, 0x20, 0x30, 0x90, 1234)}));
    const u32 frame = gsPixelReader(c.psm)(s.memory.data(), 0, 4, 5, 6);
    EXPECT_EQ(frame, c.expectFrame) << c.name;
    EXPECT_EQ(depthAt(s, 5, 6), c.expectDepth ? 1234u : 7u) << c.name;
  }
}

TEST(Points, PabeLeavesLowAlphaUnblended) {
  // PABE looks at the top bit of the source alpha: 0x7F is written unblended and 0x80 is blended.
  for (u8 alpha : {0x7F, 0x80}) {
    Scene s;
    s.poke(PSMCT32, 0, 4, 1, 1, 0x00FFFFFF);
    GSDrawState st = pointState(testBits(0, 1, 0, 0, 0, 0, 1, 1));
    st.prim.abe = 1;
    st.pabe = 1;
    // With a factor of 0 the blend is (Cs - Cd) * 0 + Cd, so a blended pixel stays white and an
    // unblended one takes the vertex's black.
    st.context.alpha = alphaBits(0, 1, 2, 1, 0);  // FIX 0: the destination
    s.backend->drawPrimitive(Scene::record(st, {vtx(1, 1, 0, 0, 0, alpha)}));
    EXPECT_EQ(s.frame(1, 1) & 0xFFFFFF, alpha < 0x80 ? 0u : 0xFFFFFFu) << int(alpha);
  }
}

TEST(Points, FailingPointStillMarksItsPixelWritten) {
  Scene s;
  GSDrawState tex = Scene::baseState();
  tex.context.tex0.tbp0 = 0, tex.context.tex0.tbw = 4, tex.context.tex0.psm = PSMCT32;
  tex.textureWidth = tex.textureHeight = 8;
  // The texture lies at block 0, the same memory the point below is drawn to, so a mark on that
  // pixel has to drop this entry.
  gs_cpu::decodeTexture(*s.backend, tex);
  const u64 serial = s.backend->textureCache[s.backend->lastTextureEntry].generation;
  // The alpha test never passes and AFAIL 0 keeps both buffers, so memory is unchanged. Only the
  // mark can make the next decode produce a new generation.
  s.backend->drawPrimitive(Scene::record(pointState(testBits(1, 0, 0, 0, 0, 0, 1, 1)), {vtx(2, 2)}));
  gs_cpu::decodeTexture(*s.backend, tex);
  EXPECT_NE(s.backend->textureCache[s.backend->lastTextureEntry].generation, serial);
}

// Looks only at the top-left 64 x 64 pixels; anything a line draws beyond them goes unnoticed.
std::vector<std::pair<u32, u32>> drawnPixels(const Scene& s, u32 colour) {
  std::vector<std::pair<u32, u32>> out;
  for (u32 y = 0; y < 64; ++y)
    for (u32 x = 0; x < 64; ++x)
      if (s.frame(x, y) == colour) out.emplace_back(x, y);
  return out;
}

TEST(Lines, StepAndClip) {
  // A line takes one step per pixel along its longer axis. From (1, 1) to (3, 6) x grows by 0.4 a
  // row: 1, 1.4, 1.8, 2.2, 2.6, 3, which rounds to 1, 1, 2, 2, 3, 3.
  struct Case {
    float x0, y0, x1, y1;
    u16 sx0, sx1;
    std::vector<std::pair<u32, u32>> pixels;
  } cases[] = {
      {7, 7, 7, 7, 0, 255, {{7, 7}}},
      {3, 2, 8, 2, 0, 255, {{3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {8, 2}}},
      {8, 2, 3, 2, 5, 6, {{5, 2}, {6, 2}}},  // ends outside the scissor
      {1, 1, 4, 4, 0, 255, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
      {1, 1, 3, 6, 0, 255, {{1, 1}, {1, 2}, {2, 3}, {2, 4}, {3, 5}, {3, 6}}},
  };
  for (const Case& c : cases) {
    Scene s;
    GSDrawState st = Scene::baseState();
    st.prim.type = 1;
    st.context.scax0 = c.sx0, st.context.scax1 = c.sx1;
    s.backend->drawPrimitive(Scene::record(st, {vtx(c.x0, c.y0, 9, 9, 9, 9), vtx(c.x1, c.y1, 1, 2, 3, 4)}));
    // This is the second vertex's colour with red in the low byte; a flat line takes its colour
    // from there, so a pixel coloured by the first vertex would be missing from the list.
    auto got = drawnPixels(s, 0x04030201);
    std::sort(got.begin(), got.end(), [](auto a, auto b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
    EXPECT_EQ(got, c.pixels) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
  }
}

TEST(Lines, GouraudEndsTakeTheirVertexColours) {
  Scene s;
  GSDrawState st = Scene::baseState();
  st.prim.type = 1;
  st.prim.iip = 1;
  s.backend->drawPrimitive(Scene::record(st, {vtx(0, 10, 0, 0, 0, 0), vtx(10, 10, 200, 100, 50, 250)}));
  EXPECT_EQ(s.frame(0, 10), 0u);
  EXPECT_EQ(s.frame(10, 10), 0xFA3264C8u);
  // Pixel 5 of 10 is halfway: 200, 100, 50 and 250 become 100, 50, 25 and 125, or 0x64, 0x32, 0x19
  // and 0x7D.
  EXPECT_EQ(s.frame(5, 10), 0x7D193264u);
}

TEST(ProfileReport, FormatsAndClearsTheCounters) {
  gs_cpu::RasterProfileCounters& p = gs_cpu::rasterProfileCounters();
  // The counters are shared, and the exact strings below also need the ones not set here to be
  // zero. 2500 microseconds print as 2.5ms.
  p.triMicros = 2500, p.triCount = 3, p.failZtst = 4, p.sizeLarge = 5, p.spriteUntextured = 6;
  const gs_cpu::RasterProfileReport r = gs_cpu::takeRasterProfileReport();
  EXPECT_EQ(r.tri, "tri=2.5ms(3,fast=0ms/0,slow=0ms/0,omp=0,Mpx=0)");
  EXPECT_EQ(r.sprites, "spr(c=0,d32=0,d16=0,fb=0,nt=6)");
  // A search with rfind limited to position 0 tests for a prefix, so the middle of the report is
  // left open.
  EXPECT_EQ(r.triFail.rfind("triFail(ate=0,z<2=4,", 0), 0u) << r.triFail;
  EXPECT_NE(r.triFail.find(",sz=0/0/5)"), std::string::npos) << r.triFail;
  EXPECT_EQ(p.triMicros.load(), 0u);
  EXPECT_EQ(gs_cpu::takeRasterProfileReport().triFail.find("z<2=4"), std::string::npos);
}

}  // namespace
}  // namespace gs_cpu_test
