// The GPU texture cache past its entries: a new texture evicts one entry
// without waiting for the device, images a command buffer may still read
// come back only after their fence, and every draw samples its own texels.
#include "gs/vulkan/gs_vulkan_test_scene.h"

#include <algorithm>

using namespace gs_cpu_test;
using namespace gs_vulkan_test;

namespace {

// A 512 x 512 CT32 frame (pages 0..127) of 8 x 8 cells, one per texture;
// texture t is one colour, at its own four blocks from page 128 on.
constexpr u32 kFrameWidthPages = 8, kCellsPerRow = 64;
constexpr u32 kMaxTextures = (16384 - 4096) / 4;

u32 textureColour(u32 t) { return 0x80000000u | ((t * 0x9E3779B1u) & 0xFFFFFFu); }
u32 textureBlock(u32 t) { return 4096 + 4 * t; }

void pokeTexture(Scene& scene, u32 t, u32 size) {
  for (u32 y = 0; y < size; ++y)
    for (u32 x = 0; x < size; ++x) scene.poke(PSMCT32, textureBlock(t), 1, x, y, textureColour(t));
}

// A DECAL sprite over the cell of texture t, sampling its top left 8 x 8 texels.
GSPrimitiveRecord cellSprite(u32 t, u32 size) {
  GSDrawState st = Scene::baseState();
  st.prim.type = 6;
  st.prim.tme = st.prim.fst = 1;
  st.context.frame.fbw = kFrameWidthPages;
  st.context.scax1 = st.context.scay1 = 511;
  st.context.test = testBits(0, 1, 0, 0, 0, 0, 0, 1);
  st.context.zmsk = 1;
  st.context.tex0 = GSTex0Record{};
  st.context.tex0.tbp0 = textureBlock(t);
  st.context.tex0.tbw = 1;
  st.context.tex0.psm = PSMCT32;
  st.context.tex0.tw = st.context.tex0.th = size == 16 ? 4 : 3;
  st.context.tex0.tcc = st.context.tex0.tfx = 1;
  st.textureWidth = st.textureHeight = int(size);
  const float x = float(t % kCellsPerRow * 8), y = float(t / kCellsPerRow * 8);
  GSVertex b = vtx(x + 8, y + 8);
  b.u = b.v = 8 * 16;
  return Scene::record(st, {vtx(x, y), b});
}

// One flush: textures 0..redraw-1 drawn again (still cached), then `fresh`
// new textures of `size` texels square.
struct Flush {
  u32 redraw, fresh, size;
};

std::vector<Flush> repeat(u32 times, Flush flush) { return std::vector<Flush>(times, flush); }
std::vector<Flush> operator+(std::vector<Flush> a, const std::vector<Flush>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct EvictionCase {
  const char* name;
  std::vector<Flush> flushes;
  size_t pooled;      // pool images once every fence was waited for
  u64 extraFlushes;   // flushes the cache itself caused
};

TEST(VulkanTextureCache, EvictionNeverWaitsForTheDeviceAndEveryDrawFindsItsTexture) {
  static_assert(TextureStore::kEntries == 2048 && TexturePool::kCapacity == 512);
  const Flush fill{0, 256, 8};  // eight of these fill every entry
  const EvictionCase cases[] = {
      {"entries refilled at a new size pool the old images up to the pool's size",
       repeat(8, fill) + repeat(4, {0, 200, 16}), 512, 0},
      {"idle entries of the wanted size are rewritten in place", repeat(8, fill) + repeat(4, {0, 200, 8}), 0, 0},
      {"a batch with more textures than entries is recorded first; its images come back after its fence",
       {{0, 2300, 8}}, 2300 - 2048, 1},
      {"entries still in flight hand their images to their frame context",
       repeat(2, {0, 1024, 8}) + repeat(1, {0, 1024, 16}), 512, 0},
      // Textures 0..299 drawn in every flush stay decoded (the decoder keeps
      // the last 512) and so keep their entries; the cursor meets them first.
      {"the search goes past 128 candidates the batch uses to an idle one",
       repeat(1, {0, 300, 8}) + repeat(9, {300, 200, 8}), 0, 0},
  };
  for (const EvictionCase& c : cases) {
    SCOPED_TRACE(c.name);
    VulkanScene run;
    GSVulkanBackend* vulkan = run.vulkan;
    Scene& scene = *run.scene;
    ASSERT_TRUE(vulkan->isInitialized());
    GSVulkanBackend::Impl& v = run.impl();
    const u64 idleWaits = v.gpu.idleWaits(), flushes = v.gpuFlushes, draws = v.gpuDraws;
    u32 next = 0, drawn = 0;
    std::vector<u32> sizes;
    for (const Flush& f : c.flushes) {
      for (u32 t = 0; t < f.redraw; ++t, ++drawn) scene.draw(cellSprite(t, sizes[t]));
      for (u32 k = 0; k < f.fresh; ++k, ++next, ++drawn) {
        ASSERT_LT(next, kMaxTextures);
        pokeTexture(scene, next, f.size);
        sizes.push_back(f.size);
        scene.draw(cellSprite(next, f.size));
      }
      vulkan->flushDraws();
    }
    EXPECT_EQ(vulkan->readPixel(PSMCT32, 0, kFrameWidthPages, 0, 0), textureColour(0));  // waits for every fence
    EXPECT_EQ(v.gpu.idleWaits(), idleWaits);
    EXPECT_EQ(v.gpuDraws - draws, drawn) << "a draw the GPU did not take";
    EXPECT_EQ(v.gpuFlushes - flushes, c.flushes.size() + c.extraFlushes);
    EXPECT_EQ(v.texturePool.images(), c.pooled);
    EXPECT_EQ(v.textures.validEntries(), std::min<size_t>(next, TextureStore::kEntries));
    u32 wrong = 0, first = next;
    for (u32 t = 0; t < next; ++t)
      for (const u32 corner : {0u, 7u})
        if (vulkan->readPixel(PSMCT32, 0, kFrameWidthPages, t % kCellsPerRow * 8 + corner,
                              t / kCellsPerRow * 8 + corner) != textureColour(t))
          ++wrong, first = std::min(first, t);
    EXPECT_EQ(wrong, 0u) << "first wrong texture " << first;
  }
}

// Images handed between entries, the pool and the frame contexts are never
// written or destroyed while a command buffer reads them.
TEST(VulkanTextureCache, EvictionIsSilentUnderValidation) {
  expectSilentUnderValidation("VulkanTextureCache.EvictionNeverWaitsForTheDeviceAndEveryDrawFindsItsTexture");
}

}  // namespace
