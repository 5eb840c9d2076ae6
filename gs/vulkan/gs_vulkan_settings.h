// Pure functions that turn requests and environment values into the
// backend's effective settings. No Vulkan types here.
#pragma once

#include "gs/gs_types.h"

// Scale 1..4; 0 reads VELQUOR_GS_SCALE (default 2).
u32 resolveRenderScale(u32 request);
// 1, 2 or 4; 0 reads VELQUOR_GS_MSAA (default 4).
u32 resolveMsaaRequest(u32 request);
// Horizontal scale for a display aspect wider than 4:3, capped by the
// device's largest image (maxImageDimension / 1024, at most 8).
u32 computeHorizontalScale(u32 scale, float aspect, u32 maxImageDimension);
// 1, 2, 4, 8 or 16 from VELQUOR_VK_ANISO (default 16; "0" and "off" give 1).
u32 resolveAnisotropyRequest();
// False only when VELQUOR_VK_MIPMAPS is exactly "0".
bool mipmapsRequested();
// Effective sample count for a request given the usable-count bits
// (bit 0 one sample, bit 1 2x, bit 2 4x).
u32 maxSamplesFromFlags(u32 sampleCountFlags);
u32 effectiveMsaaSamples(u32 request, u32 sampleCountFlags);
// The texture key of the GPU texture table.
u64 mix64(u64 hash0, u64 hash1, u32 width, u32 height, u64 generation);
