// How a pack image is sampled. A pack image stands for a texture at any
// size, so the GS's texel grid does not address it: the draw's sampler
// filters it over the texture's normalised coordinates, with the texture's
// repeat modes, and with mip levels and anisotropy where the draw allows.
#pragma once

#include "gs/gs_types.h"

// floor(log2(max(width, height))) + 1: a full chain down to one texel.
inline u32 mipLevelCount(u32 width, u32 height) {
  u32 levels = 1;
  for (u32 side = width > height ? width : height; side > 1; side >>= 1) ++levels;
  return levels;
}

// What the device and the settings allow.
struct PackSamplerLimits {
  bool mipmaps = false;     // setting on and linear RGBA8 blits supported
  u32 anisotropy = 1;       // effective level, 1 when off or unsupported
};

// Sampler index bits: 0 V repeats, 1 U repeats, 2 linear, 3 anisotropic,
// 4 mipmapped, 5-6 anisotropy level (2x, 4x, 8x, 16x). Mip levels only for
// filtered, non-FST triangles of repeating or clamped textures above
// 15 x 15; anisotropy for filtered non-FST draws.
inline u8 packSamplerIndex(const GSDrawState& st, const PackSamplerLimits& limits) {
  const u32 wms = u32(st.context.clamp & 3), wmt = u32((st.context.clamp >> 2) & 3);
  const bool linear = st.bilinear != 0, fst = st.prim.fst != 0 || st.prim.type == 6;
  u32 index = (wmt == 0 ? 1u : 0) | (wms == 0 ? 2u : 0) | (linear ? 4u : 0);
  const bool triangle = st.prim.type >= 3 && st.prim.type <= 5;
  if (limits.mipmaps && triangle && !fst && linear && wms < 2 && wmt < 2 && st.textureWidth > 15 &&
      st.textureHeight > 15)
    index |= 16;
  if (limits.anisotropy >= 2 && !fst && linear) {
    const u32 level = limits.anisotropy >= 16 ? 3 : limits.anisotropy >= 8 ? 2 : limits.anisotropy >= 4 ? 1 : 0;
    index |= 8 | level << 5;
  }
  return u8(index);
}
