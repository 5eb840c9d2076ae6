// libFuzzer target: arbitrary bytes as an image file. The decoder must
// refuse them or give exactly width x height RGBA pixels within the limits,
// without reading or writing outside its buffers.
#include <cstddef>
#include <cstdint>

#include "platform/image_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small limits keep each run fast; the checks they exercise are the same.
  platform::ImageLimits limits;
  limits.maxSide = 2048;
  limits.maxPixels = 1u << 20;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  std::string why;
  const bool ok = platform::decodeImageRgba8(data, size, width, height, pixels, limits, &why);
  if (ok != why.empty()) __builtin_trap();
  if (ok && (width == 0 || height == 0 || width > limits.maxSide || height > limits.maxSide ||
             uint64_t(width) * height > limits.maxPixels || pixels.size() != size_t(width) * height * 4))
    __builtin_trap();
  if (!ok && (width || height || !pixels.empty())) __builtin_trap();
  return 0;
}
