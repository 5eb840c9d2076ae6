#include "storage/cd/cd_sources.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace storage {

CdModuleState& cdModuleState() {
  static CdModuleState state;
  return state;
}

// The runtime's translated segment rule (GuestSegments::Translated, what the
// title's own loads see) without its wrap: KUSEG as it is; the uncached
// (0x20000000) and uncached-accelerated (0x30000000) mirrors & 0x0FFFFFFF,
// which equals the rule's & 0x01FFFFFF on every offset kept; KSEG0/1
// & 0x1FFFFFFF. An offset past main memory is refused, not folded.
std::optional<uint32_t> cdMainMemoryOffset(uint32_t address) {
  uint32_t offset = 0;
  if (address < 0x20000000u) {
    offset = address;
  } else if (address < 0x40000000u) {
    offset = address & 0x0FFFFFFFu;
  } else if (address >= 0x80000000u && address < 0xC0000000u) {
    offset = address & 0x1FFFFFFFu;
  } else {
    return std::nullopt;
  }
  if (offset >= kCdMainMemoryBytes) return std::nullopt;
  return offset;
}

fs::path CdModuleState::cdRootFolder() const {
  if (!paths.cdRoot.empty()) return paths.cdRoot;
  if (!paths.elfDir.empty()) return paths.elfDir;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return fs::path(".");
  return cwd.lexically_normal();
}

bool CdModuleState::findHostFile(const fs::path& root, const fs::path& rel, fs::path& out) {
  std::error_code ec;
  fs::path direct = (rel.empty() ? root : root / rel).lexically_normal();
  if (fs::is_regular_file(direct, ec) && !isOffDisc(root, direct, paths.cardRoots)) {
    out = direct;
    return true;
  }
  fs::path folded;
  if (findCaseInsensitivePath(root, rel, folded) && !isOffDisc(root, folded, paths.cardRoots)) {
    out = folded;
    return true;
  }
  if (rel.empty()) return false;
  looseFiles.buildLooseFileIndex(root, paths.cardRoots);
  // The path key first: DATA/A.BIN must not be served by OTHER/A.BIN just
  // because that one was met first by the walk.
  if (auto key = cdLoosePathKeyFromRelative(rel.generic_string())) {
    if (auto it = looseFiles.looseIndex.find(*key); it != looseFiles.looseIndex.end()) {
      out = it->second;
      return true;
    }
  }
  if (auto it = looseFiles.leafIndex.find(toLowerAscii(rel.filename().string()));
      it != looseFiles.leafIndex.end()) {
    out = it->second;
    return true;
  }
  return false;
}

void CdModuleState::setPaths(const CdPathSettings& settings) {
  if (paths == settings) return;
  std::lock_guard lock(guard);
  paths = settings;
}

bool CdModuleState::resolveCdFile(std::string_view guestPath, RegisteredCdFile& out) {
  std::lock_guard lock(guard);  // registers files and builds indexes
  const std::string normalized = normalizeCdPath(guestPath);
  const std::string key = toLowerAscii(normalized);
  auto rel = safeCdRelativePath(normalized);
  if (key.empty() || !rel) {
    lastError = -1;
    return false;
  }
  if (auto it = registeredFiles.find(key); it != registeredFiles.end()) {
    out = it->second;
    lastError = 0;
    return true;
  }
  RegisteredCdFile record;
  std::error_code ec;
  uint64_t hostSize = 0;
  if (!findHostFile(cdRootFolder(), *rel, record.hostPath) ||
      (hostSize = fs::file_size(record.hostPath, ec), ec)) {
    lastError = -1;
    return false;
  }
  record.size = hostSize < (uint64_t{1} << 32) ? static_cast<uint32_t>(hostSize) : 0xFFFFFFFFu;

  IsoFileExtent extent;
  if (isoIndex.lookup(paths.cdImage, guestPath, extent)) {
    record.lbn = extent.lbn;
    record.size = extent.size;
    record.sectors = extent.size == 0 ? 1 : (extent.size + kCdSectorSize - 1) / kCdSectorSize;
  } else {
    uint64_t sectors = (hostSize + kCdSectorSize - 1) / kCdSectorSize;
    if (sectors == 0) sectors = 1;
    // Past the image's last sector: the registry is asked first, so a pseudo
    // range inside the image would hide the image's own bytes.
    const uint64_t first = std::max<uint64_t>(nextPseudoLbn, imageSectorsOrZero());
    // A pseudo range must fit in the 32-bit LBN space with its one-LBN gap.
    if (first + sectors + 1 > 0xFFFFFFFFull) {
      lastError = -1;
      return false;
    }
    record.lbn = static_cast<uint32_t>(first);
    record.sectors = static_cast<uint32_t>(sectors);
    nextPseudoLbn = record.lbn + record.sectors + 1;
  }
  registeredFiles.emplace(key, record);
  out = record;
  lastError = 0;
  return true;
}

bool CdModuleState::readHostFileAt(const fs::path& path, uint64_t offset, uint8_t* dst, uint64_t length) {
  if (!dst) {
    lastError = -1;
    return false;
  }
  if (length == 0) {
    lastError = 0;
    return true;
  }
  std::memset(dst, 0, length);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0 && offset <= static_cast<uint64_t>(INT64_MAX);
  uint64_t done = 0;
  while (ok && done < length) {
    ssize_t n = ::pread(fd, dst + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;  // end of file: the rest stays zero
    done += static_cast<uint64_t>(n);
  }
  if (fd >= 0) ::close(fd);
  lastError = ok ? 0 : -1;
  return ok;
}

bool CdModuleState::cdImageSectorCount(uint64_t& out) {
  if (paths.cdImage.empty()) return false;
  if (!imageValid || imageSizePath != paths.cdImage) {
    std::lock_guard lock(guard);
    std::error_code ec;
    uint64_t size = fs::file_size(paths.cdImage, ec);
    imageSize = ec ? ~uint64_t{0} : size;
    imageSizePath = paths.cdImage;
    imageValid = !ec;
  }
  if (!imageValid) return false;
  out = imageSize / kCdSectorSize;
  return true;
}

bool CdModuleState::readCdSectors(uint32_t lbn, uint32_t count, uint8_t* dst, uint64_t length) {
  for (const auto& [key, file] : registeredFiles) {
    if (file.contains(lbn)) {
      return readHostFileAt(file.hostPath, uint64_t{lbn - file.lbn} * kCdSectorSize, dst, length);
    }
  }
  if (!paths.cdImage.empty()) {
    uint64_t sectors = 0;
    if (cdImageSectorCount(sectors) && (lbn >= sectors || sectors < uint64_t{lbn} + count)) {
      lastError = -1;
      return false;
    }
    return readHostFileAt(paths.cdImage, uint64_t{lbn} * kCdSectorSize, dst, length);
  }
  if (unresolvedLbnLogs < kMaxUnresolvedLogs) {
    std::fprintf(stderr,
                 "sceCdRead unresolved LBN 0x%x sectors=%u (no mapped file and no configured CD image)\n",
                 lbn, count);
    if (++unresolvedLbnLogs == kMaxUnresolvedLogs) {
      std::fprintf(stderr, "sceCdRead unresolved LBN: further reads are not logged\n");
    }
  }
  lastError = -1;
  return false;
}

uint64_t CdModuleState::imageSectorsOrZero() {
  uint64_t sectors = 0;
  return cdImageSectorCount(sectors) ? sectors : 0;
}

bool CdModuleState::isKnownCdLbn(uint32_t lbn) {
  for (const auto& [key, file] : registeredFiles) {
    if (file.contains(lbn)) return true;
  }
  uint64_t sectors = 0;
  return cdImageSectorCount(sectors) && lbn < sectors;
}

bool CdModuleState::restoreRegisteredFiles(std::unordered_map<std::string, RegisteredCdFile> files,
                                           uint32_t nextPseudo) {
  std::lock_guard lock(guard);
  imageValid = false;
  imageSize = 0;
  imageSizePath.clear();
  const fs::path root = cdRootFolder();
  for (const auto& [key, file] : files) {
    if (key.empty() || file.sectors == 0 || !isInsideRoot(root, file.hostPath) ||
        isOffDisc(root, file.hostPath, paths.cardRoots))
      return false;
  }
  if (!rangesFitTheDisc(files, nextPseudo)) return false;
  registeredFiles = std::move(files);
  nextPseudoLbn = nextPseudo;
  return true;
}

bool CdModuleState::rangesFitTheDisc(const std::unordered_map<std::string, RegisteredCdFile>& files,
                                     uint32_t nextPseudo) {
  const uint64_t imageSectors = imageSectorsOrZero();
  const uint64_t pseudoFloor = std::max<uint64_t>(kFirstPseudoLbn, imageSectors);
  std::vector<std::pair<uint64_t, uint64_t>> pseudo;
  for (const auto& [key, file] : files) {
    const uint64_t end = uint64_t{file.lbn} + file.sectors;
    bool isPseudo = file.lbn >= pseudoFloor;
    if (file.lbn < imageSectors) {
      // Inside the image only the image's own extent of that file is sound,
      // except a file the image lacks at or past the first pseudo number:
      // earlier builds handed those out from that floor whatever the image's
      // size, and the game ran with that mapping, so it stays a pseudo range.
      IsoFileExtent extent;
      if (isoIndex.lookup(paths.cdImage, key, extent)) {
        if (extent.lbn != file.lbn || extent.size != file.size) return false;
      } else if (file.lbn >= kFirstPseudoLbn) {
        isPseudo = true;
      } else {
        return false;
      }
    } else if (!isPseudo) {
      return false;  // between the image's end and the pseudo floor nothing is ever handed out
    }
    if (isPseudo) {
      if (end > nextPseudo) return false;  // the next range given out would overlap it
      pseudo.emplace_back(file.lbn, end);
    }
  }
  std::sort(pseudo.begin(), pseudo.end());
  for (size_t i = 1; i < pseudo.size(); ++i) {
    if (pseudo[i].first < pseudo[i - 1].second) return false;
  }
  return true;
}

}  // namespace storage
