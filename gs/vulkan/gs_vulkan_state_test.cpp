// The GS state chunk with the Vulkan backend behind the front end: draws
// still on the GPU are in it, and what one front end saves another loads
// and saves again byte for byte.
#include "gs/cpu/gs_raster_test_scene.h"
#include "gs/gs_front_end.h"
#include "gs/vulkan/gs_vulkan_test_support.h"

using namespace gs_cpu_test;
using namespace gs_vulkan_test;

namespace {

struct VulkanFrontEnd {
  explicit VulkanFrontEnd(u32 scale, u32 msaa) {
    pinSoftwareDriver();
    fe.initialize(vram.data(), u32(vram.size()), priv);
    auto backend = std::make_unique<GSVulkanBackend>(scale, msaa);
    vulkan = backend.get();
    fe.setBackend(std::move(backend));
  }
  std::vector<u8> save() {
    std::vector<u8> out;
    fe.saveState(out);
    return out;
  }
  std::vector<u8> vram = std::vector<u8>(GS_LOCAL_MEMORY_BYTES, 0);
  u64 priv[20] = {};
  GSFrontEnd fe{std::make_unique<GSCpuBackend>()};
  GSVulkanBackend* vulkan = nullptr;
};

TEST(VulkanGsState, TheChunkRoundTripsByteIdenticallyWithDrawsOnTheGpu) {
  VulkanFrontEnd a(2, 4), b(1, 1);
  ASSERT_TRUE(a.vulkan->isInitialized());
  GSDrawState st = Scene::baseState();
  st.prim.type = 6;
  st.context.test = testBits(0, 1, 0, 0, 0, 0, 0, 1);
  a.vulkan->drawPrimitive(Scene::record(st, {vtx(4, 4), vtx(60, 40, 10, 200, 30, 0x80, 1)}));
  a.vulkan->flushDraws();
  const std::vector<u8> blob = a.save();
  for (const auto& [key, target] : a.vulkan->impl().targets.colour())
    EXPECT_EQ(target->syncStamp, target->drawStamp) << "the save wrote the GPU draws back first";
  EXPECT_EQ(gsPixelReader(PSMCT32)(a.vram.data(), 0, 4, 10, 10), 0x801EC80Au);
  u64 at = 0;
  ASSERT_TRUE(b.fe.loadState(blob.data(), blob.size(), at));
  EXPECT_EQ(at, blob.size());
  EXPECT_EQ(b.save(), blob);
  EXPECT_EQ(a.save(), blob) << "saving changes nothing";
}

}  // namespace
