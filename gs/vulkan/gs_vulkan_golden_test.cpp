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

// Differing words, how many differ by more than one in some byte, and the
// first of those (or of all when every difference is within one).
struct Comparison {
  size_t words = 0, beyondOne = 0;
  std::string first;
};

Comparison compare(const std::vector<u8>& drawn, const std::vector<u8>& expected) {
  Comparison out;
  for (size_t i = 0; i + 4 <= std::min(drawn.size(), expected.size()); i += 4) {
    u32 a, b;
    std::memcpy(&a, &drawn[i], 4);
    std::memcpy(&b, &expected[i], 4);
    if (a == b) continue;
    ++out.words;
    bool near = true;
    for (u32 k = 0; k < 32; k += 8) near &= std::abs(int((a >> k) & 0xFF) - int((b >> k) & 0xFF)) <= 1;
    if (!near) ++out.beyondOne;
    if (out.first.empty() || (!near && out.beyondOne == 1)) {
      char text[96];
      std::snprintf(text, sizeof text, "word %zu (page %zu): vulkan %08x, software %08x", i / 4, i / 8192, a, b);
      out.first = text;
    }
  }
  if (drawn.size() != expected.size()) out.first = "sizes differ";
  return out;
}

enum class Agreement { Exact, WithinOneStep };

// The documented divergences of the GPU road; every other case is exact.
Agreement expectedAgreement(const std::string& name) {
  // Fixed-function blending rounds (A - B) * C / 128 + D where the GS truncates.
  if (name == "blend" || name == "blended sprite" || name == "date and pabe") return Agreement::WithinOneStep;
  return Agreement::Exact;
}

void expectSameAsSoftware(bool withDevice, bool guideMode = false) {
  u64 gpuDraws = 0;
  for (const Golden& golden : goldenCases()) {
    Scene software;
    const std::vector<u8> expected = drawnMemory(software, golden);
    auto backend = std::make_unique<GSVulkanBackend>(1, 1);
    GSVulkanBackend& vulkan = *backend;
    ASSERT_EQ(vulkan.isInitialized(), withDevice);
    vulkan.setInterpolationGuide(guideMode);
    Scene scene(std::move(backend));
    const Comparison c = compare(drawnMemory(scene, golden), expected);
    gpuDraws += vulkan.impl().gpuDraws;
    const Agreement agreement = withDevice ? expectedAgreement(golden.name) : Agreement::Exact;
    if (agreement == Agreement::Exact) {
      EXPECT_EQ(c.words, 0u) << golden.name << ": " << c.first;
    } else if (agreement == Agreement::WithinOneStep) {
      EXPECT_EQ(c.beyondOne, 0u) << golden.name << ": " << c.first;
    }
  }
  EXPECT_EQ(gpuDraws > 0, withDevice);
}

TEST(VulkanGolden, DeviceLessBackendDrawsLikeTheSoftwareRasterizer) {
  pinNoDriver();
  expectSameAsSoftware(false);
}

TEST(VulkanGolden, SoftwareDriverDrawsLikeTheSoftwareRasterizer) {
  pinSoftwareDriver();
  expectSameAsSoftware(true);
}

TEST(VulkanGolden, GuideModeChangesNoColourAndNoDepth) {
  pinSoftwareDriver();
  expectSameAsSoftware(true, true);
}

}  // namespace
