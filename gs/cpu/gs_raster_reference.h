// Plain reference renderer for the rasterizer tests: one pixel at a time,
// straight from the per-pixel rules, no set-up sharing with the fast code.
// Scenes meant for exact comparison keep every value on a dyadic grid so
// that float and double evaluation agree.
#pragma once

#include "gs/cpu/gs_cpu_backend.h"

namespace gs_cpu_test {

struct ReferenceOptions {
  // The eight-wide kernels' bilinear weights (remainder to the top-left
  // texel, fraction capped at 255) and depth conversion (clamped).
  bool eightWideBilinear = false;
  bool eightWideDepth = false;
};

// Draws one primitive into memory (4 MiB); CLUT colours come from the
// backend's CLUT buffer.
void referenceDraw(const GSCpuBackend& clutSource, u8* memory, const GSPrimitiveRecord& record,
                   const ReferenceOptions& options = {});

}  // namespace gs_cpu_test
