// PNG writes: what a screenshot leaves on disk when the write works, when
// it cannot, and when its name is already taken.
#include "platform/files.h"
#include "platform/image_file.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using platform_test::TempDir;

// 3 x 2 pixels, every byte different, rows `stride` bytes apart.
std::vector<uint8_t> picture(uint32_t stride) {
  // Padding is 0xEE and pixel bytes run from 1 to 24, so padding taken for pixels would show. With
  // stride 16, row 0 is bytes 0 to 11, four bytes are padding, and row 1 starts at byte 16.
  std::vector<uint8_t> px(stride * 2, 0xEE);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t i = 0; i < 12; ++i) px[y * stride + i] = static_cast<uint8_t>(y * 12 + i + 1);
  return px;
}

// The rows without their padding, as the loader returns them.
std::vector<uint8_t> packed(const std::vector<uint8_t>& px, uint32_t stride) {
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < 2; ++y) out.insert(out.end(), px.begin() + y * stride, px.begin() + y * stride + 12);
  return out;
}

TEST(PngWrite, AGoodWriteDecodesToThePixels) {
  // strideArg is what the writer is told and stride how the rows really lie: 0 stands for packed
  // rows, 3 x 4 = 12 bytes.
  const struct { uint32_t strideArg, stride; platform::PngTarget target; } cases[] = {
      {0, 12, platform::PngTarget::kNewFile},
      {16, 16, platform::PngTarget::kNewFile},
      {0, 12, platform::PngTarget::kReplace},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.path + "/shot.png";
    const std::vector<uint8_t> px = picture(c.stride);
    ASSERT_TRUE(platform::writePngRgba(path, 3, 2, px.data(), c.strideArg, c.target)) << c.stride;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> back;
    ASSERT_TRUE(platform::loadImageRgba8(path, w, h, back)) << c.stride;
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(back, packed(px, c.stride)) << c.stride;
    // A single entry shows that the write left no temporary file beside the picture.
    EXPECT_EQ(platform::listDirectory(dir.path).size(), 1u) << c.stride;
  }
}

// A write that cannot land reports failure and leaves no file behind.
TEST(PngWrite, AFailedWriteReportsFailure) {
  TempDir dir;
  const std::vector<uint8_t> px = picture(12);
  // The first two lie in folders that do not exist. The last two are existing entries, a device
  // and a folder, which the default kNewFile must refuse.
  const std::string targets[] = {dir.path + "/missing/shot.png", "/proc/no-such-place/shot.png", "/dev/full",
                                 dir.path};
  for (const std::string& path : targets) {
    EXPECT_FALSE(platform::writePngRgba(path, 3, 2, px.data())) << path;
  }
  EXPECT_TRUE(platform::listDirectory(dir.path).empty());
  // A row needs 12 bytes, so 8 is refused. For this and the next call the encoder returns no
  // bytes, and nothing is written.
  EXPECT_FALSE(platform::writePngRgba(dir.path + "/a.png", 3, 2, px.data(), 8));  // stride below a row
  EXPECT_FALSE(platform::writePngRgba(dir.path + "/a.png", 0, 2, px.data()));
  EXPECT_FALSE(platform::writePngRgba("", 3, 2, px.data()));
  EXPECT_TRUE(platform::listDirectory(dir.path).empty());
}

TEST(PngWrite, AnEarlierScreenshotOfTheSameNameIsKept) {
  TempDir dir;
  const std::string path = dir.path + "/halvren_20261025_023000_123.png";
  const std::vector<uint8_t> first = picture(12);
  ASSERT_TRUE(platform::writePngRgba(path, 3, 2, first.data()));
  const auto before = platform::readFile(path);
  ASSERT_TRUE(before);
  // Same size but other pixels, so a write that replaced the file would change its bytes.
  const std::vector<uint8_t> second(3 * 2 * 4, 0x40);
  EXPECT_FALSE(platform::writePngRgba(path, 3, 2, second.data()));
  // Compares the whole file, not just its presence: the refused write must leave every byte as it
  // was.
  EXPECT_EQ(platform::readFile(path), before);
  EXPECT_EQ(platform::listDirectory(dir.path).size(), 1u);
  // An automated run's dump of the same name is rewritten.
  ASSERT_TRUE(platform::writePngRgba(path, 3, 2, second.data(), 0, platform::PngTarget::kReplace));
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> back;
  ASSERT_TRUE(platform::loadImageRgba8(path, w, h, back));
  // Proves that kReplace stored the new picture, since a true result alone would not.
  EXPECT_EQ(back, second);
}

}  // namespace
