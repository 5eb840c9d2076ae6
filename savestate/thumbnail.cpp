/*
 * Shrinks or enlarges an RGBA picture by blending four source pixels per target pixel, and packs
 * the result behind an 8-byte size header. Each axis is reduced to a table of two source indices
 * and a weight, so the pixel loop uses integers only. Both public functions report refusal by
 * returning an empty result.
 */
#include "savestate/thumbnail.h"

#include <algorithm>
#include <cstring>

namespace savestate {
namespace {

// Just below this limit a float still resolves 1/1024 of a pixel, finer than the 1/256 weight step
// used in taps().
constexpr int kMaxSource = 16384;

struct Tap {
  uint32_t first = 0, second = 0, weight = 0;  // weight of `second`, 0..256
};

// One tap per target position; computed once per call and shared by every
// row (columns) or every pixel of a row (rows).
std::vector<Tap> taps(int source, int target) {
  std::vector<Tap> out(static_cast<size_t>(target));
  const float scale = float(source) / float(target);
  for (int i = 0; i < target; ++i) {
    // Maps pixel centres, not corners: going from 4 to 2, target 0 gives 0.5, so pixels 0 and 1 at
    // weight 128. The clamp holds edge positions inside the source when enlarging.
    const float u = std::clamp((float(i) + 0.5f) * scale - 0.5f, 0.0f, float(source - 1));
    const int i0 = int(u);
    // At the last source pixel both indices are the same, so nothing past the edge is read.
    const int i1 = i0 + 1 < source ? i0 + 1 : i0;
    const int w = std::clamp(int((u - float(i0)) * 256.0f + 0.5f), 0, 256);
    out[size_t(i)] = {uint32_t(i0), uint32_t(i1), uint32_t(w)};
  }
  return out;
}

}  // namespace

// Source rows must be packed without padding. The buffer's length cannot be checked here, so the
// caller must supply sourceWidth * sourceHeight * 4 bytes.
ThumbnailImage resampleThumbnail(const uint8_t* rgba, int sourceWidth, int sourceHeight, int targetWidth,
                                 int targetHeight) {
  ThumbnailImage image;
  if (!rgba || sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0 ||
      sourceWidth > kMaxSource || sourceHeight > kMaxSource || targetWidth > int(kThumbnailMaxSide) ||
      targetHeight > int(kThumbnailMaxSide))
    return image;
  const std::vector<Tap> columns = taps(sourceWidth, targetWidth);
  const std::vector<Tap> rows = taps(sourceHeight, targetHeight);
  image.width = uint32_t(targetWidth);
  image.height = uint32_t(targetHeight);
  image.rgba.resize(size_t(targetWidth) * size_t(targetHeight) * 4);
  const size_t stride = size_t(sourceWidth) * 4;
  uint8_t* out = image.rgba.data();
  for (const Tap& row : rows) {
    const uint8_t* top = rgba + row.first * stride;
    const uint8_t* bottom = rgba + row.second * stride;
    const uint32_t wy = row.weight;
    for (const Tap& col : columns) {
      const uint32_t wx = col.weight;
      const uint8_t* p00 = top + col.first * 4;
      const uint8_t* p10 = top + col.second * 4;
      const uint8_t* p01 = bottom + col.first * 4;
      const uint8_t* p11 = bottom + col.second * 4;
      for (int c = 0; c < 4; ++c) {
        // The four weights add up to 65536, and 32768 rounds to nearest. The largest sum, 255 *
        // 65536 + 32768, fits in 32 bits and still shifts down to 255. Alpha is blended like the
        // colours.
        const uint32_t sum = wx * wy * p11[c] + wx * (256 - wy) * p10[c] + (256 - wx) * wy * p01[c] +
                             (256 - wx) * (256 - wy) * p00[c] + 32768;
        *out++ = uint8_t(sum >> 16);
      }
    }
  }
  return image;
}

std::vector<uint8_t> encodeThumbnail(const ThumbnailImage& image) {
  std::vector<uint8_t> out;
  // The sides are checked before the product, which is then at most 512 * 512 * 4.
  if (image.width < 1 || image.width > kThumbnailMaxSide || image.height < 1 ||
      image.height > kThumbnailMaxSide || image.rgba.size() != size_t(image.width) * image.height * 4)
    return out;
  out.resize(8 + image.rgba.size());
  std::memcpy(out.data(), &image.width, 4);
  std::memcpy(out.data() + 4, &image.height, 4);
  std::memcpy(out.data() + 8, image.rgba.data(), image.rgba.size());
  return out;
}

}  // namespace savestate
