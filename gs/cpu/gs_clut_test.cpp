#include "gs/cpu/gs_test_support.h"

#include <cmath>

namespace {

GSTex0Record tex0(u32 psm, u32 cbp, u32 cpsm, u32 csm, u32 csa, u32 cld) {
  GSTex0Record t;
  t.psm = u8(psm);
  t.cbp = cbp;
  t.cpsm = u8(cpsm);
  t.csm = u8(csm);
  t.csa = u8(csa);
  t.cld = u8(cld);
  return t;
}

// CSM1 stores entry i at the position of i with bits 3 and 4 exchanged.
void storeCsm1Palette(GSCpuBackend& b, u32 cbp, u32 cpsm, u32 entries, u32 (*colour)(u32)) {
  for (u32 i = 0; i < entries; ++i) {
    const u32 h = (i & ~0x18u) | ((i & 8) << 1) | ((i & 16) >> 1);
    b.writePixel(cpsm, cbp, 1, h % 16, h / 16, colour(i));
  }
}

u32 colourOf(u32 i) { return 0x01000000u * (i ^ 0x5A) + 0x00010203u * i; }

TEST(GsClut, Csm1LoadsPlaceEveryEntry) {
  AttachedBackend b;
  storeCsm1Palette(*b, 320, PSMCT32, 256, colourOf);
  b->loadClut(tex0(PSMT8, 320, PSMCT32, 0, 0, 1), {});
  for (u32 i = 0; i < 256; ++i) {
    ASSERT_EQ(b->clut[i], u16(colourOf(i))) << i;
    ASSERT_EQ(b->clut[256 + i], u16(colourOf(i) >> 16)) << i;
  }
  GSDrawState st;
  EXPECT_EQ(lookupClut(*b, st, 77, PSMCT32, 0, 0, PSMT8), colourOf(77));

  // 16-bit palettes keep one halfword per entry.
  AttachedBackend c;
  storeCsm1Palette(*c, 320, PSMCT16, 256, [](u32 i) { return 0x8000u | i * 3; });
  c->loadClut(tex0(PSMT8, 320, PSMCT16, 0, 0, 1), {});
  for (u32 i = 0; i < 256; ++i) ASSERT_EQ(c->clut[i], u16(0x8000u | i * 3));
}

TEST(GsClut, CsaOffsetsForEightAndFourBitTextures) {
  AttachedBackend b;
  storeCsm1Palette(*b, 320, PSMCT32, 256, colourOf);
  // 8-bit, CSM1, CSA 2: entries 32..255 load from their own index's position.
  b->loadClut(tex0(PSMT8, 320, PSMCT32, 0, 2, 1), {});
  EXPECT_EQ(b->clut[31], 0u);
  EXPECT_EQ(b->clut[32], u16(colourOf(32)));
  EXPECT_EQ(b->clut[255], u16(colourOf(255)));
  GSDrawState st;
  EXPECT_EQ(lookupClut(*b, st, 250, PSMCT32, 0, 2, PSMT8), colourOf(250));

  // 4-bit, CSA 3: entries 48..63 from the 8 x 2 block at CBP.
  AttachedBackend c;
  for (u32 y = 0; y < 2; ++y)
    for (u32 x = 0; x < 8; ++x) c->writePixel(PSMCT32, 640, 1, x, y, 0x100 * y + x + 1);
  c->loadClut(tex0(PSMT4, 640, PSMCT32, 0, 3, 1), {});
  for (u32 i = 0; i < 8; ++i) {
    EXPECT_EQ(c->clut[48 + i], u16(i + 1));
    EXPECT_EQ(c->clut[56 + i], u16(0x100 + i + 1));
  }
  EXPECT_EQ(lookupClut(*c, st, 0x1B, PSMCT32, 0, 3, PSMT4), 0x104u);
}

TEST(GsClut, Csm2ReadsARowOfTheClutBuffer) {
  AttachedBackend b;
  GSTexClutRecord texclut{2, 1, 5};  // CBW 2, COU 1 (16 pixels), COV 5
  for (u32 i = 0; i < 256; ++i) b->writePixel(PSMCT16, 900, 2, 16 + i, 5, 0x7000u + i);
  b->loadClut(tex0(PSMT8, 900, PSMCT16, 1, 0, 1), texclut);
  for (u32 i = 0; i < 256; ++i) ASSERT_EQ(b->clut[i], u16(0x7000 + i)) << i;
}

TEST(GsClut, LoadModesAndGeneration) {
  AttachedBackend b;
  storeCsm1Palette(*b, 320, PSMCT32, 256, colourOf);
  const u64 g0 = b->clutGeneration;
  b->loadClut(tex0(PSMT8, 320, PSMCT32, 0, 0, 0), {});
  EXPECT_EQ(b->clutGeneration, g0) << "CLD 0 loads nothing";
  b->loadClut(tex0(PSMT8, 320, PSMCT32, 0, 0, 4), {});
  EXPECT_EQ(b->cbp0, 320u);
  EXPECT_EQ(b->clutGeneration, g0 + 1);
  // A write between loads must be seen by the next load (no stale window copy).
  b->writePixel(PSMCT32, 320, 1, 0, 0, 0xDEADBEEF);
  b->loadClut(tex0(PSMT8, 320, PSMCT32, 0, 0, 4), {});
  EXPECT_NE(b->clut[0], 0xBEEF) << "CLD 4 with an unchanged CBP skips the load";
  b->loadClut(tex0(PSMT8, 320, PSMCT32, 0, 0, 2), {});
  EXPECT_EQ(b->clut[0], 0xBEEF);
  const u64 g1 = b->clutGeneration;
  b->loadClut(tex0(PSMT8, 320, PSMCT32, 0, 0, 1), {});
  EXPECT_EQ(b->clutGeneration, g1) << "identical data changes no word";
  b->loadClut(tex0(PSMT8, 640, PSMCT32, 0, 0, 3), {});
  EXPECT_EQ(b->cbp1, 640u);
  b->loadClut(tex0(PSMT8, 640, PSMCT32, 0, 0, 5), {});  // same CBP1: skipped
  b->loadClut(tex0(PSMCT32, 320, PSMCT32, 0, 0, 1), {});  // not an indexed texture
  b->loadClut(tex0(PSMT8, 320, PSMT8, 0, 0, 1), {});      // not a colour CLUT format
  GSDrawState st;
  EXPECT_EQ(lookupClut(*b, st, 1, PSMT8, 0, 0, PSMT8), 0xFFFF00FFu);
}

TEST(GsClut, TexaExpansion) {
  struct Case {
    u8 ta0, aem, ta1;
    u32 psm, colour, expected;
  } cases[] = {
      {0x20, 0, 0x40, PSMCT32, 0x12345678, 0x12345678},
      {0x20, 0, 0x40, PSMCT24, 0x00345678, 0x20345678},
      {0x20, 1, 0x40, PSMCT24, 0x00000000, 0x00000000},
      {0x20, 0, 0x40, PSMCT24, 0x00000000, 0x20000000},
      {0x20, 0, 0x40, PSMCT16, 0x80000000, 0x40000000},
      {0x20, 1, 0x40, PSMCT16, 0x00000000, 0x00000000},
      {0x20, 1, 0x40, PSMCT16S, 0x000000F8, 0x200000F8},
      {0x20, 1, 0x40, PSMZ24, 0x00000000, 0x00000000},
      {0x20, 0, 0x40, PSMZ16, 0x00001234, 0x00001234},
  };
  for (const Case& c : cases) EXPECT_EQ(expandTexa(c.ta0, c.aem, c.ta1, c.psm, c.colour), c.expected) << c.psm;
}

TEST(GsClut, TexelFetchWrapsAndExpands) {
  AttachedBackend b;
  GSDrawState st;
  st.context.tex0.psm = PSMCT16;
  st.context.tex0.tbp0 = 0;
  st.context.tex0.tbw = 1;
  st.textureWidth = 64;
  st.textureHeight = 64;
  st.ta1 = 0x7F;
  b->writePixel(PSMCT16, 0, 1, 37, 2, 0x801F);  // red, alpha bit
  // REGION_REPEAT: u 42 maps to (42 AND 0x3F0) OR 5 = 37.
  st.context.clamp = 3 | (u64(0x3F0) << 4) | (u64(5) << 14);
  EXPECT_EQ(fetchTexel(*b, st, 42, 2), 0x7F0000F8u);
  // CLAMP to the texture size, REPEAT in v.
  st.context.clamp = 1 | (0 << 2);
  b->writePixel(PSMCT16, 0, 1, 63, 2, 0x03E0);
  EXPECT_EQ(fetchTexel(*b, st, 500, 66) & 0xFFFFFF, 0x00F800u);
  st.context.tex0.psm = 0x03;
  EXPECT_EQ(fetchTexel(*b, st, 0, 0), 0xFFFF00FFu);
}

// A 2 x 2 CT32 texture at block 0 with texels (0,0), (1,0), (0,1), (1,1).
GSDrawState twoByTwo(AttachedBackend& b, std::initializer_list<u32> texels) {
  GSDrawState st;
  st.context.tex0.psm = PSMCT32;
  st.context.tex0.tbw = 1;
  st.textureWidth = 2;
  st.textureHeight = 2;
  u32 i = 0;
  for (u32 texel : texels) b->writePixel(PSMCT32, 0, 1, i & 1, i >> 1, texel), ++i;
  return st;
}

TEST(GsClut, SamplingNearestAndBilinear) {
  AttachedBackend b;
  GSDrawState st = twoByTwo(b, {0x00000000, 0xFFFFFFFF, 0x00000000, 0xFFFFFFFF});
  st.prim.fst = 1;
  EXPECT_EQ(sampleTexture(*b, st, 0, 0, 1, 16, 0), 0xFFFFFFFFu);  // U = 1.0 texel
  st.bilinear = 1;
  // Half way between texel 0 and texel 1: 127.5 rounds away from zero.
  EXPECT_EQ(sampleTexture(*b, st, 0, 0, 1, 16, 8) & 0xFF, 128u);
}

// Perspective coordinates beyond the integers (a tiny Q) saturate instead
// of converting out of range, as clamp mode shows; NaN reads texel 0 and
// filters to 0.
TEST(GsClut, SamplingFarOutsideTheIntegersSaturates) {
  AttachedBackend b;
  GSDrawState st = twoByTwo(b, {0x11111111, 0x22222222, 0x33333333, 0x44444444});
  st.context.clamp = 1 | 1 << 2;  // CLAMP in both directions
  const float nan = std::nanf("");
  struct Case {
    float s, t;
    u32 nearest, bilinear;
  } cases[] = {{1e21f, 0, 0x22222222, 0x22222222},
               {-1e21f, 1e21f, 0x33333333, 0x33333333},
               {1e21f, 1e21f, 0x44444444, 0x44444444},
               {nan, nan, 0x11111111, 0}};
  for (const Case& c : cases) {
    st.bilinear = 0;
    EXPECT_EQ(sampleTexture(*b, st, c.s, c.t, 1, 0, 0), c.nearest) << c.s << "," << c.t;
    st.bilinear = 1;
    EXPECT_EQ(sampleTexture(*b, st, c.s, c.t, 1, 0, 0), c.bilinear) << c.s << "," << c.t << " bilinear";
  }
}

}  // namespace
