// Sprites on the eight-wide path against the per-pixel path (Span) and the
// reference renderer: a seeded table of textured and untextured sprites
// over texture formats, texture functions, tests, blends, wrap modes,
// mirrored corners, odd widths and scissors; and the one documented point
// where the eight-wide groups differ.
#include "gs/cpu/gs_raster_test_scene.h"

#include <random>

namespace gs_cpu_test {
namespace {

using gs_cpu::TrianglePath;

struct TextureShape {
  u32 psm, tw, th, tbw;
};
// 16 x 16 and 64 x 64 textures are decoded; 256 x 256 ones under small
// sprites and the 512 x 256 one (more than 0x10000 texels) are read
// directly, the latter through a snapshot when drawn in parallel.
const TextureShape kShapes[] = {{PSMCT32, 4, 4, 1}, {PSMCT24, 6, 6, 1}, {PSMCT16, 4, 4, 1}, {PSMT8, 6, 6, 1},
                                {PSMT4, 4, 4, 1},   {PSMCT32, 8, 8, 4}, {PSMCT24, 8, 8, 4}, {PSMCT32, 9, 8, 8},
                                {PSMZ32, 8, 8, 4}};

void fillTexture(Scene& s, const TextureShape& t, std::mt19937& rng) {
  for (u32 y = 0; y < (1u << t.th); ++y)
    for (u32 x = 0; x < (1u << t.tw); ++x) s.poke(t.psm, kTextureTbp, t.tbw, x, y, (rng() % 5 == 0) ? 0 : rng());
  if (t.psm != PSMT8 && t.psm != PSMT4) return;
  for (u32 i = 0; i < 256; ++i) s.poke(PSMCT32, kClutCbp, 4, i, 0, rng());
  GSTex0Record load;
  load.psm = u8(t.psm);
  load.cbp = kClutCbp;
  load.csm = 1;
  load.cld = 1;
  GSTexClutRecord tc;
  tc.cbw = 4;
  s.backend->loadClut(load, tc);
}

// One random sprite, coordinates on a grid of 1/16. Bilinear ones lie
// inside the frame with power-of-two sizes, so that the small textures
// are decoded (the eight-wide groups read decoded texels).
GSPrimitiveRecord randomSprite(std::mt19937& rng, const TextureShape& t, bool textured) {
  auto pick = [&](u32 n) { return u32(rng() % n); };
  GSDrawState st = Scene::baseState();
  GSDrawContext& c = st.context;
  st.prim.type = 6;
  const u32 depth = pick(6);
  c.zpsm = u8(pick(2) ? PSMZ32 : PSMZ24);
  if (depth == 5) c.zpsm = PSMZ16;  // read through the pixel operations only
  c.zmsk = pick(3) == 0;
  const u32 atst = pick(3) ? 1 : 2 + pick(6);
  const u32 afail = pick(3) ? 0 : pick(4);
  c.test = testBits(atst != 1, atst, pick(256), afail, 0, 0, 1, depth >= 2 ? 2 + pick(2) : 1);
  if (pick(3) == 0) {
    st.prim.abe = 1;
    c.alpha = alphaBits(pick(3), pick(3), pick(3), pick(3), pick(256));
  }
  if (pick(5) == 0) c.fba = 1;
  if (pick(5) == 0) c.frame.fbmsk = pick(2) ? 0xFF00F0F0u : 0xFFFFFFFFu;
  if (pick(8) == 0) c.frame.psm = PSMZ32;
  if (pick(4) == 0) c.scax0 = pick(60), c.scax1 = 180 + pick(60), c.scay0 = pick(60), c.scay1 = 180 + pick(60);
  auto coord = [&] { return float(s32(pick(300 * 16)) - 20 * 16) / 16.0f; };
  const bool bilinear = textured && pick(4) == 0;
  float x0 = coord(), y0 = coord(), x1 = x0 + float(pick(120 * 16)) / 16.0f, y1 = y0 + float(pick(70 * 16)) / 16.0f;
  if (t.tw == 9 && pick(2) == 0) {
    // Large enough for the worker pool: read through a page snapshot.
    x0 = float(pick(40 * 16)) / 16.0f, y0 = float(pick(100 * 16)) / 16.0f;
    x1 = x0 + 200.0f, y1 = y0 + 120.0f;
    c.scax0 = c.scay0 = 0, c.scax1 = c.scay1 = 255;
  }
  if (bilinear) {
    x0 = float(pick(100 * 16)) / 16.0f, y0 = float(pick(100 * 16)) / 16.0f;
    c.scax0 = c.scay0 = 0, c.scax1 = c.scay1 = 255;
    x1 = x0 + float(t.tw == 9 ? 128 : 64 << pick(2)), y1 = y0 + float(t.tw == 9 ? 128 : 32 << pick(2));
  }
  if (pick(3) == 0) std::swap(x0, x1);  // mirrored: the texture travels with the corners
  if (pick(3) == 0) std::swap(y0, y1);
  GSVertex a = vtx(x0, y0), b = vtx(x1, y1, u8(rng()), u8(rng()), u8(rng()), u8(rng()), double(rng() & 0xFFFFFF));
  if (pick(3) == 0) b.r = b.g = b.b = 0x80, b.a = pick(2) ? 0x80 : b.a;
  if (textured) {
    GSTex0Record& tx = c.tex0;
    tx.tbp0 = kTextureTbp, tx.tbw = u8(t.tbw), tx.psm = u8(t.psm), tx.tw = u8(t.tw), tx.th = u8(t.th);
    tx.tcc = pick(4) != 0, tx.tfx = u8(pick(4) ? pick(2) : 2 + pick(2));
    tx.cbp = kClutCbp, tx.csm = 1;
    st.textureWidth = 1u << t.tw, st.textureHeight = 1u << t.th;
    st.ta0 = u8(rng()), st.ta1 = u8(rng()), st.aem = pick(2);
    st.prim.tme = 1;
    st.bilinear = bilinear;
    const u32 wrap[] = {0, 0, 1, 1, 2, 3};
    c.clamp = clampBits(wrap[pick(6)], wrap[pick(6)], pick(8), 8 + pick(8), pick(8), 8 + pick(8));
    if (t.tw == 9) c.clamp &= ~u64(0xA);  // REPEAT or CLAMP: snapshots need them
    st.prim.fst = pick(4) != 0;
    const float span = float(st.textureWidth) * (pick(2) ? 1.0f : 2.5f);
    auto tex = [&](float range) { return u16(pick(u32(range * 16.0f)) + 1); };
    a.u = tex(span), a.v = tex(span), b.u = tex(span), b.v = tex(span);
    if (pick(3) == 0) b.u = u16(s32(a.u + (x1 - x0) * 16.0f));  // integer steps when ordered (wraps below 0)
    a.s = float(pick(64)) / 32.0f, a.t = float(pick(64)) / 32.0f, a.q = 1.0f;
    b.s = float(pick(64)) / 32.0f, b.t = float(pick(64)) / 32.0f, b.q = 1.0f;
  }
  return Scene::record(st, {a, b});
}

std::vector<u8> drawTable(TrianglePath path, bool serial, u32 seed, Scene* withReference = nullptr) {
  PathScope scope(path, serial);
  Scene scene;
  std::mt19937 rng(seed);
  for (u32 i = 0; i < 40; ++i)
    for (u32 y = 0; y < 256; y += 1 + (i & 3)) scene.poke(PSMZ32, kDepthZbp * 32, 4, i * 6, y, rng() & 0xFFFFFF);
  for (const TextureShape& t : kShapes) {
    fillTexture(scene, t, rng);
    for (u32 i = 0; i < 24; ++i) {
      const GSPrimitiveRecord r = randomSprite(rng, t, i % 8 != 7);
      if (!withReference) {
        scene.backend->drawPrimitive(r);
      } else if (r.state.bilinear && t.tw >= 8) {
        // Bilinear sprites over these textures are too small to be decoded
        // and sample through the front end's local-memory fetch, whose
        // filter is not the reference's: only the paths are compared.
        scene.backend->drawPrimitive(r);
        scene.reference = scene.memory;
      } else {
        scene.draw(r);
      }
    }
    scene.backend->textureFlush();
  }
  if (withReference) withReference->reference = scene.reference;
  return scene.memory;
}

TEST(SpritePaths, SeededSpritesDrawTheSameOnEveryPathAndAsTheReference) {
  for (u32 seed : {1u, 2u, 3u, 4u}) {
    Scene ref;
    const std::vector<u8> perPixel = drawTable(TrianglePath::Span, true, seed, &ref);
    EXPECT_TRUE(perPixel == ref.reference) << "seed " << seed << ": per-pixel against the reference";
    EXPECT_TRUE(drawTable(TrianglePath::Auto, true, seed) == perPixel) << "seed " << seed << ": eight-wide, serial";
    EXPECT_TRUE(drawTable(TrianglePath::Auto, false, seed) == perPixel) << "seed " << seed << ": eight-wide, pool";
  }
}

// Every blend selector combination, with and without FBA, MODULATE and
// DECAL, on a scaled, decoded textured sprite over a frame of mixed alphas:
// the eight-wide rows (with their own forms of the (Cs - Cd) * factor / 128
// + Cd blend and of unmodified texels) give the per-pixel result.
TEST(SpritePaths, EveryBlendDrawsTheSameEightWide) {
  std::vector<u8> images[2];
  const TrianglePath paths[2] = {TrianglePath::Auto, TrianglePath::Span};
  for (int p = 0; p < 2; ++p) {
    PathScope scope(paths[p]);
    Scene s;
    std::mt19937 rng(7);
    for (u32 y = 0; y < 16; ++y)
      for (u32 x = 0; x < 16; ++x) s.poke(PSMCT32, kTextureTbp, 1, x, y, rng());
    for (u32 sel = 0; sel < 324; ++sel) {
      GSDrawState st = Scene::baseState();
      st.context.fba = sel / 81 % 2;
      st.prim.type = 6;
      st.prim.tme = st.prim.fst = st.prim.abe = 1;
      GSTex0Record& tx = st.context.tex0;
      tx.tbp0 = kTextureTbp, tx.tbw = 1, tx.tw = tx.th = 4, tx.tcc = 1, tx.tfx = sel < 162 ? 0 : 1;
      st.textureWidth = st.textureHeight = 16;
      st.context.alpha = alphaBits(sel % 3, sel / 3 % 3, sel / 9 % 3, sel / 27 % 3, 0x50);
      const float x0 = float(sel % 4 * 60 + 1), y0 = float(sel / 4 * 12 % 200);
      GSVertex a = vtx(x0, y0), b = vtx(x0 + 56, y0 + 40, 0x70, 0x90, 0x80, 0x60);
      b.u = 16 * 16, b.v = 16 * 16;
      s.backend->drawPrimitive(Scene::record(st, {a, b}));
    }
    images[p] = s.memory;
  }
  EXPECT_TRUE(images[0] == images[1]);
}

TEST(EightWideDivergence, TexturedSpriteGroupsCompareZ24OnItsLow24Bits) {
  // As for untextured groups: z = 0x1000005 against a stored 0x10 fails in
  // the groups (5 < 16) and passes per pixel (full z).
  for (TrianglePath path : {TrianglePath::Auto, TrianglePath::Span}) {
    PathScope scope(path);
    Scene s;
    for (u32 x = 0; x < 32; ++x) s.poke(PSMZ24, kDepthZbp * 32, 4, x, 3, 0x10);
    for (u32 y = 0; y < 16; ++y)
      for (u32 x = 0; x < 16; ++x) s.poke(PSMCT32, kTextureTbp, 1, x, y, 0x80402010u);
    GSDrawState st = Scene::baseState();
    st.prim.type = 6;
    st.prim.tme = st.prim.fst = 1;
    st.context.tex0.tbp0 = kTextureTbp, st.context.tex0.tbw = 1, st.context.tex0.tw = st.context.tex0.th = 4;
    st.context.tex0.tfx = 1, st.context.tex0.tcc = 1;
    st.textureWidth = st.textureHeight = 16;
    st.context.zpsm = PSMZ24;
    st.context.test = testBits(0, 1, 0, 0, 0, 0, 1, 2);
    // Read directly through the page cache: row 0 fills it pixel by pixel,
    // the later rows run in groups.
    GSVertex a = vtx(6, 0), b = vtx(18, 8, 1, 2, 3, 4, double(0x1000005));
    b.u = 12 * 16, b.v = 16 * 16;
    s.backend->drawPrimitive(Scene::record(st, {a, b}));
    const bool groups = path == TrianglePath::Auto && gs_cpu::eightWideAvailable();
    for (u32 x = 6; x <= 17; ++x) {
      const bool group = x >= 8 && x <= 15;
      EXPECT_EQ(s.frame(x, 3) == 0x80402010u, !(groups && group)) << x << " path " << int(path);
    }
  }
}

}  // namespace
}  // namespace gs_cpu_test

namespace gs_cpu_test {
namespace {

// A masked context fill of a 16-bit frame changes the same bits as the same
// clear drawn as a flat sprite; FBMSK is the mask of the RGBA8888 pixel.
TEST(MaskedFills, SixteenBitFillsMatchTheSpriteClear) {
  const u32 masks[] = {0, 0x0000FF00u, 0x80000000u, 0x00F800F8u, 0x12345678u, 0x00070707u, 0x7FFFFFFFu};
  for (u32 psm : {u32(PSMCT16), u32(PSMCT16S)}) {
    for (u32 fbmsk : masks) {
      for (u32 rgba : {0x80C0A060u, 0x201F3FE0u}) {
        GSDrawState st = Scene::baseState();
        GSDrawContext& c = st.context;
        c.frame.fbp = 8, c.frame.psm = u8(psm), c.frame.fbmsk = fbmsk;
        c.scax0 = 5, c.scax1 = 140, c.scay0 = 3, c.scay1 = 77;
        c.zmsk = 1;
        st.prim.type = 6;
        Scene filled, drawn;
        ASSERT_TRUE(filled.backend->fillRect(c, rgba));
        const u8 r = u8(rgba), g = u8(rgba >> 8), b = u8(rgba >> 16), a = u8(rgba >> 24);
        drawn.backend->drawPrimitive(Scene::record(st, {vtx(5, 3, r, g, b, a), vtx(141, 78, r, g, b, a)}));
        EXPECT_TRUE(filled.memory == drawn.memory)
            << "psm " << psm << std::hex << " fbmsk " << fbmsk << " rgba " << rgba;
      }
    }
  }
}

}  // namespace
}  // namespace gs_cpu_test

namespace gs_cpu_test {
namespace {

// Flat fills stored by whole blocks (32-byte stores on the eight-wide path,
// word pairs on the others) and pixel pairs match the reference's
// pixel-by-pixel order: heads and tails around block columns and block
// rows, whole pages (one run across the frame's width, runs per page row,
// pages with strips on every side, down to one pixel), a frame in the Z32 layout, depth
// written as Z32 or Z24 or not at all, and depth sharing the frame's pages
// (per-pixel order decides).
TEST(SpriteFills, BlockFillsMatchThePerPixelOrder) {
  struct Rect {
    float x0, y0, x1, y1;
  } rects[] = {{0, 0, 256, 256}, {3, 5, 251, 250},  {8, 8, 16, 16},    {9, 1, 14, 30},  {0, 7, 64, 9},
               {100, 40, 101, 41}, {1, 31, 255, 97}, {64, 32, 192, 160}, {60, 30, 200, 170}, {0, 32, 256, 64},
               {63, 31, 193, 161}};
  struct Depth {
    u32 zpsm, zbp;
    u8 zmsk;
  } depths[] = {{PSMZ32, kDepthZbp, 1}, {PSMZ32, kDepthZbp, 0}, {PSMZ24, kDepthZbp, 0}, {PSMZ32, kFrameFbp, 0}};
  const std::pair<gs_cpu::TrianglePath, bool> runs[] = {
      {gs_cpu::TrianglePath::Auto, true}, {gs_cpu::TrianglePath::Auto, false}, {gs_cpu::TrianglePath::Span, true}};
  for (auto [path, serial] : runs) {
    PathScope scope(path, serial);
    for (u32 psm : {u32(PSMCT32), u32(PSMZ32)}) {
      for (const Depth& d : depths) {
        Scene s;
        for (const Rect& r : rects) {
          GSDrawState st = Scene::baseState();
          st.prim.type = 6;
          st.context.frame.psm = u8(psm);
          st.context.zpsm = u8(d.zpsm), st.context.zbp = d.zbp, st.context.zmsk = d.zmsk;
          const u8 k = u8(int(r.x0 * 7 + r.y1));  // through int: a float past 255 has no u8 value
          s.draw(Scene::record(st, {vtx(r.x0, r.y0), vtx(r.x1, r.y1, k, 0x35, u8(~k), 0x60, double(0xA50000u + k))}));
        }
        EXPECT_EQ(s.difference(), "") << "psm " << psm << " zpsm " << d.zpsm << " zbp " << d.zbp << " zmsk "
                                      << int(d.zmsk) << " path " << int(path) << (serial ? " serial" : " pool");
      }
    }
  }
}

}  // namespace
}  // namespace gs_cpu_test
