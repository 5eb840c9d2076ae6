/*
 * Checks the image loader through real files in a temporary folder. One test stores the same two
 * pixels in four formats and loads them back. The other writes damaged, oversized and unknown
 * files, some made by altering bytes of a good one, and compares the reason each load gives.
 * Sample bytes come from stb's encoders or are spelled out by hand.
 */
#include "platform/image_file.h"

#include <gtest/gtest.h>

#include "platform/files.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

struct TempDir {
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velquor-images-XXXXXX").string();
    // mkdtemp replaces the X's inside tmpl, so the real name is there only after the call. On
    // failure path stays empty and the destructor removes nothing.
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~TempDir() {
    // With an error_code, remove_all reports a filesystem error instead of throwing it, which
    // inside a destructor would end the program.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

// stb's write callback. It appends, because an encoder may hand over one image in several pieces;
// context is the vector whose address encoded passes.
void collect(void* context, void* data, int size) {
  auto& out = *static_cast<std::vector<uint8_t>*>(context);
  out.insert(out.end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Two RGBA pixels, the second half transparent.
const std::vector<uint8_t> kTwoPixels = {10, 20, 30, 255, 40, 50, 60, 128};

// An unknown kind gives an empty vector. The PNG call's last argument is its row stride, 2 pixels
// x 4 bytes = 8. The PPM is 11 header bytes and 2 x 3 samples, with no alpha.
std::vector<uint8_t> encoded(const std::string& kind) {
  std::vector<uint8_t> out;
  if (kind == "png") stbi_write_png_to_func(collect, &out, 2, 1, 4, kTwoPixels.data(), 8);
  if (kind == "bmp") stbi_write_bmp_to_func(collect, &out, 2, 1, 4, kTwoPixels.data());
  if (kind == "tga") stbi_write_tga_to_func(collect, &out, 2, 1, 4, kTwoPixels.data());
  if (kind == "ppm") out = {'P', '6', '\n', '2', ' ', '1', '\n', '2', '5', '5', '\n', 10, 20, 30, 40, 50, 60};
  return out;
}

// Formats are told by content, not by name: each is stored as "x.png".
TEST(ImageFile, DecodesEachFormatToRgba8) {
  TempDir dir;
  // A PPM carries no alpha, so the loader fills in 255: the second pixel's 128 is expected back
  // only from the other formats.
  const std::vector<uint8_t> opaque = {10, 20, 30, 255, 40, 50, 60, 255};
  const struct {
    const char* kind;
    const std::vector<uint8_t>& pixels;
  } cases[] = {{"png", kTwoPixels}, {"bmp", kTwoPixels}, {"tga", kTwoPixels}, {"ppm", opaque}};
  for (const auto& c : cases) {
    const std::string path = dir.file(std::string(c.kind) + ".png");
    ASSERT_TRUE(platform::atomicWriteFile(path, encoded(c.kind))) << c.kind;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> px;
    ASSERT_TRUE(platform::loadImageRgba8(path, w, h, px)) << c.kind;
    EXPECT_EQ(w, 2u) << c.kind;
    EXPECT_EQ(h, 1u) << c.kind;
    EXPECT_EQ(px, c.pixels) << c.kind;
  }
}

// Every refusal clears the outputs and gives its reason; the size checks
// come from the header, before any pixel is decoded.
TEST(ImageFile, RefusalsClearTheOutputsAndSayWhy) {
  TempDir dir;
  // A PNG signature and a header for 100000 x 100000 RGBA, and no pixels.
  const std::vector<uint8_t> huge = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                     0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 8, 6, 0, 0, 0, 0, 0, 0, 0};
  // 20000 x 20000 one-channel: within the decoder's bound, above ours.
  std::vector<uint8_t> wide = huge;
  // Replaces header bytes 16 to 25: width and height 0x4E20 = 20000, bit depth 8, colour type 0
  // (grey). At one byte a pixel that is 400 million bytes, which the decoder's header reader
  // accepts. The 100000 x 100000 x 4 of huge is past its bound, so that size comes from
  // pngHeaderSize instead.
  const uint8_t side[] = {0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20, 8, 0};
  std::copy(std::begin(side), std::end(side), wide.begin() + 16);
  std::vector<uint8_t> truncated = encoded("png");
  // The closing IEND chunk takes 12 bytes, so removing 20 also takes 8 from the end of IDAT: its
  // checksum and its last four data bytes.
  truncated.resize(truncated.size() - 20);  // the pixel data cut short
  ASSERT_TRUE(platform::atomicWriteFile(dir.file("huge.png"), huge));
  ASSERT_TRUE(platform::atomicWriteFile(dir.file("wide.png"), wide));
  ASSERT_TRUE(platform::atomicWriteFile(dir.file("cut.png"), truncated));
  ASSERT_TRUE(platform::atomicWriteFile(dir.file("junk.png"), std::vector<uint8_t>{1, 2, 3, 4}));
  // The pixel chunk claims nearly 2 GiB, which the decoder would reserve.
  std::vector<uint8_t> claims = encoded("png");
  const auto idat = std::search(claims.begin(), claims.end(), std::begin("IDAT"), std::end("IDAT") - 1);
  ASSERT_NE(idat, claims.end());
  // A chunk's length is the four bytes before its type, highest byte first: here 0x7FFFFFF0 =
  // 2147483632, far more than the file holds.
  const uint8_t length[] = {0x7F, 0xFF, 0xFF, 0xF0};
  std::copy(std::begin(length), std::end(length), idat - 4);
  ASSERT_TRUE(platform::atomicWriteFile(dir.file("claims.png"), claims));
  // A PNM header whose width overflows a 32-bit sum, and one with its samples cut short.
  const std::string longWidth = "P5 22222222222222222222 1 255\n5";
  // 2 x 2 pixels of three samples need 12 bytes; three are given.
  const std::vector<uint8_t> shortPnm = {'P', '6', ' ', '2', ' ', '2', ' ', '2', '5', '5', '\n', 1, 2, 3};
  ASSERT_TRUE(platform::atomicWriteFile(dir.file("long.pgm"), longWidth.data(), longWidth.size()));
  ASSERT_TRUE(platform::atomicWriteFile(dir.file("short.ppm"), shortPnm));
  // The two bytes are one whole 16-bit sample, so the file is not short; the maximum of 65535
  // alone gets it refused.
  const std::string deep = "P5 1 1 65535\n\x12\x34";
  ASSERT_TRUE(platform::atomicWriteFile(dir.file("deep.pgm"), deep.data(), deep.size()));
  ASSERT_TRUE(platform::atomicWriteFile(dir.file("two.png"), encoded("png")));
  // Each lowers one limit until the good 2 x 1 PNG exceeds it: 2 is above 1 a side and above 1
  // pixel in all, and the PNG's signature and header alone pass ten bytes.
  platform::ImageLimits oneSide, onePixel, tenBytes;
  oneSide.maxSide = 1;
  onePixel.maxPixels = 1;
  tenBytes.maxFileBytes = 10;
  const struct {
    std::string path;
    platform::ImageLimits limits;
    const char* reason;
  } cases[] = {
      {"", {}, "no file named"},
      {dir.file("missing.png"), {}, "cannot be read"},
      {dir.path, {}, "cannot be read"},
      {dir.file("junk.png"), {}, "not an image in a known format"},
      {dir.file("huge.png"), {}, "too large: 100000 x 100000 pixels"},
      {dir.file("wide.png"), {}, "too large: 20000 x 20000 pixels, at most 16384 a side and 67108864 in all"},
      {dir.file("cut.png"), {}, "damaged 2 x 1 image"},
      {dir.file("claims.png"), {}, "damaged 2 x 1 image (a chunk runs past its end)"},
      {dir.file("long.pgm"), {}, "damaged PNM image (a number in its header is too long)"},
      {dir.file("short.ppm"), {}, "damaged PNM image (its samples are cut short)"},
      {dir.file("deep.pgm"), {}, "16-bit PNM image, not read"},
      {dir.file("two.png"), oneSide, "too large: 2 x 1 pixels, at most 1 a side"},
      {dir.file("two.png"), onePixel, "too large: 2 x 1 pixels"},
      {dir.file("two.png"), tenBytes, "too large: "},
  };
  for (const auto& c : cases) {
    // Non-zero starting values, so a refusal that left the outputs untouched would fail the checks
    // below.
    uint32_t w = 9, h = 9;
    std::vector<uint8_t> px(4, 1);
    std::string why;
    EXPECT_FALSE(platform::loadImageRgba8(c.path, w, h, px, c.limits, &why)) << c.path;
    // rfind from position 0 can match only at the start, so the reason is a prefix and the rest,
    // such as a byte count or the decoder's own words, may vary.
    EXPECT_EQ(why.rfind(c.reason, 0), 0u) << c.path << ": " << why;
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
    EXPECT_TRUE(px.empty());
  }
}

}  // namespace
