// Texture decode cache: hits, keys, palette identity, invalidation by
// writes, eviction; plus the region-wrap and sprite page-cache mends.
#include "gs/cpu/gs_raster_internal.h"
#include "gs/cpu/gs_raster_test_scene.h"

namespace gs_cpu_test {
namespace {

// Checks the texture cache by texel values and by the generation number of the entry used last,
// which moves only when a texture is decoded anew. textureState builds the draw state for a square
// texture whose size must be a power of two, since tw and th are its trailing zero count (16 gives
// 4). The later tests draw textured triangles and sprites and expect Scene's difference to stay
// empty, some of them on several triangle paths. Pixel writes need a textureFlush before a lookup
// sees them, so the order of write, flush and lookup matters throughout.
GSDrawState textureState(u32 psm, u32 tbp = kTextureTbp, u32 size = 16) {
  GSDrawState st = Scene::baseState();
  GSTex0Record& t = st.context.tex0;
  t.tbp0 = tbp, t.tbw = 1, t.psm = u8(psm), t.tcc = 1, t.cbp = kClutCbp, t.cpsm = PSMCT32;
  t.tw = t.th = u8(__builtin_ctz(size));
  st.textureWidth = st.textureHeight = u16(size);
  return st;
}

// Call it straight after the lookup in question, as any other lookup moves lastTextureEntry.
u64 serialOfLast(const GSCpuBackend& b) { return b.textureCache[b.lastTextureEntry].generation; }

TEST(TextureCache, RepeatedLookupHitsAndTexaIsPartOfTheKey) {
  Scene s;
  GSDrawState st = textureState(PSMCT32);
  const u32* a = gs_cpu::decodeTexture(*s.backend, st);
  const u64 serial = serialOfLast(*s.backend);
  EXPECT_EQ(gs_cpu::decodeTexture(*s.backend, st), a);
  EXPECT_EQ(serialOfLast(*s.backend), serial);
  // PSMCT32 decoding ignores TEXA, yet the key still contains it, so this lookup decodes again.
  st.ta0 = 0x11;
  gs_cpu::decodeTexture(*s.backend, st);
  EXPECT_NE(serialOfLast(*s.backend), serial);
}

TEST(TextureCache, SixteenBitAndDepthTexelsFollowTexa) {
  Scene s;
  struct Case {
    u32 psm, raw;
    u8 aem;
    // PSMZ16 keeps the alpha widen16 gives it, hence 0x80 and not ta1 = 0x90; PSMZ24 drops the
    // stored top byte.
    u32 expected;
  } cases[] = {{PSMCT16, 0x0000, 1, 0x00000000}, {PSMCT16, 0x0000, 0, 0x30000000}, {PSMCT16, 0x8000, 0, 0x90000000},
               {PSMCT16, 0x8000, 1, 0x90000000}, {PSMZ16, 0xFFFF, 0, 0x80F8F8F8}, {PSMCT24, 0x000000, 1, 0},
               {PSMCT24, 0xABCDEF, 0, 0x30ABCDEF}, {PSMZ24, 0xFFABCDEF, 0, 0x00ABCDEF}};
  for (const Case& c : cases) {
    GSDrawState st = textureState(c.psm);
    st.ta0 = 0x30, st.ta1 = 0x90, st.aem = c.aem;
    s.poke(c.psm, kTextureTbp, 1, 0, 0, c.raw);
    // Some cases differ only in the raw texel, such as the second and third, and so share a key.
    // The reset keeps one from hitting the other's entry.
    s.backend->reset();
    EXPECT_EQ(gs_cpu::decodeTexture(*s.backend, st)[0], c.expected) << c.psm << " " << c.raw;
  }
}

TEST(TextureCache, FormatWithoutLayoutDecodesToMagenta) {
  Scene s;
  // Format 3 matches no case in the decode switch, so all 16 x 16 = 256 texels take the fill
  // value.
  GSDrawState st = textureState(3);
  const u32* t = gs_cpu::decodeTexture(*s.backend, st);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], 0xFFFF00FFu);
}

TEST(TextureCache, ClutChangesMissOnlyTheTexturesThatUseThem) {
  Scene s;
  GSDrawState t8 = textureState(PSMT8), t4 = textureState(PSMT4, kTextureTbp + 64);
  // With csa 2 the key uses row hash 2 alone, while the PSMT8 key hashes all 16 rows.
  t4.context.tex0.csa = 2;
  GSTex0Record load = t8.context.tex0;
  load.cld = 1;
  s.backend->loadClut(load, {});
  gs_cpu::decodeTexture(*s.backend, t8);
  const u64 s8 = serialOfLast(*s.backend);
  gs_cpu::decodeTexture(*s.backend, t4);
  const u64 s4 = serialOfLast(*s.backend);
  s.backend->loadClut(load, {});  // same data: nothing changes
  gs_cpu::decodeTexture(*s.backend, t8);
  EXPECT_EQ(serialOfLast(*s.backend), s8);
  // Change CLUT entry 5 (palette 0): the 256-colour texture misses, the
  // 16-colour one on palette 2 keeps its entry.
  s.poke(PSMCT32, kClutCbp, 1, 5, 0, 0x12345678);
  s.backend->textureFlush();  // drops the backend's copy of the CLUT page
  s.backend->loadClut(load, {});
  gs_cpu::decodeTexture(*s.backend, t4);
  EXPECT_EQ(serialOfLast(*s.backend), s4);
  gs_cpu::decodeTexture(*s.backend, t8);
  EXPECT_NE(serialOfLast(*s.backend), s8);
}

TEST(TextureCache, DrawsDropTexturesAtOnceAndPixelWritesAtTextureFlush) {
  Scene s;
  GSDrawState st = textureState(PSMCT32);
  const u32 before = gs_cpu::decodeTexture(*s.backend, st)[0];
  // A sprite into the texture's page is seen at the next lookup.
  GSDrawState sp = Scene::baseState();
  sp.prim.type = 6;
  // fbp counts pages of 32 blocks and tbp counts blocks, hence the division.
  sp.context.frame.fbp = kTextureTbp / 32;
  sp.context.frame.fbw = 1;
  s.backend->drawPrimitive(Scene::record(sp, {vtx(0, 0), vtx(4, 4, 1, 2, 3, 4)}));
  // The vertex colour 1, 2, 3, 4 is stored with red in the lowest byte.
  EXPECT_EQ(gs_cpu::decodeTexture(*s.backend, st)[0], 0x04030201u);
  EXPECT_NE(before, 0x04030201u);
  // A single pixel write stays pending until TEXFLUSH.
  s.backend->writePixel(PSMCT32, kTextureTbp, 1, 0, 0, 0xCAFEBABE);
  EXPECT_EQ(gs_cpu::decodeTexture(*s.backend, st)[0], 0x04030201u);
  s.backend->textureFlush();
  EXPECT_EQ(gs_cpu::decodeTexture(*s.backend, st)[0], 0xCAFEBABEu);
}

TEST(TextureCache, FullyMaskedSpriteMarksOnlyItsDepth) {
  Scene s;
  GSDrawState frameTex = textureState(PSMCT32, kFrameFbp * 32);
  GSDrawState depthTex = textureState(PSMZ32, kDepthZbp * 32);
  // Four units of 64 pixels match the stride used to read both buffers back below.
  frameTex.context.tex0.tbw = depthTex.context.tex0.tbw = 4;
  gs_cpu::decodeTexture(*s.backend, frameTex);
  const u64 frameSerial = serialOfLast(*s.backend);
  gs_cpu::decodeTexture(*s.backend, depthTex);
  const u64 depthSerial = serialOfLast(*s.backend);
  GSDrawState sp = Scene::baseState();
  sp.prim.type = 6;
  // Every frame bit is masked, so the draw may change depth only, and the texture over the frame
  // must survive.
  sp.context.frame.fbmsk = 0xFFFFFFFFu;
  // A copy from before the draw, to prove the frame pixel kept its old value.
  const std::vector<u8> before = s.memory;
  s.backend->drawPrimitive(Scene::record(sp, {vtx(0, 0), vtx(16, 16, 1, 2, 3, 4, 99)}));
  EXPECT_EQ(s.frame(3, 3), gsPixelReader(PSMCT32)(before.data(), 0, 4, 3, 3));
  EXPECT_EQ(gsPixelReader(PSMZ32)(s.memory.data(), kDepthZbp * 32, 4, 3, 3), 99u);
  gs_cpu::decodeTexture(*s.backend, frameTex);
  EXPECT_EQ(serialOfLast(*s.backend), frameSerial);
  gs_cpu::decodeTexture(*s.backend, depthTex);
  EXPECT_NE(serialOfLast(*s.backend), depthSerial);
}

TEST(TextureCache, The513thTextureEvictsTheLeastRecentlyUsed) {
  Scene s;
  std::vector<u64> serials;
  for (u32 i = 0; i < 513; ++i) {
    // An 8 x 8 PSMCT32 texture fills one 256-byte block, so bases four blocks apart give 513
    // distinct keys with no overlap.
    GSDrawState st = textureState(PSMCT32, i * 4, 8);
    gs_cpu::decodeTexture(*s.backend, st);
    serials.push_back(serialOfLast(*s.backend));
  }
  // This lookup has to come before the one for texture 0: decoding 0 again evicts the oldest
  // entry, which would be this one had it not just been used.
  gs_cpu::decodeTexture(*s.backend, textureState(PSMCT32, 4, 8));  // second-oldest: still cached
  EXPECT_EQ(serialOfLast(*s.backend), serials[1]);
  gs_cpu::decodeTexture(*s.backend, textureState(PSMCT32, 0, 8));  // oldest: evicted, decoded anew
  EXPECT_GT(serialOfLast(*s.backend), serials.back());
}

// The alpha scan that lets a blend fold away belongs to one decode: after a
// rewrite of the texels the re-decoded texture is scanned again.
TEST(TextureCache, AlphaScanFollowsARedecodedTexture) {
  for (gs_cpu::TrianglePath path : {gs_cpu::TrianglePath::Auto, gs_cpu::TrianglePath::Span, gs_cpu::TrianglePath::Generic}) {
    PathScope scope(path);
    Scene s;
    GSDrawState st = textureState(PSMCT32);
    st.prim.tme = 1;
    st.prim.fst = 1;
    st.prim.abe = 1;
    st.context.tex0.tfx = 1;
    st.context.alpha = 0 | 1 << 2 | 0 << 4 | 1 << 6;  // (Cs - Cd) * As + Cd
    GSVertex a = vtx(0, 0), b = vtx(64, 0), c = vtx(0, 64);
    // u and v are in sixteenths of a texel, so 16 * 16 is texel 16.
    a.u = a.v = 0, b.u = 16 * 16, b.v = 0, c.u = 0, c.v = 16 * 16;
    // Alpha 0x80 acts as 1.0 and makes the blend yield Cs; alpha 0 must yield Cd. A scan result
    // kept from the first round would wrongly draw the second as opaque.
    for (u32 alpha : {0x80u, 0x00u}) {
      for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; ++x) {
          const u32 texel = alpha << 24 | (alpha ? 0x00204060u : 0x00A0C0E0u);
          s.backend->writePixel(PSMCT32, kTextureTbp, 1, x, y, texel);
          // The reference memory is separate, so it needs the same texel or the pictures would
          // differ.
          gsPixelWriter(PSMCT32)(s.reference.data(), kTextureTbp, 1, x, y, texel);
        }
      s.backend->textureFlush();
      s.draw(Scene::record(st, {a, b, c}));
      EXPECT_EQ(s.difference(), "") << "path " << int(path) << " texel alpha " << alpha;
    }
  }
}

TEST(RegionWrap, IndexesBeyondTheDecodedTextureAreClampedInside) {
  // CLAMP bounds far beyond a 16 x 16 texture: every read stays inside the
  // decoded texels (the sanitizer build would flag any other read).
  for (gs_cpu::TrianglePath path : {gs_cpu::TrianglePath::Auto, gs_cpu::TrianglePath::Span, gs_cpu::TrianglePath::Generic}) {
    for (u32 mode : {2u, 3u}) {
      PathScope scope(path);
      Scene s;
      GSDrawState st = textureState(PSMCT32);
      st.prim.tme = 1;
      st.prim.fst = 1;
      st.context.tex0.tfx = 1;
      // In mode 3 the coordinate is ANDed with 0x3FF and ORed with 0x3F0: column 40 becomes 1016,
      // which must then be held to column 15.
      st.context.clamp = mode == 2 ? clampBits(2, 2, 0, 1000, 0, 1000) : clampBits(3, 3, 0x3FF, 0x3F0, 0x3FF, 0x3F0);
      for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; ++x) s.poke(PSMCT32, kTextureTbp, 1, x, y, 0x01000000u * x + y);
      GSVertex a = vtx(0, 0), b = vtx(64, 0), c = vtx(0, 64);
      a.u = a.v = 0, b.u = 64 * 16, b.v = 0, c.u = 0, c.v = 64 * 16;
      s.draw(Scene::record(st, {a, b, c}));
      GSDrawState sp = st;
      sp.prim.type = 6;
      GSVertex p = vtx(100, 100), q = vtx(164, 164);
      p.u = p.v = 0, q.u = q.v = 64 * 16;
      s.draw(Scene::record(sp, {p, q}));
      EXPECT_EQ(s.difference(), "") << int(path) << " mode " << mode;
      // Columns 40 and 50 land on the last column; rows stay (clamp) or
      // land on the last row too (repeat with FIX bits beyond the texture).
      EXPECT_EQ(s.frame(40, 8), mode == 2 ? 0x0F000008u : 0x0F00000Fu);
      // The sprite starts at 100, so this pixel reads column 50, row 10: 15 and 10 when clamped,
      // 15 and 15 in mode 3.
      EXPECT_EQ(s.frame(150, 110), mode == 2 ? 0x0F00000Au : 0x0F00000Fu);
    }
  }
}

std::vector<GSPrimitiveRecord> directSprites() {
  // A 512 x 512 CT32 texture is read straight from local memory (too big to
  // decode); the second sprite is mirrored in both axes.
  GSDrawState st = textureState(PSMCT32, 128 * 32, 512);
  st.context.tex0.tbw = 8;
  st.context.tex0.tfx = 1;
  st.prim.type = 6;
  st.prim.tme = 1;
  st.prim.fst = 1;
  std::vector<GSPrimitiveRecord> out;
  GSVertex a = vtx(0, 0), b = vtx(200, 200);
  a.u = 300 * 16, a.v = 280 * 16, b.u = 500 * 16, b.v = 480 * 16;
  // Both corners are swapped along with their texture coordinates, so this sprite is not mirrored.
  out.push_back(Scene::record(st, {b, a}));
  st.context.clamp = clampBits(1, 1, 0, 0, 0, 0);
  a.u = 10 * 16, a.v = 20 * 16, b.u = 210 * 16, b.v = 220 * 16;
  out.push_back(Scene::record(st, {vtx(255, 255), vtx(40, 40)}));
  // Position (255, 255) takes texel (10, 20) and (40, 40) takes (210, 220), so u and v fall as x
  // and y rise. The 200 texels are also stretched over 215 pixels.
  out.back().vertices[0].u = a.u, out.back().vertices[0].v = a.v;
  out.back().vertices[1].u = b.u, out.back().vertices[1].v = b.v;
  return out;
}

// Encodes the position in each texel, so a read from a wrong page shows up: (300, 280) holds
// 0x812C0118.
void fillBigTexture(Scene& s) {
  for (u32 y = 0; y < 512; ++y)
    for (u32 x = 0; x < 512; ++x) s.poke(PSMCT32, 128 * 32, 8, x, y, (x << 16) | y | 0x80000000u);
}

TEST(SpritePageCache, MirroredParallelSpritesReadEveryPageTheyNeed) {
  for (bool serial : {true, false}) {
    PathScope scope(gs_cpu::TrianglePath::Auto, serial);
    Scene s;
    fillBigTexture(s);
    s.backend->textureFlush();  // the page cache starts empty
    for (const GSPrimitiveRecord& r : directSprites()) s.draw(r);
    EXPECT_EQ(s.difference(), "") << (serial ? "serial" : "parallel");
  }
}

TEST(SpritePageCache, BelongsToTheBackendThatDrewAndEmptiesOnReset) {
  Scene s, other;
  fillBigTexture(s);
  EXPECT_EQ(s.backend->spriteTiles, nullptr) << "allocated by the first sprite that needs it";
  s.backend->drawPrimitive(directSprites()[0]);
  ASSERT_NE(s.backend->spriteTiles, nullptr);
  EXPECT_EQ(other.backend->spriteTiles, nullptr) << "another backend's draw does not share it";
  // The first four bytes of an entry are its key, and all ones marks it empty. It reads through
  // spriteTiles, so it may run only after the null check above.
  auto emptyEntries = [&] {
    u32 n = 0;
    for (u32 i = 0; i < GS_SPRITE_TILE_ENTRIES; ++i) {
      u32 key;
      std::memcpy(&key, s.backend->spriteTiles.get() + i * GS_SPRITE_TILE_ENTRY_BYTES, 4);
      n += key == 0xFFFFFFFFu;
    }
    return n;
  };
  EXPECT_LT(emptyEntries(), GS_SPRITE_TILE_ENTRIES);
  // The reset empties the entries but keeps the allocation, which the count below still reads.
  s.backend->reset();
  EXPECT_EQ(emptyEntries(), GS_SPRITE_TILE_ENTRIES);
}

}  // namespace
}  // namespace gs_cpu_test
