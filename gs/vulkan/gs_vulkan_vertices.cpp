// Vertex placement for each primitive kind; see the header.
#include "gs/vulkan/gs_vulkan_vertices.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace gs_vulkan {

namespace {

// Truncation toward zero, saturating; NaN gives 0.
s32 truncated(float f) {
  if (!(f > -2147483520.0f)) return f != f ? 0 : INT32_MIN;
  return f >= 2147483520.0f ? INT32_MAX : s32(f);
}

// Truncation to a byte, clamped; NaN gives 0.
s32 byteOf(float f) { return !(f > 0.0f) ? 0 : f >= 255.0f ? 255 : s32(f); }

}  // namespace

DepthFormat depthFormat(u8 zpsm) {
  const double units = depthUnits(zpsm);
  return {u64(units), units};
}

HostVertex hostVertex(const Translation& t, const GSVertex& position, const GSVertex& colour) {
  HostVertex v{};
  if (t.fst) {
    v.s = float(position.u) * 0.0625f;
    v.t = float(position.v) * 0.0625f;
  } else if (t.textured) {
    v.s = position.s;
    v.t = position.t;
  }
  v.x = position.x - t.offsetX;
  v.y = position.y - t.offsetY;
  const u64 z = u64(std::max(position.z, 0.0)) & t.depth.mask;
  v.depth = float(std::clamp(double(z) / t.depth.range, 0.0, 1.0));
  v.colour = u32(colour.r) | u32(colour.g) << 8 | u32(colour.b) << 16 | u32(colour.a) << 24;
  v.q = t.textured && !t.fst ? position.q : 1.0f;
  v.fog = float(position.fog) / 255.0f;
  return v;
}

namespace {

// A sprite whose span is below one pixel still covers the pixel whose
// centre its snapped span holds.
void snapSpan(float& low, float& high) {
  if (high - low >= 1.0f) return;
  const float c = std::ceil(low - 0.5f);
  if (c >= std::ceil(high - 0.5f) - 1.0f) {
    low = c;
    high = c + 1.0f;
  }
}

// Sprite texels: FST steps from the first column's corner (u0 + du * (x - x0)),
// so the coordinates move back half a step to be read at pixel centres; STQ
// sprites use s/q, t/q in texels as they are.
struct SpriteCorners {
  float x0, y0, x1, y1, u0, v0, u1, v1;
};

SpriteCorners spriteCorners(const Translation& t, const GSPrimitiveRecord& r) {
  const GSVertex& a = r.vertices[0];
  const GSVertex& b = r.vertices[1];
  SpriteCorners k{a.x - t.offsetX, a.y - t.offsetY, b.x - t.offsetX, b.y - t.offsetY, 0, 0, 0, 0};
  if (t.fst) {
    k.u0 = a.u / 16.0f, k.u1 = b.u / 16.0f, k.v0 = a.v / 16.0f, k.v1 = b.v / 16.0f;
  } else if (t.textured) {
    k.u0 = a.s / a.q * t.textureWidth, k.u1 = b.s / b.q * t.textureWidth;
    k.v0 = a.t / a.q * t.textureHeight, k.v1 = b.t / b.q * t.textureHeight;
  }
  if (k.x0 > k.x1) std::swap(k.x0, k.x1), std::swap(k.u0, k.u1);
  if (k.y0 > k.y1) std::swap(k.y0, k.y1), std::swap(k.v0, k.v1);
  return k;
}

// Texel steps of a sprite per pixel.
void spriteSteps(const SpriteCorners& k, float& du, float& dv) {
  du = (k.u1 - k.u0) / std::max(k.x1 - k.x0, 1.0f);
  dv = (k.v1 - k.v0) / std::max(k.y1 - k.y0, 1.0f);
}

}  // namespace

// The model steps texels by repeated single-precision adds; interpolation
// gives the same texels only when the step is a multiple of 1/256.
bool spriteStepsDyadic(const Translation& t, const GSPrimitiveRecord& r) {
  if (!t.textured) return true;
  float du = 0, dv = 0;
  spriteSteps(spriteCorners(t, r), du, dv);
  const auto dyadic = [](float step) { return std::abs(step) < 1024.0f && std::ldexp(step, 8) == std::floor(std::ldexp(step, 8)); };
  return dyadic(du) && dyadic(dv);
}

namespace {

// Runs of pixels that read one texel column (or row), as the model walks
// them: `first` pixel, `count` pixels, texel index.
constexpr size_t kMaxRunVertices = 0x10000;

struct TexelRun {
  s32 first, count, texel;
};

void appendRun(std::vector<TexelRun>& runs, s32 pixel, s32 texel) {
  if (!runs.empty() && runs.back().texel == texel && runs.back().first + runs.back().count == pixel)
    ++runs.back().count;
  else
    runs.push_back({pixel, 1, texel});
}

// A coordinate whose floor (the sprite addressing) is the texel index.
float texelCoordinate(s32 texel) { return float(texel) + 0.5f; }

}  // namespace

// A textured sprite whose texel step is not dyadic, drawn as one quad per
// (column run, row run) with the texels the model picks: u accumulates the
// step from the first (scissored) column, v is computed per row. False when
// the quads would not fit one batch's vertices.
bool appendSpriteTexelRuns(std::vector<HostVertex>& out, const Translation& t, const GSPrimitiveRecord& r,
                           const GSDrawContext& c) {
  const SpriteCorners k = spriteCorners(t, r);
  float du = 0, dv = 0;
  spriteSteps(k, du, dv);
  s32 xs = s32(std::ceil(k.x0 - 0.5f)), xe = std::max(s32(std::ceil(k.x1 - 0.5f)) - 1, xs);
  s32 ys = s32(std::ceil(k.y0 - 0.5f)), ye = std::max(s32(std::ceil(k.y1 - 0.5f)) - 1, ys);
  xs = std::max<s32>(xs, c.scax0), xe = std::min<s32>(xe, c.scax1);
  ys = std::max<s32>(ys, c.scay0), ye = std::min<s32>(ye, c.scay1);
  if (xe < xs || ye < ys) return true;
  std::vector<TexelRun> columns, rows;
  float u = std::fma(du, t.fst ? std::max(float(xs) - k.x0, 0.0f) : float(xs) + 0.5f - k.x0, k.u0);
  for (s32 x = xs; x <= xe; ++x, u += du) appendRun(columns, x, s32(std::floor(u)));
  for (s32 y = ys; y <= ye; ++y) {
    const float dy = t.fst ? std::max(float(y) - k.y0, 0.0f) : float(y) + 0.5f - k.y0;
    appendRun(rows, y, s32(std::floor(std::fma(dv, dy, k.v0))));
  }
  if (columns.size() * rows.size() * 6 > kMaxRunVertices) return false;
  HostVertex corner = hostVertex(t, r.vertices[1], r.vertices[1]);
  corner.q = 1.0f;
  for (const TexelRun& row : rows)
    for (const TexelRun& column : columns) {
      const float x0 = float(column.first), x1 = float(column.first + column.count);
      const float y0 = float(row.first), y1 = float(row.first + row.count);
      corner.s = texelCoordinate(column.texel);
      corner.t = texelCoordinate(row.texel);
      for (const auto& [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}}) {
        corner.x = x;
        corner.y = y;
        out.push_back(corner);
      }
    }
  return true;
}

void appendSprite(std::vector<HostVertex>& out, const Translation& t, const GSPrimitiveRecord& r) {
  HostVertex corner = hostVertex(t, r.vertices[1], r.vertices[1]);
  SpriteCorners k = spriteCorners(t, r);
  float &x0 = k.x0, &x1 = k.x1, &y0 = k.y0, &y1 = k.y1, &u0 = k.u0, &u1 = k.u1, &v0 = k.v0, &v1 = k.v1;
  snapSpan(x0, x1);
  snapSpan(y0, y1);
  if (t.fst) {
    float du = 0, dv = 0;
    spriteSteps(k, du, dv);
    // Interpolated at pixel centres the texel edges land on integers, where
    // the GPU's rounding may fall just below; the model's values lie on a
    // 1/4096 grid, so half a grid step lifts them without changing a floor.
    constexpr float lift = 1.0f / 8192.0f;
    u0 += lift - 0.5f * du, u1 += lift - 0.5f * du, v0 += lift - 0.5f * dv, v1 += lift - 0.5f * dv;
  }
  const float xs[6] = {x0, x1, x1, x0, x1, x0}, ys[6] = {y0, y0, y1, y0, y1, y1};
  const float us[6] = {u0, u1, u1, u0, u1, u0}, vs[6] = {v0, v0, v1, v0, v1, v1};
  for (u32 i = 0; i < 6; ++i) {
    corner.x = xs[i];
    corner.y = ys[i];
    corner.s = us[i];
    corner.t = vs[i];
    corner.q = 1.0f;
    out.push_back(corner);
  }
}

// Points and lines are drawn pixel by pixel as the model walks them, each
// pixel a unit quad with the attributes the model computes there; the
// model draws them untextured.
void appendPixelQuad(std::vector<HostVertex>& out, const DepthFormat& depth, const PixelPoint& p) {
  HostVertex v{};
  v.depth = float(std::clamp(double(u64(p.z) & depth.mask) / depth.range, 0.0, 1.0));
  v.colour = u32(p.r) | u32(p.g) << 8 | u32(p.b) << 16 | u32(p.a) << 24;
  v.q = 1.0f;
  v.fog = float(p.fog) / 255.0f;
  const float x0 = float(p.x), y0 = float(p.y), x1 = x0 + 1.0f, y1 = y0 + 1.0f;
  for (const auto& [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}}) {
    v.x = x;
    v.y = y;
    out.push_back(v);
  }
}

PixelPoint windowPoint(const GSVertex& v, const GSDrawContext& c) {
  return {truncated(v.x) - s32(c.ofx >> 4), truncated(v.y) - s32(c.ofy >> 4), u32(u64(s64(v.z))), v.r, v.g, v.b,
          v.a, v.fog};
}

// The model's line: a Bresenham walk between the truncated ends, both
// included, colour (with IIP), depth and fog stepped by i / max(dx, dy).
// False when the walk needs more vertices than one batch holds.
bool appendLine(std::vector<HostVertex>& out, const DepthFormat& depth, const GSPrimitiveRecord& r,
                const GSDrawContext& c) {
  const GSVertex &v0 = r.vertices[0], &v1 = r.vertices[1];
  const PixelPoint p0 = windowPoint(v0, c), p1 = windowPoint(v1, c);
  const s64 dx = std::abs(s64(p1.x) - p0.x), dy = std::abs(s64(p1.y) - p0.y);
  if (std::max(dx, dy) * 6 >= s64(kMaxRunVertices)) return false;
  const s32 sx = p0.x < p1.x ? 1 : -1, sy = p0.y < p1.y ? 1 : -1;
  s64 err2 = 2 * (dx - dy);
  const float step = 1.0f / float(std::max<s64>(std::max(dx, dy), 1));
  PixelPoint p = p1;
  p.x = p0.x;
  p.y = p0.y;
  for (s64 i = 0;; ++i) {
    const float t = float(i) * step;
    if (r.state.prim.iip) {
      const auto lerp = [t](u8 a, u8 b) { return byteOf(float(a) + t * (float(b) - float(a))); };
      p.r = lerp(v0.r, v1.r), p.g = lerp(v0.g, v1.g), p.b = lerp(v0.b, v1.b), p.a = lerp(v0.a, v1.a);
    }
    p.z = u32(u64(s64(v0.z + double(t) * (v1.z - v0.z))));
    p.fog = byteOf(float(v0.fog) + t * (float(v1.fog) - float(v0.fog)));
    appendPixelQuad(out, depth, p);
    if (p.x == p1.x && p.y == p1.y) return true;
    const s64 e = err2;
    if (e >= -dy) err2 -= 2 * dy, p.x += sx;
    if (e <= dx) err2 += 2 * dx, p.y += sy;
  }
}


}  // namespace gs_vulkan
