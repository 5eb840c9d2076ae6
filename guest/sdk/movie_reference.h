// Test support for the movie guest programs: the lines a program prints for
// ffmpeg's pictures of an elementary stream, each picture's CRC-32 taken
// over the frame in the macroblock strip layout the guest buffer holds.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "mpeg/mpeg_test_support.h"
#include "mpeg/picture_delivery.h"

namespace movie_reference {

inline u32 crc32(const std::vector<u8>& bytes) {
  u32 c = 0xFFFFFFFFu;
  for (u8 b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// ffmpeg's RGBA frame as the guest buffer holds it.
inline std::vector<u8> stripImage(const u8* rgba, int width, int height) {
  mpeg::DecodedPicture p;
  p.width = width;
  p.height = height;
  p.pixels.assign(rgba, rgba + size_t(width) * size_t(height) * 4);
  const u32 strips = u32(width + 15) / 16, rows = u32(height + 15) / 16 * 16;
  std::vector<u8> out(mpeg::stripLayoutBytes(width, height));
  for (u32 s = 0; s < strips; ++s) {
    for (u32 r = 0; r < rows; ++r) mpeg::encodeStripRow(p, s, r, out.data() + (s * rows + r) * mpeg::kStripRowBytes);
  }
  return out;
}

// "picture I WxH crc C" for every frame of `esFile`, in order; empty when
// ffmpeg's frame count differs from `frames`.
inline std::string pictureLines(const std::string& esFile, int width, int height, int frames) {
  const std::vector<u8> rgba = mpeg::testing::referenceRgba(esFile);
  const size_t frameBytes = size_t(width) * size_t(height) * 4;
  if (rgba.size() != frameBytes * size_t(frames)) return {};
  std::string lines;
  char line[96];
  for (int i = 0; i < frames; ++i) {
    const u32 crc = crc32(stripImage(rgba.data() + size_t(i) * frameBytes, width, height));
    std::snprintf(line, sizeof line, "picture %d %dx%d crc %08x\n", i, width, height, crc);
    lines += line;
  }
  return lines;
}

}  // namespace movie_reference
