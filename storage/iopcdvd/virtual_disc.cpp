// The virtual ISO 9660 disc: the disc folder listed once into entries,
// directory extents and the volume descriptors synthesised as sectors, file
// sectors read from the host files on demand. No path tables.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "storage/cd/cd_paths.h"
#include "storage/iopcdvd/iop_cdvd.h"
#include "storage/mc/mc_store.h"

namespace storage {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSector = 2048;
// Sectors 16 and 17 hold the descriptors; 18 and 19 stay empty and read as zeros.
constexpr uint32_t kFirstDirectoryLsn = 20;
constexpr uint32_t kMinTotalSectors = 32;
constexpr uint32_t kDescriptorLsn = 16;
constexpr uint32_t kTerminatorLsn = 17;
constexpr uint32_t kDotRecords = 68;  // "." and ".." take 34 bytes each
// With ";1" a name reaches 202 bytes and its record 33 + 202 + 1 = 236, which still fits the
// record's one-byte length.
constexpr size_t kMaxNameBytes = 200;
constexpr int32_t kCardFolderPath = 4;
constexpr int32_t kElfFolderPath = 0;

// A record is 33 fixed bytes plus the name, padded to an even length: 7 name bytes give 40, 8 give
// 42, and the one-byte names of "." and ".." give 34.
uint32_t recordLength(size_t nameLength) {
  return static_cast<uint32_t>(33 + nameLength + (nameLength % 2 == 0 ? 1 : 0));
}

// Where a record of `length` bytes starts when the extent has reached
// `offset`: no record crosses a sector boundary.
uint32_t placeRecord(uint32_t offset, uint32_t length) {
  // At offset 2040 a 40-byte record would end at 2080, so it moves to 2048. Layout and writing
  // both use this function and must agree, or records would land outside the extent sized for
  // them.
  return offset % kSector + length > kSector ? (offset + kSector - 1) / kSector * kSector : offset;
}

uint32_t roundUpToSector(uint64_t bytes) { return static_cast<uint32_t>((bytes + kSector - 1) / kSector * kSector); }

// 0x0800 is stored as 00 08 08 00, low byte first and then high byte first.
void storeBothEndian16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 8);
  at[3] = static_cast<uint8_t>(v);
}

// Fills in only the fields used here. The date, the padding and the other bytes are left alone, so
// the target must already be zeroed.
void writeRecord(uint8_t* at, uint32_t lsn, uint32_t size, bool isDirectory, std::string_view name) {
  at[0] = static_cast<uint8_t>(recordLength(name.size()));
  storeBothEndian32(at + 2, lsn);
  storeBothEndian32(at + 10, size);
  at[25] = isDirectory ? 2 : 0;
  storeBothEndian16(at + 28, 1);
  at[32] = static_cast<uint8_t>(name.size());
  std::memcpy(at + 33, name.data(), name.size());
}

void writeIdentifier(uint8_t* at, std::string_view text, size_t width) {
  // The field is space-filled first, so a short text is padded and a long one is cut at width.
  std::memset(at, ' ', width);
  std::memcpy(at, text.data(), std::min(text.size(), width));
}

// Copies the root's extent and the disc size, so it can be made only after the layout has fixed
// them.
std::vector<uint8_t> primaryVolumeDescriptor(uint32_t totalSectors, const VirtualDiscEntry& root) {
  std::vector<uint8_t> d(kSector, 0);
  d[0] = 1;
  std::memcpy(&d[1], "CD001", 5);
  d[6] = 1;
  writeIdentifier(&d[8], "HALXMORVEN", 32);
  writeIdentifier(&d[40], "HALX VIRTUAL DISC", 32);
  storeBothEndian32(&d[80], totalSectors);
  storeBothEndian16(&d[120], 1);
  storeBothEndian16(&d[124], 1);
  storeBothEndian16(&d[128], static_cast<uint16_t>(kSector));
  // The root's name is a single zero byte. The length is given explicitly because a plain "\0"
  // would become an empty view.
  writeRecord(&d[156], root.lsn, root.size, true, std::string_view("\0", 1));
  d[881] = 1;
  return d;
}

std::vector<uint8_t> setTerminator() {
  std::vector<uint8_t> d(kSector, 0);
  // Type 255 ends the list of volume descriptors.
  d[0] = 255;
  std::memcpy(&d[1], "CD001", 5);
  d[6] = 1;
  return d;
}

struct Listed {
  std::string name, path;
  bool isDirectory;
  uint32_t size;
};

// The folder's files and folders, no links, sorted by disc name. Host-only
// names and the card folders are no part of the disc, as on the EE side.
std::vector<Listed> listFolder(const std::string& folder, const std::vector<fs::path>& cardRoots) {
  std::vector<Listed> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);  // an unreadable folder lists as empty
  // An error while advancing ends the loop, and the entries listed until then are kept.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // The entry's own type (from the listing where the system gives it): no
    // link is followed.
    std::error_code linkError, dirError, fileError;
    // Has to come before the type checks, which would follow a link to its target. It also keeps
    // the recursive scan from running in circles through a link to a parent folder.
    if (it->is_symlink(linkError) || linkError) continue;
    const bool isDirectory = it->is_directory(dirError);
    // Sockets, devices and entries whose type cannot be read are left out rather than failing the
    // whole listing.
    if (dirError || !(isDirectory || it->is_regular_file(fileError)) || fileError) continue;
    if (isHostOnlyName(it->path().filename().native()) || (isDirectory && isWithinAny(it->path(), cardRoots)))
      continue;
    Listed item{makeDiscName(it->path().native(), isDirectory), it->path().native(), isDirectory, 0};
    if (!item.isDirectory) {
      std::error_code sizeError;
      const uint64_t size = it->file_size(sizeError);
      if (sizeError) continue;
      item.size = size >= (uint64_t{1} << 32) ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    }
    out.push_back(std::move(item));
  }
  // The directory iterator promises no order. Sorting gives files with distinct names the same
  // LSNs on every build.
  std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return out;
}

// Both cards' folders by the card store's own rule, from card 0's folder.
std::vector<fs::path> cardFolders(IopCdvdHost& host) {
  MemoryCardStore cards;
  cards.paths = {host.configuredPath(kCardFolderPath), host.configuredPath(kElfFolderPath)};
  return {cards.memoryCardRoot(0), cards.memoryCardRoot(1)};
}

}  // namespace

void storeBothEndian32(uint8_t* at, uint32_t v) {
  for (int k = 0; k < 4; ++k) {
    // Each round places one byte in both halves: 20 becomes 14 00 00 00 00 00 00 14.
    at[k] = static_cast<uint8_t>(v >> (8 * k));
    at[7 - k] = static_cast<uint8_t>(v >> (8 * k));
  }
}

std::string makeDiscName(std::string_view hostPath, bool isDirectory) {
  std::string name(fs::path(hostPath).filename().native());
  for (char& c : name) {
    // char may be signed, so the value is made unsigned before it is compared with 0x80. A
    // two-byte UTF-8 letter becomes two underscores.
    const auto b = static_cast<unsigned char>(c);
    c = b >= 0x80 ? '_' : static_cast<char>(b >= 'a' && b <= 'z' ? b - 32 : b);
  }
  // Cut before the version is added, so a long file name still ends in ";1".
  if (name.size() > kMaxNameBytes) name.resize(kMaxNameBytes);
  if (!isDirectory && name.find(';') == std::string::npos) name += ";1";
  return name;
}

std::string normalizeDiscName(std::string_view name) {
  const size_t semi = name.rfind(';');
  // Only digits after the last semicolon count as a version: "A;1" becomes "A", while "A;" and
  // "A;1B" stay whole.
  if (semi != std::string_view::npos && semi + 1 < name.size() &&
      std::all_of(name.begin() + semi + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
    name = name.substr(0, semi);
  std::string key(name);
  for (char& c : key) if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return key;
}

void IopCdvd::scanFolder(uint64_t parent, const std::string& folder, const std::vector<fs::path>& cardRoots) {
  // The folder argument may refer to a path inside entries_. It is read only here, before the
  // first push_back, which can move the entries.
  for (Listed& item : listFolder(folder, cardRoots)) {
    const uint64_t index = entries_.size();
    VirtualDiscEntry e;
    e.hostPath = std::move(item.path);
    e.discName = std::move(item.name);
    e.parent = parent;
    e.isDirectory = item.isDirectory;
    e.size = item.size;
    entries_.push_back(std::move(e));
    // The parent is reached by index after the push, since a reference taken earlier could be
    // dangling.
    entries_[parent].children.push_back(index);
    if (item.isDirectory) scanFolder(index, entries_[index].hostPath, cardRoots);
  }
}

// Extent sizes and LSNs: folders first in list order from LSN 20, then files.
void IopCdvd::layOutVirtualDisc() {
  // Kept in 64 bits so that adding up large files does not wrap; it is clamped where it is stored.
  uint64_t next = kFirstDirectoryLsn;
  for (VirtualDiscEntry& e : entries_) {
    if (!e.isDirectory) continue;
    // Record lengths depend on names alone, so folders can be sized before any LSN is known. A
    // root with only SYSTEM.CNF;1 needs 68 + 46 = 114 bytes, hence one sector at LSN 20, and the
    // file follows at 21.
    uint32_t offset = kDotRecords;
    for (uint64_t child : e.children) {
      const uint32_t length = recordLength(entries_[child].discName.size());
      offset = placeRecord(offset, length) + length;
    }
    e.size = std::max(kSector, roundUpToSector(offset));
    e.sectors = e.size / kSector;
    e.lsn = static_cast<uint32_t>(next);
    next += e.sectors;
  }
  for (VirtualDiscEntry& e : entries_) {
    if (e.isDirectory) continue;
    // An empty file takes no sectors and shares its LSN with the file after it.
    e.sectors = roundUpToSector(uint64_t{e.size}) / kSector;
    e.lsn = static_cast<uint32_t>(std::min<uint64_t>(next, 0xFFFFFFFF));
    next += e.sectors;
  }
  // A small disc is reported as 32 sectors: one ending at 22 gets ten more that read as zeros.
  totalSectors_ = static_cast<uint32_t>(std::clamp<uint64_t>(next, kMinTotalSectors, 0xFFFFFFFF));
}

// Runs after the layout, because every record copies the final LSN and size of its entry.
void IopCdvd::writeVirtualDirectories() {
  sectors_[kDescriptorLsn] = primaryVolumeDescriptor(totalSectors_, entries_[0]);
  sectors_[kTerminatorLsn] = setTerminator();
  for (const VirtualDiscEntry& e : entries_) {
    if (!e.isDirectory) continue;
    // The zero fill supplies the padding bytes and leaves a zero length byte where a record moved
    // on to the next sector.
    std::vector<uint8_t> extent(e.size, 0);
    // The root's parent is index 0, itself, so its ".." record points back to the root.
    const VirtualDiscEntry& parent = entries_[e.parent];
    writeRecord(&extent[0], e.lsn, e.size, true, std::string_view("\0", 1));
    writeRecord(&extent[34], parent.lsn, parent.size, true, "\1");
    uint32_t offset = kDotRecords;
    for (uint64_t index : e.children) {
      const VirtualDiscEntry& child = entries_[index];
      const uint32_t length = recordLength(child.discName.size());
      offset = placeRecord(offset, length);
      writeRecord(&extent[offset], child.lsn, child.size, child.isDirectory, child.discName);
      offset += length;
    }
    for (uint32_t k = 0; k < e.sectors; ++k)
      sectors_[e.lsn + k].assign(extent.begin() + k * kSector, extent.begin() + (k + 1) * kSector);
  }
}

bool IopCdvd::buildVirtualIsoDisc() {
  // A failed attempt is remembered as well, so the folder is not tried again until
  // forgetVirtualDisc clears the flag.
  if (attempted_) return built_;
  attempted_ = true;
  const std::string folder = host_.configuredPath(1);
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return false;
  entries_.clear();
  sectors_.clear();
  VirtualDiscEntry root;
  root.hostPath = folder;
  root.isDirectory = true;
  // The root must be entry 0 before the scan, which appends children to the entry at the index it
  // is given.
  entries_.push_back(std::move(root));
  scanFolder(0, folder, cardFolders(host_));
  layOutVirtualDisc();
  writeVirtualDirectories();
  built_ = true;
  return true;
}

bool IopCdvd::readVirtualSector(uint32_t lsn, uint8_t* sector) {
  // Descriptors and folder extents come from the map, so whatever is left belongs to a file or to
  // a gap.
  if (auto it = sectors_.find(lsn); it != sectors_.end()) {
    std::memcpy(sector, it->second.data(), kSector);
    return true;
  }
  // Cleared in advance so that gaps and the tail of a file's last sector read as zeros.
  std::memset(sector, 0, kSector);
  const auto file = std::find_if(entries_.begin(), entries_.end(), [lsn](const VirtualDiscEntry& e) {
    return !e.isDirectory && lsn >= e.lsn && uint64_t{lsn} < uint64_t{e.lsn} + e.sectors;
  });
  // Gaps such as sectors 0 to 15 succeed as zeros, while sectors at or past the disc's end fail.
  // With no disc built the total is 0 and every sector fails.
  if (file == entries_.end()) return lsn < totalSectors_;
  // Opened on the first read and kept open for later ones until closeHostHandles.
  if (file->hostHandle == 0) file->hostHandle = host_.openHostFile(file->hostPath);
  if (file->hostHandle == 0) return false;
  const uint64_t offset = uint64_t{lsn - file->lsn} * kSector;
  // For a 3000-byte file the second sector starts at offset 2048 and asks for only 952 bytes. A
  // host file that has become shorter since the scan delivers less and fails the read.
  const uint64_t length = std::min<uint64_t>(file->size - offset, kSector);
  uint64_t got = 0;
  return host_.readHostFile(file->hostHandle, static_cast<int64_t>(offset), sector, length, got) && got == length;
}

// The result points into entries_, so it is valid only until a reset or state load clears them.
const VirtualDiscEntry* IopCdvd::findVirtualEntry(std::string_view path) {
  if (!buildVirtualIsoDisc()) return nullptr;
  // No path at all names the root: no device is the CD's.
  const std::optional<std::string> relative = path.empty() ? std::string() : host_.cdRelativePath(path);
  if (!relative) return nullptr;
  std::string rest = *relative;
  std::replace(rest.begin(), rest.end(), '\\', '/');
  size_t at = 0;
  uint64_t current = 0;
  // The test is <= so that an empty path gets one pass with an empty component and ends at the
  // root. For "DATA", at becomes 5 after the first component and the loop stops.
  while (at <= rest.size()) {
    const size_t slash = std::min(rest.find('/', at), rest.size());
    const std::string component = rest.substr(at, slash - at);
    at = slash + 1;
    if (component.empty() || component == ".") continue;
    // Going up is not supported: such a path finds nothing, even if it would stay inside the disc.
    if (component == "..") return nullptr;
    const std::string key = normalizeDiscName(component);
    const auto& children = entries_[current].children;
    // Both sides are normalised, so "system.cnf" matches SYSTEM.CNF;1. A file has no children, so
    // a path leading through one fails here.
    const auto match = std::find_if(children.begin(), children.end(),
                                    [&](uint64_t c) { return normalizeDiscName(entries_[c].discName) == key; });
    if (match == children.end()) return nullptr;
    current = *match;
  }
  return &entries_[current];
}

}  // namespace storage
