// Textures by content: the hash tells texels apart, the memo answers only
// for the exact source it remembered, and a texture decoded again keeps its
// GPU entry exactly when its texels are unchanged.
#include "gs/vulkan/gs_vulkan_test_scene.h"

#include <vector>

using namespace gs_cpu_test;
using namespace gs_vulkan_test;

namespace {

TEST(VulkanTextureHash, TellsTexelsAndSizesApartAndFindsTheAlphaRange) {
  std::vector<u32> base(16 * 16);
  // The multiply and the remainder come before the sum, so alpha stays within 0x40..0x6F. The
  // largest product, 255 * 0x01010101, is 0xFFFFFFFF and does not wrap. The low 24 bits are i
  // repeated three times, so no two texels are equal.
  for (u32 i = 0; i < base.size(); ++i) base[i] = 0x40000000u + i * 0x01010101u % 0x30000000u;
  struct Case {
    const char* name;
    u32 width, height, changed;  // changed: a texel given one more bit, or none
    u32 againstWidth, againstHeight;  // compared with the unchanged texels at this size
    bool same;
  };
  constexpr u32 kNone = ~0u;
  // 16 x 16 is 256 texels, exactly 32 steps of eight, so even texel 255 goes through the lanes. 3
  // x 5 is 15 texels, so texel 14 is the last of the seven in the tail. The 8 x 32 case has the
  // same 256 texels and can differ only through the size mixed into the seeds.
  const Case cases[] = {
      {"the same texels", 16, 16, kNone, 16, 16, true},
      {"a texel in the eight-texel lanes", 16, 16, 7, 16, 16, false},
      {"the last texel", 16, 16, 255, 16, 16, false},
      {"the same texels as 8 x 32", 8, 32, kNone, 16, 16, false},
      {"a tail texel of a 3 x 5", 3, 5, 14, 3, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u32> texels = base;
    // Toggles bit 0 alone: texel 7 goes from 0x47070707 to 0x47070706. The other side of the
    // comparison reads base, which stays as it was.
    if (c.changed != kNone) texels[c.changed] ^= 1;
    const TexelHash hash = hashTexels(c.width, c.height, texels.data());
    const TexelHash against = hashTexels(c.againstWidth, c.againstHeight, base.data());
    EXPECT_EQ(hash.low == against.low && hash.high == against.high, c.same);
  }
  // Three texels never fill a step of eight, so this range comes from the tail alone. The lowest
  // alpha is in the first texel and the highest in the middle one.
  std::vector<u32> alphas = {0x10FFFFFFu, 0x80000000u, 0x7F123456u};
  const TexelHash range = hashTexels(3, 1, alphas.data());
  EXPECT_EQ(range.alphaMin, 0x10);
  EXPECT_EQ(range.alphaMax, 0x80);
  const TexelHash empty = hashTexels(0, 0, nullptr);
  EXPECT_EQ(empty.alphaMin, 0);
  EXPECT_EQ(empty.alphaMax, 0);
}

TEST(VulkanTextureHash, MemoAnswersOnlyForTheSourceItRemembered) {
  const TextureSource held{0x1234, 7, 2, 16, 8};
  const TexelHash hash{0xAAAA, 0xBBBB, 1, 200};
  // Another source whose slot is the same one.
  TextureSource colliding{0x9999, 0, 2, 16, 8};
  // slotOf xors the version with the key product, so putting that product into the version cancels
  // it and leaves the wanted slot number. That number is below kSlots, so the remainder does not
  // change it. For key 0x1234 at version 7 it is 3651.
  colliding.version = (colliding.key * u64(-1003)) ^ TextureHashMemo::slotOf(held.key, held.version);
  ASSERT_EQ(TextureHashMemo::slotOf(colliding.key, colliding.version),
            TextureHashMemo::slotOf(held.key, held.version));
  struct Case {
    const char* name;
    TextureSource asked;
    bool found;
  };
  // The slot depends on key and version only. Another revision or size therefore lands on the held
  // slot and is turned away by the field comparison, while version 8 goes to slot 3660, which is
  // still empty.
  const Case cases[] = {
      {"the same source at the same version", held, true},
      {"a newer version", {0x1234, 8, 2, 16, 8}, false},
      {"another pack revision", {0x1234, 7, 3, 16, 8}, false},
      {"another size", {0x1234, 7, 2, 8, 16}, false},
      {"another source in the same slot", colliding, false},
  };
  // The slots are stored inside the object, over 200 KB of them, so it is put on the heap and not
  // on the stack.
  auto memo = std::make_unique<TextureHashMemo>();
  memo->remember(held, hash);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TexelHash* found = memo->find(c.asked);
    ASSERT_EQ(found != nullptr, c.found);
    if (!found) continue;
    EXPECT_EQ(found->low, hash.low);
    EXPECT_EQ(found->high, hash.high);
    EXPECT_EQ(found->alphaMax, 200);
  }
  // Both sources map to one slot, so remembering the second has to displace the first.
  memo->remember(colliding, TexelHash{1, 2, 0, 0});
  EXPECT_EQ(memo->find(held), nullptr) << "the newer source owns the slot";
  ASSERT_NE(memo->find(colliding), nullptr);
  EXPECT_EQ(memo->find(colliding)->low, 1u);
  memo->remember({0, 5, 0, 1, 1}, hash);
  EXPECT_EQ(memo->find({0, 5, 0, 1, 1}), nullptr) << "a source without a key is never remembered";
}

constexpr u32 kTextureBlock = 4096, kFrameWidth = 1;

// A DECAL sprite at (x, 0) over the 8 x 8 CT32 texture at `block`.
GSPrimitiveRecord sprite(u32 block, float x) {
  GSDrawState st = Scene::baseState();
  st.prim.type = 6;
  st.prim.tme = st.prim.fst = 1;
  st.context.frame.fbw = kFrameWidth;
  st.context.test = testBits(0, 1, 0, 0, 0, 0, 0, 1);
  st.context.zmsk = 1;
  st.context.tex0 = GSTex0Record{};
  st.context.tex0.tbp0 = block;
  st.context.tex0.tbw = 1;
  st.context.tex0.psm = PSMCT32;
  // Sizes are given as powers of two: 3 stands for 8 texels, which has to agree with textureWidth
  // and textureHeight below.
  st.context.tex0.tw = st.context.tex0.th = 3;
  // DECAL takes the colour from the texel and not from the vertex, so a frame pixel can be
  // compared directly with the colour painted into the texture.
  st.context.tex0.tcc = st.context.tex0.tfx = 1;
  st.textureWidth = st.textureHeight = 8;
  GSVertex b = vtx(x + 8, 8);
  // Texel coordinates carry four fraction bits, so the far edge at texel 8 is 128.
  b.u = b.v = 8 * 16;
  return Scene::record(st, {vtx(x, 0), b});
}

// Steps over texture A (at x 0) and texture B (at x 8, another block).
enum class Step { DrawA, DrawB, RewriteA, RecolourA, CollideWithA };
struct Expect {
  size_t entries;  // valid GPU entries after the steps
  u64 hashes;      // texel hashes taken
  u32 pixelA;      // what the last draw of A shows
};
struct ContentCase {
  const char* name;
  std::vector<Step> steps;
  Expect expect;
};

// All three differ, so the pixel read at the end tells which texels were drawn: B's hash taken for
// A would show 0x80405060.
constexpr u32 kColourA = 0x80102030u, kColourB = 0x80405060u, kRecoloured = 0x80A0B0C0u;

TEST(VulkanTextureHash, TextureDecodedAgainKeepsItsEntryOnlyWhileItsTexelsAreUnchanged) {
  using S = Step;
  // A new decode costs a hash even when the texels are the same, hence two hashes but one entry in
  // the second case. In the last case A and B are hashed once each, then A again after losing its
  // slot: three hashes, while its content still leads to the existing entry.
  const ContentCase cases[] = {
      {"drawn again without a new decode: hashed once", {S::DrawA, S::DrawA}, {1, 1, kColourA}},
      {"the same texels decoded again hit the entry", {S::DrawA, S::RewriteA, S::DrawA}, {1, 2, kColourA}},
      {"changed texels miss and get their own entry", {S::DrawA, S::RecolourA, S::DrawA}, {2, 2, kRecoloured}},
      {"a texture whose memo slot another source took is hashed again and finds its own entry",
       {S::DrawA, S::DrawB, S::CollideWithA, S::DrawA}, {2, 3, kColourA}},
  };
  for (const ContentCase& c : cases) {
    SCOPED_TRACE(c.name);
    VulkanScene run;
    ASSERT_TRUE(run.vulkan->isInitialized());
    GSVulkanBackend& vulkan = *run.vulkan;
    GSVulkanBackend::Impl& v = run.impl();
    const auto paint = [&](u32 block, u32 colour, bool tracked) {
      for (u32 y = 0; y < 8; ++y)
        for (u32 x = 0; x < 8; ++x)
          tracked ? vulkan.writePixel(PSMCT32, block, 1, x, y, colour) : run.scene->poke(PSMCT32, block, 1, x, y, colour);
      if (tracked) vulkan.textureFlush();  // the decoder sees the writes from here on
    };
    paint(kTextureBlock, kColourA, false);
    // An 8 x 8 CT32 texture fills one block, so four blocks further on B does not overlap A, and
    // repainting A leaves B alone.
    paint(kTextureBlock + 4, kColourB, false);
    // Taken before the steps so that only the hashes they cause are counted.
    const u64 hashes = v.textures.texelHashes();
    for (const Step step : c.steps) {
      switch (step) {
        case S::DrawA: run.scene->draw(sprite(kTextureBlock, 0)); break;
        case S::DrawB: run.scene->draw(sprite(kTextureBlock + 4, 8)); break;
        case S::RewriteA: paint(kTextureBlock, kColourA, true); break;
        case S::RecolourA: paint(kTextureBlock, kRecoloured, true); break;
        case S::CollideWithA: {
          // B's hash under another source in A's slot: taken for A, it
          // would draw B's texels.
          u64 version = 0, source = 0;
          int w = 0, h = 0;
          // Supplies the key and version under which A is currently decoded; both are needed to
          // work out its slot.
          ASSERT_NE(v.cpu.lookupDecodedTexture(sprite(kTextureBlock, 0).state, version, source, w, h), nullptr);
          u64 versionB = 0, sourceB = 0;
          const u32* texelsB = v.cpu.lookupDecodedTexture(sprite(kTextureBlock + 4, 8).state, versionB, sourceB, w, h);
          ASSERT_NE(texelsB, nullptr);
          // Revision and size are the ones A is looked up with, so only the key and version
          // comparison can reject this entry.
          TextureSource other{source + 1, 0, v.textures.pack().revision(), 8, 8};
          other.version = (other.key * u64(-1003)) ^ TextureHashMemo::slotOf(source, version);
          v.textures.memo().remember(other, hashTexels(8, 8, texelsB));
          break;
        }
      }
      vulkan.flushDraws();
    }
    // Pixel (3, 3) lies inside A's sprite, which covers x 0 to 8, and outside B's, which starts at
    // x 8.
    EXPECT_EQ(vulkan.readPixel(PSMCT32, 0, kFrameWidth, 3, 3), c.expect.pixelA);
    EXPECT_EQ(v.textures.validEntries(), c.expect.entries);
    EXPECT_EQ(v.textures.texelHashes() - hashes, c.expect.hashes);
  }
}

}  // namespace
