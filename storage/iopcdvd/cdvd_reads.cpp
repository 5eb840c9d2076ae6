// Sector reads and file search of cdvdman: the disc image when it opens,
// else the virtual disc. The search walks the image's directory records from the
// root named in the volume descriptor; no index, no path tables.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "storage/iopcdvd/iop_cdvd.h"

namespace storage {

namespace {

constexpr uint32_t kSector = 2048;
constexpr uint32_t kIopRam = 0x200000;
constexpr uint32_t kMaxDirectory = 0x400000;
constexpr uint32_t kMaxPath = 1024;
constexpr size_t kRecordBytes = 32;

// The top byte is cast first, since shifting it by 24 as an int could reach the sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Path components of an image lookup: the device dropped, each one keyed.
std::vector<std::string> imageComponents(std::string_view path) {
  // Everything up to the first colon goes, so "dev:\A\.\B" yields the keys for A and B; empty and
  // "." parts are dropped below.
  if (const size_t colon = path.find(':'); colon != std::string_view::npos) path.remove_prefix(colon + 1);
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view c = path.substr(at, end - at);
    at = end + 1;
    if (!c.empty() && c != ".") out.push_back(normalizeDiscName(c));
  }
  return out;
}

// The record in `dir` named `key`; a file that is not `last` is passed over.
std::optional<IopCdFound> findRecord(const std::vector<uint8_t>& dir, const std::string& key, bool last) {
  const size_t size = dir.size();
  size_t t = 0;
  while (t < size) {
    const uint8_t length = dir[t];
    if (length == 0) {
      // Records do not cross sectors, so a zero length means the rest of this one is padding: from
      // t = 2000 the walk goes on at 2048.
      t = (t / kSector + 1) * kSector;
      continue;
    }
    // A record that runs past the directory ends the whole search, not just this entry.
    if (t + 33 > size || t + length > size) return std::nullopt;
    const uint8_t* r = &dir[t];
    const uint8_t nameLength = r[32];
    const bool dot = nameLength == 1 && (r[33] == 0 || r[33] == 1);
    if (nameLength != 0 && t + 33 + nameLength <= size && !dot) {
      const std::string name = normalizeDiscName(std::string_view(reinterpret_cast<const char*>(r + 33), nameLength));
      const bool isDirectory = (r[25] & 2) != 0;
      // For A/B, a file named A is skipped so that a directory A further on can still match. The
      // last component may be either kind.
      if (name == key && (last || isDirectory)) return IopCdFound{le32(r + 2), le32(r + 10), name, isDirectory};
    }
    t += length;
  }
  return std::nullopt;
}

}  // namespace

bool IopCdvd::openImage(const std::string& imagePath) {
  // Opened once and kept: the path counts only until an open succeeds, and a failed one is tried
  // again on the next call.
  if (imageHandle_ == 0) imageHandle_ = host_.openHostFile(imagePath);
  return imageHandle_ != 0;
}

bool IopCdvd::imageIsTheDisc(const std::string& imagePath) { return !imagePath.empty() && openImage(imagePath); }

bool IopCdvd::readImage(int64_t offset, void* destination, uint64_t length) {
  uint64_t got = 0;
  // A short read counts as a failure.
  return host_.readHostFile(imageHandle_, offset, destination, length, got) && got == length;
}

// `read` is 0 when the disc data could not be had, and 1 when it was read but could not be written
// to memory.
void IopCdvd::reportReadFailure(uint32_t lsn, uint32_t count, uint32_t destination, const std::string& image,
                                int read) {
  std::fprintf(stderr, "[iop_cdvd:read-fail] lsn=%u sectors=%u dst=0x%x img='%s' handle=%" PRIu64 " read=%d\n", lsn,
               count, destination, image.c_str(), imageHandle_, read);
  status_.errorCode = kCdvdReadFailed;
}

bool IopCdvd::readSectors(uint32_t lsn, uint32_t count, uint32_t destination) {
  // Succeeds without looking at the destination or the disc.
  if (count == 0) {
    status_.errorCode = 0;
    return true;
  }
  // Drops the top three address bits, so 0x80012000 and 0xA0012000 both become 0x12000.
  const uint32_t d = destination & 0x1FFFFFFF;
  const uint64_t bytes = uint64_t{count} * kSector;
  // Compares with the room left: d = 0x1FF800 leaves 0x800, just one sector. d is tested first
  // because kIopRam - d would wrap otherwise. This also caps the buffer below at 2 MiB.
  if (d > kIopRam || bytes > kIopRam - d) {
    status_.errorCode = kCdvdReadFailed;
    return false;
  }
  std::vector<uint8_t> buffer(bytes, 0);
  const std::string image = host_.configuredPath(2);
  bool ok = false;
  // An open image is the whole disc: the virtual disc numbers its sectors
  // differently, so serving a miss from it would hand back unrelated bytes.
  if (imageIsTheDisc(image)) {
    ok = readImage(static_cast<int64_t>(uint64_t{lsn} * kSector), buffer.data(), bytes);
  } else {
    ok = buildVirtualIsoDisc();
    for (uint32_t i = 0; ok && i < count; ++i) ok = readVirtualSector(lsn + i, &buffer[size_t{i} * kSector]);
  }
  // Data is gathered in the buffer first, so a read that fails midway writes nothing to the
  // destination.
  if (!ok) {
    reportReadFailure(lsn, count, destination, image, 0);
    return false;
  }
  if (!memory_.writeBlock(d, buffer.data(), static_cast<uint32_t>(bytes))) {
    reportReadFailure(lsn, count, destination, image, 1);
    return false;
  }
  status_.errorCode = 0;
  return true;
}

std::optional<IopCdFound> IopCdvd::findInImage(const std::string& imagePath, std::string_view path) {
  if (imagePath.empty() || !openImage(imagePath)) return std::nullopt;
  std::vector<uint8_t> pvd(kSector);
  // The volume descriptor sits in sector 16, with type 1 and the "CD001" mark.
  if (!readImage(16 * kSector, pvd.data(), kSector) || pvd[0] != 1 || std::memcmp(&pvd[1], "CD001", 5) != 0)
    return std::nullopt;
  // The root's record starts at byte 156, with its extent at +2 and length at +10. A path without
  // components returns this entry, its name empty.
  IopCdFound current{le32(&pvd[158]), le32(&pvd[166]), "", true};
  const std::vector<std::string> components = imageComponents(path);
  for (size_t i = 0; i < components.size(); ++i) {
    // The size comes from the image, so it is bounded before it sets the buffer's size.
    if (current.size < 1 || current.size > kMaxDirectory) return std::nullopt;
    std::vector<uint8_t> dir(current.size);
    if (!readImage(static_cast<int64_t>(uint64_t{current.lsn} * kSector), dir.data(), dir.size())) return std::nullopt;
    const std::optional<IopCdFound> next = findRecord(dir, components[i], i + 1 == components.size());
    if (!next) return std::nullopt;
    // The entry found becomes the directory searched next; findRecord lets only a directory
    // through before the last component.
    current = *next;
  }
  return current;
}

bool IopCdvd::searchFile(uint32_t recordAddress, uint32_t pathAddress) {
  if (recordAddress == 0 || pathAddress == 0) return false;
  const std::string path = memory_.readCString(pathAddress, kMaxPath);
  const std::string image = host_.configuredPath(2);
  std::optional<IopCdFound> found;
  if (imageIsTheDisc(image)) {
    found = findInImage(image, path);
    // No fallback to the virtual disc: readSectors would read the image, where a virtual lsn means
    // other data.
    if (!found) return false;
  } else {
    const VirtualDiscEntry* e = findVirtualEntry(path);
    if (!e) return false;
    found = IopCdFound{e->lsn, e->size, normalizeDiscName(e->discName), e->isDirectory};
  }
  char line[64];
  // Only the two numbers go through the fixed buffer; the path, up to kMaxPath long, is joined as
  // a string.
  std::snprintf(line, sizeof line, "' -> lsn=0x%x size=0x%x", found->lsn, found->size);
  host_.log(0, "[iop_cdvd:search] path='" + path + line);
  // Layout: lsn at 0, size at 4, both little-endian, name at 8, directory flag at 24. Bytes not
  // set stay zero.
  uint8_t record[kRecordBytes] = {};
  for (int k = 0; k < 4; ++k) {
    record[k] = static_cast<uint8_t>(found->lsn >> (8 * k));
    record[4 + k] = static_cast<uint8_t>(found->size >> (8 * k));
  }
  // Longer names are cut to 16 bytes, and a name of 16 or more has no NUL after it within its
  // field.
  std::memcpy(record + 8, found->name.data(), std::min<size_t>(found->name.size(), 16));
  record[24] = found->isDirectory ? 2 : 0;
  return memory_.writeBlock(recordAddress, record, kRecordBytes);
}

}  // namespace storage
