/*
 * Decodes a tiny hand-written image and checks that failed loads wipe whatever the caller's
 * outputs held.
 */
#include "runtime/boot/image_loader.h"

#include <gtest/gtest.h>

#include "runtime/boot/boot_test_support.h"

namespace {

TEST(ImageLoader, DecodesToRgba8) {
  boot_test::TempDir dir;
  const std::string path = dir.file("two.ppm");
  // A binary PPM: width 2, height 1, maximum value 255, then two RGB pixels. The format has no
  // alpha, so 255 is expected in each fourth byte.
  std::vector<unsigned char> ppm = {'P', '6', '\n', '2', ' ', '1', '\n', '2', '5', '5', '\n', 10, 20, 30, 40, 50, 60};
  boot_test::writeBytes(path, ppm);
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> px;
  ASSERT_TRUE(loadImageRgba8(path, w, h, px));
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 1u);
  EXPECT_EQ(px, (std::vector<uint8_t>{10, 20, 30, 255, 40, 50, 60, 255}));
}

TEST(ImageLoader, FailuresClearTheOutputs) {
  boot_test::TempDir dir;
  const std::string junk = dir.file("junk.png");
  boot_test::writeBytes(junk, {1, 2, 3, 4});
  for (const std::string& path : {std::string(), dir.file("missing.png"), junk}) {
    // Non-zero starting values prove that the failing call does the clearing.
    uint32_t w = 9, h = 9;
    std::vector<uint8_t> px(4, 1);
    EXPECT_FALSE(loadImageRgba8(path, w, h, px)) << path;
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
    EXPECT_TRUE(px.empty());
  }
}

}  // namespace
