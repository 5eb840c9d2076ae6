// The three triangle paths against each other and against the reference:
// random coverage, shared edges, serial against worker-pool drawing, and
// the documented points where the eight-wide kernels differ.
#include "gs/cpu/gs_raster_pool.h"
#include "gs/cpu/gs_raster_test_scene.h"

#include <random>

namespace gs_cpu_test {
namespace {

using gs_cpu::TrianglePath;

const TrianglePath kPaths[] = {TrianglePath::Auto, TrianglePath::Span, TrianglePath::Generic};

// Each call draws into a fresh Scene, so results from different paths start from the same memory
// and can be compared whole. Whatever the primitives read, such as a texture or a cleared frame,
// has to be written by prepare, which runs before the first draw.
std::vector<u8> drawWith(TrianglePath path, bool serial, const std::vector<GSPrimitiveRecord>& prims,
                         void (*prepare)(Scene&) = nullptr, Scene* keep = nullptr) {
  PathScope scope(path, serial);
  Scene scene;
  if (prepare) prepare(scene);
  for (const GSPrimitiveRecord& r : prims) scene.backend->drawPrimitive(r);
  if (keep) keep->reference = scene.memory;
  return scene.memory;
}

// The seed fixes the sequence, so one list can be built once and replayed on every path.
// Coordinates run from -10 to 280 after halving, which lets triangles hang over the edges of the
// 256-pixel area.
std::vector<GSPrimitiveRecord> randomFlatTriangles(u32 seed, u32 count) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> coord(-20, 2 * 280);
  std::vector<GSPrimitiveRecord> out;
  for (u32 i = 0; i < count; ++i) {
    GSDrawState st = Scene::baseState();
    // The six kinds take turns, so 300 triangles give 50 of each; kind 0 keeps the base state.
    // Depth is 100 * kind at all three vertices, so no interpolation rounding can separate the
    // paths.
    const u32 kind = i % 6;
    if (kind == 1) st.context.test = testBits(0, 1, 0, 0, 0, 0, 1, 2);  // depth GEQUAL
    if (kind == 2) st.prim.abe = 1, st.context.alpha = alphaBits(0, 1, 2, 1, 0x50);
    if (kind == 3) st.prim.fge = 1, st.fcr = 9, st.fcg = 99, st.fcb = 199;
    if (kind == 4) st.context.test = testBits(1, 6, 0x10, 1, 0, 0, 1, 3);
    if (kind == 5) st.context.frame.fbmsk = 0x00FF00F0u, st.context.zmsk = 1;
    auto p = [&] { return float(coord(rng)) * 0.5f; };  // half-pixel grid: edges through centres
    const u8 c = u8(rng());
    // Only the last vertex has a colour, because flat shading takes it from there; a path that
    // read another vertex would draw black.
    GSPrimitiveRecord r = Scene::record(st, {vtx(p(), p(), 0, 0, 0, 0, 100 * kind), vtx(p(), p(), 0, 0, 0, 0, 100 * kind),
                                             vtx(p(), p(), c, u8(c * 3), u8(c * 7), u8(0x20 + c % 0x60), 100 * kind)});
    // Equal fog on all vertices keeps it constant across the triangle; c = 255 wraps to 0.
    for (auto& v : r.vertices) v.fog = u8(c + 1);
    out.push_back(r);
  }
  return out;
}

TEST(TrianglePaths, RandomFlatTrianglesAgreeOnEveryPathAndWithTheReference) {
  const auto prims = randomFlatTriangles(7, 300);
  // The reference is drawn once and every path is held to it, so passing also means that the paths
  // agree with each other. The triangles pile up in one memory, so blending and depth tests see
  // the results of earlier draws.
  Scene ref;
  for (const auto& r : prims) referenceDraw(*ref.backend, ref.reference.data(), r);
  for (TrianglePath path : kPaths) {
    const std::vector<u8> drawn = drawWith(path, true, prims);
    EXPECT_TRUE(drawn == ref.reference) << "path " << int(path);
  }
}

TEST(TrianglePaths, SharedEdgesAreCoveredExactlyOnce) {
  // A perturbed grid, triangulated both ways, drawn additively: every pixel
  // inside the mesh must end with exactly one contribution.
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> jitter(-12, 12);
  const int n = 8;
  float px[n + 1][n + 1], py[n + 1][n + 1];
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const bool border = i == 0 || j == 0 || i == n || j == n;
      // Border points stay put, so the mesh fills exactly the square from 16 to 240. Inner points
      // move by at most 6 pixels per axis: neighbours 28 apart stay at least 16 apart along the
      // grid and drift at most 12 across it, so no triangle folds over (16 * 16 > 12 * 12).
      px[j][i] = 16.0f + 28.0f * i + (border ? 0.0f : jitter(rng) * 0.5f);
      py[j][i] = 16.0f + 28.0f * j + (border ? 0.0f : jitter(rng) * 0.5f);
    }
  GSDrawState st = Scene::baseState();
  st.prim.abe = 1;
  // The fixed factor 0x80 counts as one, so each triangle adds exactly 1 to red: a gap leaves 0
  // and a doubly covered edge leaves 2.
  st.context.alpha = alphaBits(0, 2, 2, 1, 0x80);  // Cs + Cd
  std::vector<GSPrimitiveRecord> prims;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      GSVertex a = vtx(px[j][i], py[j][i], 1, 0, 0, 0), b = vtx(px[j][i + 1], py[j][i + 1], 1, 0, 0, 0);
      GSVertex c = vtx(px[j + 1][i], py[j + 1][i], 1, 0, 0, 0), d = vtx(px[j + 1][i + 1], py[j + 1][i + 1], 1, 0, 0, 0);
      // The diagonal alternates between a-d and b-c from cell to cell, so shared edges of both
      // slopes are tested.
      if ((i + j) % 2) {
        prims.push_back(Scene::record(st, {a, b, d}));
        prims.push_back(Scene::record(st, {d, c, a}));  // opposite winding
      } else {
        prims.push_back(Scene::record(st, {a, b, c}));
        prims.push_back(Scene::record(st, {b, d, c}));
      }
    }
  // The sums only count coverage if the frame starts at zero.
  auto clear = [](Scene& s) {
    for (u32 y = 0; y < 256; ++y)
      for (u32 x = 0; x < 256; ++x) s.poke(PSMCT32, 0, 4, x, y, 0);
  };
  for (TrianglePath path : kPaths) {
    const std::vector<u8> m = drawWith(path, true, prims, clear);
    int wrong = 0;
    for (u32 y = 16; y < 16 + 28 * n; ++y)
      for (u32 x = 16; x < 16 + 28 * n; ++x)
        if ((gsPixelReader(PSMCT32)(m.data(), 0, 4, x, y) & 0xFF) != 1) ++wrong;
    EXPECT_EQ(wrong, 0) << "path " << int(path);
  }
}

// Writes the texture into s as well as returning the primitives, so it must run on each scene that
// will draw them. It uses no random input, so repeated calls give the same texels and list.
std::vector<GSPrimitiveRecord> largeScene(Scene& s) {
  std::vector<GSPrimitiveRecord> out;
  GSDrawState st = Scene::baseState();
  st.context.frame.fbw = 4;
  st.prim.iip = 1;
  // Inexact planes on purpose: serial and banded drawing must still agree.
  out.push_back(Scene::record(st, {vtx(1.3f, 2.1f, 255, 0, 0, 255, 1e3), vtx(250.7f, 9.9f, 0, 255, 0, 10, 9e4),
                                   vtx(30.2f, 251.6f, 0, 0, 255, 128, 5e5)}));
  st.prim.abe = 1;
  st.context.alpha = alphaBits(0, 1, 0, 1, 0);
  // Alpha runs between 0, 200 and 90 over this triangle, so it crosses the reference 0x30 (48).
  // Pixels on the failing side still write RGB but not alpha or depth, so both outcomes occur in
  // one draw.
  st.context.test = testBits(1, 5, 0x30, 3, 0, 0, 1, 2);
  out.push_back(Scene::record(st, {vtx(255, 0, 9, 99, 199, 0, 2e5), vtx(200.5f, 250.25f, 90, 9, 19, 200, 3e3),
                                   vtx(0, 120.75f, 199, 19, 9, 90, 1e5)}));
  GSTex0Record& t = st.context.tex0;
  t.tbp0 = kTextureTbp, t.tbw = 1, t.psm = PSMCT32, t.tw = 6, t.th = 6, t.tcc = 1;
  st.textureWidth = st.textureHeight = 64;
  st.prim.tme = 1;
  st.bilinear = 1;
  for (u32 y = 0; y < 64; ++y)
    for (u32 x = 0; x < 64; ++x) s.poke(PSMCT32, kTextureTbp, 1, x, y, x * 0x01020304u + y * 0x30201u);
  GSVertex a = vtx(3, 250, 200, 100, 50, 128, 4e4), b = vtx(252, 240, 100, 200, 50, 128, 4e4),
           c = vtx(128, 3, 50, 100, 200, 128, 4e4);
  // The differing q values make the mapping perspective. After division c lies at s = 1.8, t =
  // 3.8, well past the texture's edge, while b lies at 0.85 and 0.15.
  a.s = 0.1f, a.t = 0.2f, a.q = 1.0f, b.s = 1.7f, b.t = 0.3f, b.q = 2.0f, c.s = 0.9f, c.t = 1.9f, c.q = 0.5f;
  out.push_back(Scene::record(st, {a, b, c}));
  GSDrawState sp = Scene::baseState();
  sp.prim.type = 6;
  sp.prim.tme = 1;
  sp.prim.fst = 1;
  sp.context.tex0 = t;
  sp.textureWidth = sp.textureHeight = 64;
  GSVertex p0 = vtx(10, 10), p1 = vtx(230, 200, 0x80, 0x80, 0x80, 0x80, 7);
  // Sprite u and v are in sixteenths of a texel: 64 * 16 spans 64 texels over 220 columns, a step
  // of about 0.29. At 220 x 190 pixels the sprite is above the 32-row and 0x4000-pixel limits for
  // splitting into bands.
  p0.u = 0, p0.v = 0, p1.u = 64 * 16, p1.v = 64 * 16;
  out.push_back(Scene::record(sp, {p0, p1}));
  sp.prim.tme = 0;
  sp.prim.abe = 1;
  sp.context.alpha = alphaBits(0, 1, 2, 1, 0x60);
  out.push_back(Scene::record(sp, {vtx(40, 5), vtx(220, 250, 10, 200, 30, 0x40, 9)}));
  return out;
}

TEST(TrianglePaths, SerialAndWorkerPoolDrawsAreIdentical) {
  // With a single lane the pooled run could not show a difference between bands, so the test stops
  // here.
  ASSERT_GT(gs_cpu::RasterWorkerPool::instance().laneCount(), 1u);
  Scene prep;
  const auto prims = largeScene(prep);
  // The returned list is dropped; the call is made for the texture it writes into each scene being
  // compared.
  auto seed = [](Scene& s) { largeScene(s); };
  for (TrianglePath path : kPaths) {
    const std::vector<u8> serial = drawWith(path, true, prims, seed);
    const std::vector<u8> pooled = drawWith(path, false, prims, seed);
    EXPECT_TRUE(serial == pooled) << "path " << int(path);
  }
}

// A constant texel coordinate 1/256 past a texel centre in both axes.
GSPrimitiveRecord fractionTriangle(Scene& s, float x, float y, float w, float h) {
  GSDrawState st = Scene::baseState();
  GSTex0Record& t = st.context.tex0;
  // Decal (tfx = 1) puts the texel colour in the frame unchanged, so the filter weight can be read
  // back from a pixel.
  t.tbp0 = kTextureTbp, t.tbw = 1, t.psm = PSMCT32, t.tw = 4, t.th = 4, t.tcc = 1, t.tfx = 1;
  st.textureWidth = st.textureHeight = 16;
  st.prim.tme = 1;
  st.bilinear = 1;
  for (u32 ty = 0; ty < 16; ++ty)
    for (u32 tx = 0; tx < 16; ++tx) s.poke(PSMCT32, kTextureTbp, 1, tx, ty, tx == 10 && ty == 7 ? 0xFFFFFFFFu : 0);
  // Filtering measures from texel centres, so this lands on texel (10, 7) with a fraction of 1/256
  // each way. That texel alone is white, so the result shows its weight and nothing else.
  const float su = (10.5f + 1.0f / 256) / 16, tv = (7.5f + 1.0f / 256) / 16;
  GSVertex a = vtx(x, y), b = vtx(x + w, y), c = vtx(x, y + h);
  for (GSVertex* v : {&a, &b, &c}) v->s = su, v->t = tv, v->q = 1.0f;
  return Scene::record(st, {a, b, c});
}

TEST(EightWideDivergence, BilinearRemainderGoesToTheTopLeftTexel) {
  for (TrianglePath path : {TrianglePath::Auto, TrianglePath::Span}) {
    PathScope scope(path);
    Scene s;
    const GSPrimitiveRecord r = fractionTriangle(s, 16, 16, 64, 64);
    ReferenceOptions opt;
    // Without AVX2 the Auto path has no eight-wide kernel and is expected to match the span
    // result.
    opt.eightWideBilinear = path == TrianglePath::Auto && gs_cpu::eightWideAvailable();
    s.draw(r, opt);
    EXPECT_EQ(s.difference(), "") << int(path);
    // Top-left weight 256 on the eight-wide path, 254 on the span path.
    EXPECT_EQ(s.frame(20, 20) & 0xFF, opt.eightWideBilinear ? 0xFFu : 0xFDu) << int(path);
  }
}

GSPrimitiveRecord farTriangle(Scene& s, u32 zpsm, float x, float y, float w, float h) {
  GSDrawState st = Scene::baseState();
  st.context.zpsm = u8(zpsm);
  st.context.test = testBits(0, 1, 0, 0, 0, 0, 1, 2);
  // Zeroed depth lets the GEQUAL test pass whether 5e9, which is too large for 32 bits, is clamped
  // or wrapped.
  for (u32 py = 0; py < 256; ++py)
    for (u32 px = 0; px < 256; ++px) s.poke(zpsm, kDepthZbp * 32, 4, px, py, 0);
  return Scene::record(st, {vtx(x, y, 1, 2, 3, 4, 5e9), vtx(x + w, y, 1, 2, 3, 4, 5e9), vtx(x, y + h, 1, 2, 3, 4, 5e9)});
}

TEST(EightWideDivergence, NarrowBoxesAndSmallBandsUseTheSpanKernel) {
  if (!gs_cpu::eightWideAvailable()) GTEST_SKIP() << "no AVX2";
  // Box sizes: w x h pixels of a right triangle's legs (box = legs).
  struct Case {
    // A 3-pixel width rules out the eight-wide kernel even at 40 rows; at width 4 the change comes
    // between 6 and 7 rows.
    float w, h;
    bool eightWide;
  } cases[] = {{3, 40, false}, {4, 6, false}, {4, 7, true}, {40, 40, true}};
  for (const Case& c : cases) {
    PathScope scope(TrianglePath::Auto);
    Scene s;
    ReferenceOptions opt;
    // Depth reveals which kernel ran: eight-wide clamps 5e9 and the span kernel wraps it, so a
    // wrong choice shows up as a memory difference.
    opt.eightWideDepth = c.eightWide;
    s.draw(farTriangle(s, PSMZ32, 32, 32, c.w, c.h), opt);
    EXPECT_EQ(s.difference(), "") << c.w << "x" << c.h;
  }
}

TEST(EightWideDivergence, DepthBeyondTheFormatIsClampedOnlyEightWide) {
  for (u32 zpsm : {u32(PSMZ32), u32(PSMZ24)}) {
    for (TrianglePath path : {TrianglePath::Auto, TrianglePath::Span}) {
      PathScope scope(path);
      Scene s;
      ReferenceOptions opt;
      opt.eightWideDepth = path == TrianglePath::Auto && gs_cpu::eightWideAvailable();
      s.draw(farTriangle(s, zpsm, 0, 0, 64, 64), opt);
      EXPECT_EQ(s.difference(), "") << zpsm << " " << int(path);
      const u32 z = gsPixelReader(zpsm)(s.memory.data(), kDepthZbp * 32, 4, 10, 10);
      // Wrapping keeps the low 32 bits of 5e9, 705032704 (0x2A05F200). In the 24-bit format that
      // leaves 0x05F200, against 0xFFFD78 from the eight-wide value.
      if (zpsm == PSMZ32) EXPECT_EQ(z, opt.eightWideDepth ? 0xFFFFFFFFu : u32(u64(5e9)));
      else EXPECT_EQ(z, opt.eightWideDepth ? (2147483000u & 0xFFFFFF) : (u32(u64(5e9)) & 0xFFFFFF));
    }
  }
}

}  // namespace
}  // namespace gs_cpu_test

namespace gs_cpu_test {
namespace {

TEST(EightWideDivergence, SpriteGroupsCompareZ24OnItsLow24Bits) {
  // z = 0x1000005 against a stored 0x10: eight-pixel groups compare 5 with
  // 16 and fail; the per-pixel path compares the full z and passes.
  Scene s;
  for (u32 x = 0; x < 32; ++x) s.poke(PSMZ24, kDepthZbp * 32, 4, x, 3, 0x10);
  GSDrawState st = Scene::baseState();
  st.prim.type = 6;
  st.context.zpsm = PSMZ24;
  st.context.test = testBits(0, 1, 0, 0, 0, 0, 1, 2);
  // Covers x = 6 to 17 on row 3 only, since the right and bottom edges are excluded. Just 8 to 15
  // forms a full aligned group; the two pixels at either end take the per-pixel path.
  s.backend->drawPrimitive(Scene::record(st, {vtx(6, 3), vtx(18, 4, 1, 2, 3, 4, double(0x1000005))}));
  const bool eight = gs_cpu::eightWideAvailable();
  for (u32 x = 6; x <= 17; ++x) {
    const bool group = x >= 8 && x <= 15;
    // 0x04030201 is the sprite's colour 1, 2, 3, 4 with red in the low byte. Comparing two truth
    // values checks both that the outer pixels were drawn and that the group was rejected; without
    // AVX2 all twelve must be drawn.
    EXPECT_EQ(s.frame(x, 3) == 0x04030201u, !(eight && group)) << x;
  }
}

}  // namespace
}  // namespace gs_cpu_test
