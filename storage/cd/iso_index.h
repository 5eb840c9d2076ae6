// Index of the ISO 9660 directory tree of the CD image: every file's extent
// LBN and size by its path and by its bare name. Only the primary volume
// descriptor and directory extents are read. The image is untrusted: every
// extent and length is checked against its size, no directory sector is read
// twice and the walk depth is capped, so a damaged or hostile image cannot
// loop, overflow the stack or read outside the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace storage {

namespace fs = std::filesystem;

constexpr uint32_t kCdSectorSize = 2048;

// Random-access bytes of an image: a host file or a buffer (tests, fuzzing).
class IsoImageReader {
 public:
  virtual ~IsoImageReader() = default;
  virtual uint64_t size() const = 0;
  // Reads exactly `length` bytes at `offset`; false on any shortfall.
  virtual bool read(uint64_t offset, void* dst, size_t length) const = 0;
};

class FileImageReader final : public IsoImageReader {
 public:
  explicit FileImageReader(const fs::path& path);
  ~FileImageReader() override;
  FileImageReader(const FileImageReader&) = delete;
  FileImageReader& operator=(const FileImageReader&) = delete;
  bool isOpen() const { return fd_ >= 0; }
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, void* dst, size_t length) const override;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

class MemoryImageReader final : public IsoImageReader {
 public:
  MemoryImageReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, void* dst, size_t length) const override;

 private:
  const uint8_t* data_;
  size_t size_;
};

struct IsoFileExtent {
  uint32_t lbn = 0;
  uint32_t size = 0;
  bool operator==(const IsoFileExtent&) const = default;
};

class CdIsoIndex {
 public:
  static constexpr uint32_t kMaxDirectoryLength = 0x400000;
  static constexpr int kMaxDepth = 64;

  // Builds the index for `image` unless it was built (or tried) for that path,
  // then finds the guest path: full path first, then the bare name.
  bool lookup(const fs::path& image, std::string_view guestPath, IsoFileExtent& out);

  // Replaces both maps with the tree of `reader`; false when it holds no
  // ISO 9660 primary volume descriptor.
  bool build(const IsoImageReader& reader);
  bool find(std::string_view guestPath, IsoFileExtent& out) const;

  bool indexed = false;
  fs::path indexedImagePath;
  std::unordered_map<std::string, IsoFileExtent> fullPathMap;
  std::unordered_map<std::string, IsoFileExtent> baseNameMap;

 private:
  struct Walk {
    const IsoImageReader& reader;
    std::map<uint64_t, uint64_t> visitedSectors;  // start -> end, disjoint
  };
  void indexDirectory(Walk& walk, uint32_t lbn, uint32_t length, const std::string& parent, int depth);
};

}  // namespace storage
