// The THMB chunk's picture: a bilinear resample of the displayed frame to
// a fixed small size and its encoding (u32 width, u32 height, RGBA rows).
#pragma once

#include <cstdint>
#include <vector>

#include "savestate/slot_info.h"

namespace savestate {

inline constexpr uint32_t kThumbnailWidth = 240;
inline constexpr uint32_t kThumbnailHeight = 120;

// Bilinear with 8-bit weights; an empty image for an absent or oversized
// source (either side above 16384) or a target side outside 1..512.
ThumbnailImage resampleThumbnail(const uint8_t* rgba, int sourceWidth, int sourceHeight, int targetWidth,
                                 int targetHeight);

// Empty bytes unless both sides are 1..512 and the pixels fill them exactly.
std::vector<uint8_t> encodeThumbnail(const ThumbnailImage& image);

}  // namespace savestate
