// The golden scenes drawn by the Vulkan backend and by the software
// rasterizer from the same seeded 4 MiB: after a full sync the memories
// agree word for word.
#include "gs/cpu/gs_raster_golden_cases.h"
#include "gs/vulkan/gs_vulkan_test_support.h"

#include <cstdio>

using namespace gs_cpu_test;
using namespace gs_vulkan_test;

namespace {

std::vector<u8> drawnMemory(Scene& scene, const Golden& golden) {
  for (const GSPrimitiveRecord& record : golden.build(scene)) scene.draw(record);
  scene.renderer().flushDraws();
  scene.renderer().syncLocalMemory(3);
  std::vector<u8> out;
  scene.renderer().copyLocalMemory(out);
  return out;
}

std::string firstDifference(const std::vector<u8>& drawn, const std::vector<u8>& expected) {
  if (drawn.size() != expected.size()) return "sizes differ";
  for (size_t i = 0; i < drawn.size(); i += 4) {
    u32 a, b;
    std::memcpy(&a, &drawn[i], 4);
    std::memcpy(&b, &expected[i], 4);
    if (a == b) continue;
    char text[96];
    std::snprintf(text, sizeof text, "word %zu (page %zu): vulkan %08x, software %08x", i / 4, i / 8192, a, b);
    return text;
  }
  return {};
}

void expectSameAsSoftware(bool withDevice) {
  const std::vector<Golden> cases = goldenCases();
  for (const Golden& golden : cases) {
    Scene software;
    const std::vector<u8> expected = drawnMemory(software, golden);
    Scene vulkan(std::make_unique<GSVulkanBackend>(1, 1));
    ASSERT_EQ(static_cast<GSVulkanBackend&>(vulkan.renderer()).isInitialized(), withDevice);
    EXPECT_EQ(firstDifference(drawnMemory(vulkan, golden), expected), "") << golden.name;
  }
}

TEST(VulkanGolden, DeviceLessBackendDrawsLikeTheSoftwareRasterizer) {
  pinNoDriver();
  expectSameAsSoftware(false);
}

TEST(VulkanGolden, SoftwareDriverDrawsLikeTheSoftwareRasterizer) {
  pinSoftwareDriver();
  expectSameAsSoftware(true);
}

}  // namespace
