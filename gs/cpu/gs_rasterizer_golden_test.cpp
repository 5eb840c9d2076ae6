// Golden scenes: every primitive kind and pipeline feature drawn by the
// rasterizer on each triangle path and compared word for word, over the
// whole local memory, with the plain reference renderer.
#include "gs/cpu/gs_raster_golden_cases.h"

namespace gs_cpu_test {
namespace {

using gs_cpu::TrianglePath;

class GoldenScenes : public ::testing::TestWithParam<TrianglePath> {};

TEST_P(GoldenScenes, MatchTheReferenceRenderer) {
  const std::vector<Golden> cases = goldenCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    PathScope scope(GetParam());
    Scene scene;
    const std::vector<u8> before = scene.memory;
    size_t n = 0;
    std::string diff;
    for (const GSPrimitiveRecord& r : cases[i].build(scene)) {
      scene.draw(r);
      if (diff.empty() && !(diff = scene.difference()).empty()) diff = "primitive " + std::to_string(n) + ": " + diff;
      ++n;
    }
    EXPECT_NE(scene.memory, before) << "case " << i << " drew nothing";
    EXPECT_TRUE(diff.empty()) << "case " << i << " (" << cases[i].name << "): " << diff;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, GoldenScenes,
                         ::testing::Values(TrianglePath::Auto, TrianglePath::Span, TrianglePath::Generic),
                         [](const ::testing::TestParamInfo<TrianglePath>& info) {
                           return std::string(info.param == TrianglePath::Auto   ? "EightWide"
                                              : info.param == TrianglePath::Span ? "Span"
                                                                                 : "Generic");
                         });

}  // namespace
}  // namespace gs_cpu_test
