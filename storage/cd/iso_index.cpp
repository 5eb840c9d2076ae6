/*
 * Turns a disc image into two maps from lower-case names to file extents and answers guest paths
 * from them. lookup() ties the maps to one image path and builds them on first use; build() checks
 * the volume descriptor and starts the recursive walk at the root directory record inside it.
 * indexDirectory() fills both maps as it meets records, so record order decides which file owns a
 * bare name. find() reduces a guest path to the same key form before searching.
 */
#include "storage/cd/iso_index.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/env_flags.h"
#include "storage/cd/cd_paths.h"

namespace storage {

namespace {

// Assembled byte by byte because the fields sit at unaligned offsets, such as 2 and 10 in a
// directory record.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Sector 16 of 2048 bytes: 16 x 2048 = 0x8000.
constexpr uint64_t kPvdOffset = 0x8000;

}  // namespace

FileImageReader::FileImageReader(const fs::path& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return;
  struct stat st {};
  // A directory can be opened read-only too, so the type is checked before st_size is taken as the
  // image length.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    // Marks the reader as not open and keeps the destructor from closing the descriptor a second
    // time.
    fd_ = -1;
    return;
  }
  size_ = static_cast<uint64_t>(st.st_size);
}

FileImageReader::~FileImageReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileImageReader::read(uint64_t offset, void* dst, size_t length) const {
  // Comparing with size_ - offset avoids the overflow that offset + length could have; the test
  // before it keeps the subtraction from wrapping.
  if (fd_ < 0 || offset > size_ || length > size_ - offset) return false;
  auto* p = static_cast<uint8_t*>(dst);
  while (length > 0) {
    ssize_t n = ::pread(fd_, p, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 means the file became shorter than the size taken at opening, which counts as
    // a failed read.
    if (n <= 0) return false;
    p += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool MemoryImageReader::read(uint64_t offset, void* dst, size_t length) const {
  if (offset > size_ || length > size_ - offset) return false;
  if (length) std::memcpy(dst, data_ + offset, length);
  return true;
}

bool CdIsoIndex::lookup(const fs::path& image, std::string_view guestPath, IsoFileExtent& out) {
  if (image.empty()) return false;
  // The index is keyed by path alone, so a changed image under the same name keeps its old index.
  if (!indexed || indexedImagePath != image) {
    fullPathMap.clear();
    baseNameMap.clear();
    indexedImagePath = image;
    indexed = true;  // a failed build is not retried for the same path
    FileImageReader reader(image);
    if (reader.isOpen() && build(reader) &&
        (platform::envFlag("VELQUOR_PROFILE") || platform::envFlag("VELQUOR_VERBOSE_LOGS"))) {
      std::fprintf(stderr, "[ISO9660] Indexed %zu files from %s\n", fullPathMap.size(), image.c_str());
    }
  }
  return find(guestPath, out);
}

bool CdIsoIndex::build(const IsoImageReader& reader) {
  fullPathMap.clear();
  baseNameMap.clear();
  uint8_t pvd[kCdSectorSize];
  if (!reader.read(kPvdOffset, pvd, sizeof pvd)) return false;
  if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return false;
  Walk walk{reader, {}};
  // The root's directory record starts at byte 156, so these are its extent and length fields at
  // +2 and +10. The walk reports nothing back: true means only that the descriptor was recognised.
  indexDirectory(walk, le32(pvd + 158), le32(pvd + 166), std::string(), 0);
  return true;
}

bool CdIsoIndex::find(std::string_view guestPath, IsoFileExtent& out) const {
  // The key must match what the walk stored: "cdrom0:\DATA\FILE.BIN;1" ends up as "data/file.bin".
  std::string key = toForwardSlashes(toLowerAscii(normalizeCdPath(guestPath)));
  size_t lead = key.find_first_not_of('/');
  key.erase(0, lead == std::string::npos ? key.size() : lead);
  size_t semi = key.find(';');
  if (semi != std::string::npos) key.resize(semi);
  if (auto it = fullPathMap.find(key); it != fullPathMap.end()) {
    out = it->second;
    return true;
  }
  size_t slash = key.rfind('/');
  std::string base = slash == std::string::npos ? key : key.substr(slash + 1);
  if (auto it = baseNameMap.find(base); it != baseNameMap.end()) {
    out = it->second;
    return true;
  }
  return false;
}

void CdIsoIndex::indexDirectory(Walk& walk, uint32_t lbn, uint32_t length, const std::string& parent,
                                int depth) {
  if (length < 1 || length > kMaxDirectoryLength || depth > kMaxDepth) return;
  const uint64_t offset = static_cast<uint64_t>(lbn) * kCdSectorSize;
  const uint64_t imageSize = walk.reader.size();
  // Checked before the buffer is allocated, so a false length costs no memory.
  if (offset > imageSize || length > imageSize - offset) return;

  // Each directory sector is walked at most once: a record that points back
  // at an ancestor or into another directory's extent is ignored.
  const uint64_t first = lbn;
  // Rounded up to an exclusive end: 2049 bytes at LBN 18 cover [18, 20).
  const uint64_t last = lbn + (length + kCdSectorSize - 1) / kCdSectorSize;
  // The stored ranges are disjoint, so only the neighbours on either side can overlap the new one.
  // With [18, 20) stored, a directory at 19 is refused because the earlier range ends past 19.
  auto next = walk.visitedSectors.lower_bound(first);
  if (next != walk.visitedSectors.end() && next->first < last) return;
  if (next != walk.visitedSectors.begin() && std::prev(next)->second > first) return;
  // Recorded before the children are walked, so a child that points back here is turned away.
  walk.visitedSectors.emplace(first, last);

  std::vector<uint8_t> buf(length);
  if (!walk.reader.read(offset, buf.data(), length)) return;

  uint32_t t = 0;
  while (t < length) {
    const uint32_t recordLength = buf[t];
    if (recordLength == 0) {
      t = (t / kCdSectorSize + 1) * kCdSectorSize;  // rest of the sector is padding
      continue;
    }
    if (t + 33 > length || t + recordLength > length) break;
    const uint8_t* rec = buf.data() + t;
    const uint32_t nameLength = rec[32];
    const bool selfOrParent = nameLength == 1 && (rec[33] == 0 || rec[33] == 1);
    if (nameLength == 0 || 33 + nameLength > recordLength || selfOrParent) {
      t += recordLength;
      continue;
    }
    std::string name(reinterpret_cast<const char*>(rec + 33), nameLength);
    // Without a ';' find() gives npos, and the minimum keeps the whole name.
    name.resize(std::min(name.find(';'), name.size()));
    if (!name.empty()) {
      std::string lower = toLowerAscii(name);
      std::string path = parent.empty() ? lower : parent + "/" + lower;
      const uint32_t extent = le32(rec + 2);
      const uint32_t dataLength = le32(rec + 10);
      if (rec[25] & 2) {
        indexDirectory(walk, extent, dataLength, path, depth + 1);
      } else {
        const uint64_t fileOffset = static_cast<uint64_t>(extent) * kCdSectorSize;
        if (fileOffset <= imageSize && dataLength <= imageSize - fileOffset) {
          // A repeated full path takes the later record, while emplace keeps the first file met
          // for a bare name.
          fullPathMap[path] = IsoFileExtent{extent, dataLength};
          baseNameMap.emplace(lower, IsoFileExtent{extent, dataLength});
        }
      }
    }
    t += recordLength;
  }
}

}  // namespace storage
