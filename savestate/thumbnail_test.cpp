// Thumbnail resampling and encoding: sizes, the one-pixel source, the
// bilinear midpoint and the refusals.
#include <gtest/gtest.h>

#include "savestate/thumbnail.h"

namespace savestate {
namespace {

// The sizes cover reduction, enlargement and the 16384 limit. Blending a constant source must give
// that constant back, so one arbitrary byte is enough to sample.
TEST(Thumbnail, AnySourceGivesTheTargetSize) {
  for (auto [w, h] : {std::pair{640, 448}, std::pair{512, 512}, std::pair{1, 1}, std::pair{16384, 2}}) {
    std::vector<uint8_t> source(size_t(w) * h * 4, 0x40);
    const ThumbnailImage image = resampleThumbnail(source.data(), w, h, 240, 120);
    EXPECT_EQ(image.width, 240u) << w;
    EXPECT_EQ(image.height, 120u) << w;
    EXPECT_EQ(image.rgba.size(), 240u * 120 * 4) << w;
    EXPECT_EQ(image.rgba[1234], 0x40) << w;
  }
}

// With one source pixel, both indices of every tap are 0, so all four blended pixels are the same
// one and no read passes its 4 bytes.
TEST(Thumbnail, OnePixelSourceFillsEveryTargetPixel) {
  const uint8_t pixel[4] = {9, 200, 33, 77};
  const ThumbnailImage image = resampleThumbnail(pixel, 1, 1, 240, 120);
  for (size_t i = 0; i < image.rgba.size(); ++i) ASSERT_EQ(image.rgba[i], pixel[i % 4]) << i;
}

TEST(Thumbnail, HalvingAveragesNeighboursWithRounding) {
  // Columns 0 and 1 of a 4x1 row fold into target column 0 at weight 128.
  const uint8_t row[16] = {0, 0, 0, 0, 255, 255, 255, 255, 10, 10, 10, 10, 20, 20, 20, 20};
  // The single row gives a vertical weight of 0, so only the two horizontal neighbours count.
  const ThumbnailImage image = resampleThumbnail(row, 4, 1, 2, 1);
  ASSERT_EQ(image.rgba.size(), 8u);
  EXPECT_EQ(image.rgba[0], 128);  // (128*255*256 + 32768) >> 16
  // Columns 2 and 3 hold 10 and 20: (128 * 256 * 30 + 32768) >> 16 is 15.
  EXPECT_EQ(image.rgba[4], 15);
}

// Each case breaks one condition alone: null source, zero width, negative height, source too wide,
// target too wide, zero target height.
TEST(Thumbnail, BadSizesGiveNothing) {
  const uint8_t pixel[4] = {};
  const struct { const uint8_t* source; int sw, sh, tw, th; } cases[] = {
      {nullptr, 1, 1, 240, 120}, {pixel, 0, 1, 240, 120}, {pixel, 1, -1, 240, 120},
      {pixel, 16385, 1, 240, 120}, {pixel, 1, 1, 513, 120}, {pixel, 1, 1, 240, 0}};
  for (const auto& c : cases) {
    const ThumbnailImage image = resampleThumbnail(c.source, c.sw, c.sh, c.tw, c.th);
    EXPECT_EQ(image.width, 0u);
    EXPECT_TRUE(image.rgba.empty());
  }
}

TEST(Thumbnail, EncodingChecksSidesAndPixelCountAndDecodesBack) {
  ThumbnailImage image{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  const std::vector<uint8_t> data = encodeThumbnail(image);
  ASSERT_EQ(data.size(), 16u);
  ThumbnailImage back;
  ASSERT_TRUE(decodeThumbnail(data.data(), data.size(), back));
  EXPECT_EQ(back.rgba, image.rgba);
  // In this case and the next the pixel count matches the sides, so only the side check can refuse
  // them. The last has valid sides but 3 bytes where 8 are needed.
  EXPECT_TRUE(encodeThumbnail({0, 1, {}}).empty());
  EXPECT_TRUE(encodeThumbnail({513, 1, std::vector<uint8_t>(513 * 4)}).empty());
  EXPECT_TRUE(encodeThumbnail({2, 1, {1, 2, 3}}).empty());
}

}  // namespace
}  // namespace savestate
