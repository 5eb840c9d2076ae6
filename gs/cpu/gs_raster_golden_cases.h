// The golden scenes: every primitive kind and pipeline feature, each a list
// of primitives built over a Scene (its pokes come before the first draw and
// its CLUTs go through the scene's renderer). The software rasterizer checks
// them against the reference renderer; other renderers against the software
// rasterizer.
#pragma once

#include "gs/cpu/gs_raster_test_scene.h"

#include <functional>
#include <vector>

namespace gs_cpu_test {

struct Golden {
  const char* name;
  std::function<std::vector<GSPrimitiveRecord>(Scene&)> build;
};

std::vector<Golden> goldenCases();

}  // namespace gs_cpu_test
