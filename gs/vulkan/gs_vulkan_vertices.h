// Host vertices of the GS primitives: the conversion of one GS vertex, and
// the quads that stand for sprites, points and lines, each placed so that
// the GPU covers the pixels the model's rasterizer covers.
#pragma once

#include "gs/gs_raster_backend.h"
#include "gs/vulkan/gs_vulkan_draw_types.h"

#include <vector>

namespace gs_vulkan {

struct DepthFormat {
  u64 mask;
  double range;
};

DepthFormat depthFormat(u8 zpsm);

struct Translation {
  float offsetX, offsetY;
  DepthFormat depth;
  bool textured = false, fst = false;
  float textureWidth = 1, textureHeight = 1;
};

// The vertex at `position` with the colour of `colour` (flat shading).
HostVertex hostVertex(const Translation& t, const GSVertex& position, const GSVertex& colour);

// Whether interpolation picks the texels the model's sprite walk picks.
bool spriteStepsDyadic(const Translation& t, const GSPrimitiveRecord& r);
// A textured sprite as texel runs; false when they would not fit one batch.
bool appendSpriteTexelRuns(std::vector<HostVertex>& out, const Translation& t, const GSPrimitiveRecord& r,
                           const GSDrawContext& c);
void appendSprite(std::vector<HostVertex>& out, const Translation& t, const GSPrimitiveRecord& r);

// One pixel of a point or line with the attributes the model gives it.
struct PixelPoint {
  s32 x, y;
  u32 z;
  s32 r, g, b, a, fog;
};

PixelPoint windowPoint(const GSVertex& v, const GSDrawContext& c);
void appendPixelQuad(std::vector<HostVertex>& out, const DepthFormat& depth, const PixelPoint& p);
// False when the line needs more vertices than one batch holds.
bool appendLine(std::vector<HostVertex>& out, const DepthFormat& depth, const GSPrimitiveRecord& r,
                const GSDrawContext& c);

}  // namespace gs_vulkan
