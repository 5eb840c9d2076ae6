/*
 * Checks how GS blend, mask and format state turns into Vulkan blend factors and shader modes,
 * without creating a device. Inputs are packed by alphaWord and run through derive, which returns
 * the pipeline key and the shader state together so that their agreement can be checked. One table
 * holds equations that fixed-function blending can express, the next those that fall back to mode
 * 7; write masks, key packing and alpha test inversion follow.
 */
#include "gs/vulkan/gs_vulkan_blend.h"

#include <gtest/gtest.h>

#include <volk.h>

namespace {

// Two bits per selector from bit 0 and FIX from bit 32: (0, 1, 0, 1) gives 0x44 in the low word.
// The default FIX of 0x80 is a factor of 1.0.
u64 alphaWord(u32 a, u32 b, u32 c, u32 d, u32 fix = 0x80) {
  return u64(a) | u64(b) << 2 | u64(c) << 4 | u64(d) << 6 | u64(fix) << 32;
}

struct Derived {
  PipelineKeyState key;
  ShaderBlendState blend;
};

// Leaves colourOff and alphaOff false, so a test of either calls deriveBlendState itself. Here
// pabe comes before abe, the reverse of that function's order.
Derived derive(u64 alpha, bool pabe = false, u8 psm = 0, u32 fbmsk = 0, bool abe = true, bool mayExceed = false) {
  Derived out;
  deriveBlendState(alpha, abe, pabe, psm, fbmsk, false, false, out.key, out.blend, mayExceed);
  return out;
}

// Row 0, 1, 1 is (Cs - Cd) * As + Cd, which regroups to Cs * As + Cd * (1 - As), hence SRC1_ALPHA
// and ONE_MINUS_SRC1_ALPHA with ADD.
TEST(VulkanBlend, HardwareRowsOfTheBlendEquation) {
  struct Row {
    u32 a, b, d;
    bool pabe;
    u8 enable, src, dst, op, mode;
  };
  constexpr u8 Z = VK_BLEND_FACTOR_ZERO, O = VK_BLEND_FACTOR_ONE, S1C = VK_BLEND_FACTOR_SRC1_COLOR,
               S1A = VK_BLEND_FACTOR_SRC1_ALPHA, IS1A = VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
  constexpr u8 ADD = VK_BLEND_OP_ADD, SUB = VK_BLEND_OP_SUBTRACT, RSUB = VK_BLEND_OP_REVERSE_SUBTRACT;
  // C is As (0) throughout; the rows differ only by A, B, D and PABE.
  const Row rows[] = {
      {0, 0, 0, false, 0, O, Z, ADD, 0},      {0, 0, 1, false, 1, Z, O, ADD, 0},
      {1, 1, 1, true, 1, IS1A, S1A, ADD, 1},  {2, 2, 2, false, 1, Z, Z, ADD, 0},
      {0, 0, 2, true, 1, S1C, Z, ADD, 5},     {0, 1, 1, false, 1, S1A, IS1A, ADD, 0},
      {0, 1, 2, false, 1, S1C, S1A, SUB, 6},  {0, 2, 0, false, 1, O, Z, ADD, 3},
      {0, 2, 1, false, 1, O, S1A, ADD, 2},    {0, 2, 2, false, 1, O, Z, ADD, 2},
      {2, 0, 0, false, 1, IS1A, Z, ADD, 1},   {2, 0, 1, false, 1, O, O, RSUB, 2},
      {2, 0, 2, false, 1, Z, Z, ADD, 0},      {2, 0, 2, true, 1, S1C, Z, ADD, 5},
      {2, 1, 0, false, 1, O, S1A, SUB, 1},    {2, 1, 1, false, 1, S1C, S1A, ADD, 4},
      {2, 1, 2, false, 1, Z, Z, ADD, 0},      {2, 1, 2, true, 1, S1C, Z, ADD, 5},
      {1, 0, 0, false, 1, IS1A, S1A, ADD, 1}, {1, 0, 2, false, 1, S1A, S1A, RSUB, 0},
      {1, 2, 0, false, 1, O, S1A, ADD, 1},    {1, 2, 2, false, 1, S1C, S1A, ADD, 5},
  };
  for (const Row& r : rows) {
    const Derived out = derive(alphaWord(r.a, r.b, 0, r.d), r.pabe);
    const std::string where = std::to_string(r.a) + std::to_string(r.b) + std::to_string(r.d) + (r.pabe ? " pabe" : "");
    EXPECT_EQ(out.key.blendEnable, r.enable) << where;
    EXPECT_EQ(out.key.sourceFactor, r.src) << where;
    EXPECT_EQ(out.key.destinationFactor, r.dst) << where;
    EXPECT_EQ(out.key.blendOp, r.op) << where;
    EXPECT_EQ(out.blend.mode, r.mode) << where;
    EXPECT_EQ(out.blend.needsDestination, 0) << where;
  }
  // With A equal to B the factor C cancels out, so it is expected to become FIX at 1.0. A
  // second-output alpha of 1 makes this row's factors 0 and 1 and keeps Cd; an alpha of 0 would
  // give Cs.
  const Derived pabeKeep = derive(alphaWord(1, 1, 0, 1), true);
  EXPECT_EQ(pabeKeep.blend.c, 2);
  EXPECT_EQ(pabeKeep.blend.fixedIsOne, 1);
}

// CdC+Cd is Cd * (1 + C), a factor above one, and FIX 0x90 is 1.125, whose complement is negative.
// The partial mask splits the green channel, which a per-channel write mask cannot do.
TEST(VulkanBlend, CombinationsTheHardwareCannotDrawBlendInTheShader) {
  struct Case {
    const char* name;
    u64 alpha;
    bool pabe;
    u32 fbmsk;
    bool mayExceed;
  };
  const Case cases[] = {
      {"(Cd-Cs)C+Cd", alphaWord(1, 0, 0, 1), false, 0, false},
      {"CdC+Cd", alphaWord(1, 2, 0, 1), false, 0, false},
      {"(Cs-Cd)C+Cs", alphaWord(0, 1, 0, 0), false, 0, false},
      {"C = Ad with A != B", alphaWord(0, 1, 1, 1), false, 0, false},
      {"FIX above 0x80", alphaWord(0, 1, 2, 1, 0x90), false, 0, false},
      {"source alpha above one", alphaWord(0, 1, 0, 1), false, 0, true},
      {"PABE with Cd-CsC", alphaWord(2, 0, 0, 1), true, 0, false},
      {"partial mask", alphaWord(0, 1, 0, 1), false, 0x0000F000, false},
  };
  for (const Case& c : cases) {
    const Derived out = derive(c.alpha, c.pabe, 0, c.fbmsk, true, c.mayExceed);
    EXPECT_EQ(out.blend.mode, 7) << c.name;
    EXPECT_EQ(out.blend.needsDestination, 1) << c.name;
    EXPECT_EQ(out.key.blendEnable, 0) << c.name;
  }
  // Blending off with a partial mask still needs the destination.
  EXPECT_EQ(derive(0, false, 0, 0x0F, false).blend.mode, 7);
  // 0xFF covers the whole of red, so the colour write mask is enough and the shader need not read
  // the destination.
  EXPECT_EQ(derive(0, false, 0, 0xFF, false).blend.mode, 0);
}

TEST(VulkanBlend, MaskAndTwentyFourBitFrames) {
  const Derived ct24 = derive(alphaWord(0, 1, 1, 1), false, 1);
  EXPECT_EQ(ct24.key.colourWriteMask, 7u);
  EXPECT_EQ(ct24.blend.effectiveMask, 0xFF000000u);
  EXPECT_EQ(ct24.blend.c, 2);  // no destination alpha: factor 1.0
  EXPECT_EQ(ct24.blend.fixedIsOne, 1);
  EXPECT_EQ(ct24.blend.mode, 0);
  // Red and blue are fully masked, which leaves green 2 plus alpha 8.
  EXPECT_EQ(derive(0, false, 0, 0x00FF00FF, false).key.colourWriteMask, 0xAu);
  PipelineKeyState key;
  ShaderBlendState blend;
  deriveBlendState(alphaWord(0, 1, 0, 1), true, false, 0, 0, true, false, key, blend, false);
  EXPECT_EQ(key.colourWriteMask, 0u);  // colour off writes nothing
  EXPECT_EQ(key.blendEnable, 0);
  EXPECT_EQ(blend.effectiveMask, 0x00FFFFFFu);
}

TEST(VulkanBlend, PipelineKeyPackingAndInvertedAlphaTests) {
  PipelineKeyState key;
  key.colourWriteMask = 0x1F;
  key.blendEnable = 1;
  key.sourceFactor = 15;
  key.destinationFactor = 17;
  key.blendOp = 2;
  key.depthTest = 1;
  key.depthWrite = 1;
  key.depthCompare = 0xF;
  key.lines = 1;
  key.sampleIndex = 7;
  // The oversized fields show the truncation: depthCompare 0xF is cut to 7 and sampleIndex 7 to 3,
  // so neither spills into other fields. Shifted above the lines bit, that 3 makes the leading 7.
  EXPECT_EQ(packPipelineKey(key), 0x0000077302110F1Full);
  EXPECT_EQ(packPipelineKey(PipelineKeyState{}), 0x000000700000010Full);
  // Each test maps to its complement, such as 2 (less) to 5 (greater or equal), so applying the
  // inversion twice must return the start.
  const u32 inverted[8] = {1, 0, 5, 6, 7, 2, 3, 4};
  for (u32 atst = 0; atst < 8; ++atst) {
    EXPECT_EQ(invertAlphaTest(atst), inverted[atst]);
    EXPECT_EQ(invertAlphaTest(invertAlphaTest(atst)), atst);
  }
}

}  // namespace
