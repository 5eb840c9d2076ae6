/*
 * Checks the CRC against fixed vectors, compares file results with in-memory results at sizes
 * around the read block, and makes sure failing paths leave the output alone.
 */
#include "runtime/boot/file_crc32.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/boot/boot_test_support.h"

namespace {

TEST(FileCrc32, KnownVectors) {
  struct Case {
    std::string data;
    uint32_t crc;
  } cases[] = {
      {"", 0},
      {"123456789", 0xCBF43926},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
      {std::string(1, '\0'), 0xD202EF8D},
  };
  for (const Case& c : cases) EXPECT_EQ(crc32Update(0, c.data.data(), c.data.size()), c.crc) << c.data;
  // Continuing across pieces gives the same value as one pass.
  EXPECT_EQ(crc32Update(crc32Update(0, "12345", 5), "6789", 4), 0xCBF43926u);
}

TEST(FileCrc32, FilesAcrossChunkBoundariesMatchZlib) {
  boot_test::TempDir dir;
  // 0x4000 fills the read buffer exactly once, 0x4001 leaves one byte for a second read, and
  // 100000 needs seven reads with a short last one.
  for (size_t size : {size_t(0), size_t(0x4000), size_t(0x4001), size_t(100000)}) {
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((i * 131) ^ (i >> 7));
    const std::string path = dir.file(std::to_string(size) + ".bin");
    boot_test::writeBytes(path, bytes);
    // Starts at 1 so that the empty file shows the function storing 0 itself.
    uint32_t crc = 1;
    ASSERT_TRUE(computeFileCrc32(path, crc));
    EXPECT_EQ(crc, crc32Update(0, bytes.data(), bytes.size())) << size;
    const std::string py = boot_test::commandOutput(
        "python3 -c \"import zlib,sys;print(zlib.crc32(open(sys.argv[1],'rb').read()))\" '" + path + "' 2>/dev/null");
    // Empty output, as when python3 cannot run, skips the zlib comparison.
    if (!py.empty()) {
      EXPECT_EQ(crc, std::stoul(py)) << size;
    }
  }
}

TEST(FileCrc32, UnreadablePathsFail) {
  boot_test::TempDir dir;
  uint32_t crc = 7;
  EXPECT_FALSE(computeFileCrc32(dir.file("missing"), crc));
  // A directory has to fail too, whether at fopen or at the first read.
  EXPECT_FALSE(computeFileCrc32(dir.path(), crc));
  EXPECT_EQ(crc, 7u);
}

}  // namespace
