// Hand-made ISO 9660 images for tests: records placed at chosen offsets,
// including ones no mastering tool would write.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "storage/cd/iso_index.h"

namespace storage::testing {

// A hand-made image: volume descriptor at LBN 16, records placed by offset.
struct IsoImage {
  std::vector<uint8_t> bytes;
  explicit IsoImage(uint32_t sectors) : bytes(size_t{sectors} * kCdSectorSize) {
    bytes[0x8000] = 1;
    std::memcpy(&bytes[0x8001], "CD001", 5);
  }
  void put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void setRoot(uint32_t lbn, uint32_t length) {
    put32(0x8000 + 158, lbn);
    put32(0x8000 + 166, length);
  }
  // Writes one directory record at `at`; returns the offset after it.
  size_t record(size_t at, uint32_t extent, uint32_t length, bool dir, const std::string& name,
                size_t recordLength = 0) {
    if (recordLength == 0) recordLength = (33 + name.size() + 1) & ~size_t{1};
    bytes[at] = static_cast<uint8_t>(recordLength);
    put32(at + 2, extent);
    put32(at + 10, length);
    bytes[at + 25] = dir ? 2 : 0;
    bytes[at + 32] = static_cast<uint8_t>(name.size());
    std::memcpy(&bytes[at + 33], name.data(), name.size());
    return at + recordLength;
  }
  // "." and ".." records that open every directory.
  size_t dots(size_t at, uint32_t self, uint32_t parent) {
    at = record(at, self, kCdSectorSize, true, std::string(1, '\0'));
    return record(at, parent, kCdSectorSize, true, std::string(1, '\1'));
  }
  // File records named <prefix><n> from `at` up to exactly `until`.
  size_t fill(size_t at, size_t until, const std::string& prefix) {
    for (int n = 0; at < until; ++n) {
      size_t left = until - at;
      size_t len = left > 255 ? (left - 200 >= 40 ? 200 : 120) : left;
      at = record(at, 22, 1, false, prefix + std::to_string(n), len);
    }
    return at;
  }
  CdIsoIndex index() const {
    CdIsoIndex idx;
    MemoryImageReader reader(bytes.data(), bytes.size());
    EXPECT_TRUE(idx.build(reader));
    return idx;
  }
  void save(const fs::path& path) const {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
};

}  // namespace storage::testing
