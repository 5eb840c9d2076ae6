// Writing card files: temporaries, durable replace, backups, renames.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/files.h"
#include "storage/mc/mc_store.h"

namespace storage {

namespace {

constexpr size_t kStampLength = 19;
// Candidates tried for a free backup name before the backup is given up;
// existing backups are never overwritten.
constexpr int kMaxBackupCandidates = 100000;

bool writeAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Copies `from` into `to` (created or emptied). With `durable` the copy is
// fsynced before it is closed. errno describes a failure.
bool copyFileContents(const fs::path& from, const fs::path& to, bool durable) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // Always a new file: a leftover at `to` may be a hard link to a published
  // backup (a kill between linking and unlinking the staging name), and
  // truncating it would rewrite that backup.
  if (::unlink(to.c_str()) != 0 && errno != ENOENT) {
    const int saved = errno;
    ::close(in);
    errno = saved;
    return false;
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    int saved = errno;
    ::close(in);
    errno = saved;
    return false;
  }
  bool ok = true;
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!writeAll(out, buf, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  int saved = errno;
  if (ok && durable && ::fsync(out) != 0) {
    saved = errno;
    ok = false;
  }
  if (::close(out) != 0 && ok) {
    saved = errno;
    ok = false;
  }
  ::close(in);
  errno = saved;
  return ok;
}

bool fsyncPath(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Gives `temp` the name `target` unless `target` exists. 0, EEXIST or errno.
int publishNoReplace(const fs::path& temp, const fs::path& target) {
  if (::link(temp.c_str(), target.c_str()) == 0) {
    ::unlink(temp.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  // No hard links on this file system (FAT and the like): check, then move.
  // Safe because every writer of the backup folder holds the card mutex.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) return EEXIST;
  return ::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
}

bool isBackupName(const std::string& name, const std::string& base) {
  if (name.size() != base.size() + 1 + kStampLength + 4) return false;
  if (name.compare(0, base.size(), base) != 0 || name[base.size()] != '.') return false;
  if (name.compare(name.size() - 4, 4, ".bak") != 0) return false;
  const char* stamp = name.c_str() + base.size() + 1;
  for (size_t i = 0; i < kStampLength; ++i) {
    bool ok = (i == 8 || i == 15) ? stamp[i] == '_' : (stamp[i] >= '0' && stamp[i] <= '9');
    if (!ok) return false;
  }
  return true;
}

void removeQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Removes the oldest backups of `base` in `folder` until `keep` are left.
void pruneBackups(const fs::path& folder, const std::string& base, size_t keep) {
  std::vector<std::string> backups;
  for (const auto& entry : platform::listDirectory(folder.string())) {
    if (!entry.isDirectory && isBackupName(entry.name, base) &&
        platform::isRegularFile((folder / entry.name).string())) {
      backups.push_back(entry.name);
    }
  }
  if (backups.size() <= keep) return;
  std::sort(backups.begin(), backups.end());
  for (size_t i = 0; i + keep < backups.size(); ++i) {
    const fs::path old = folder / backups[i];
    std::error_code ec;
    if (!fs::remove(old, ec) || ec) {
      std::fprintf(stderr, "[MC] Warning: failed to prune old backup '%s': %s\n", old.c_str(),
                   ec ? ec.message().c_str() : "not found");
    }
  }
}

}  // namespace

CardStream openCardHostFile(const fs::path& path, const char* mode) {
  std::string m = std::string(mode) + "e";  // close-on-exec
  return CardStream(std::fopen(path.c_str(), m.c_str()));
}

bool moveFileReplacing(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  // The rename is done; a folder that cannot be synced only weakens durability.
  if (!platform::syncDirectory(platform::parentPath(to.string()))) {
    std::fprintf(stderr, "[MC] Warning: could not sync folder of '%s': %s\n", to.c_str(), std::strerror(errno));
  }
  return true;
}

void recordFailedWrite(OpenCardFile& f) {
  if (f.writeError == 0) f.writeError = errno != 0 ? errno : EIO;
  if (f.file) std::clearerr(f.file.get());
}

void MemoryCardStore::holdTemp(const fs::path& temp) { heldTemps_.insert(temp); }
void MemoryCardStore::releaseTemp(const fs::path& temp) { heldTemps_.erase(temp); }

fs::path MemoryCardStore::makeTempPath(const fs::path& cardFile) const {
  auto inUse = [this](const fs::path& candidate) {
    if (heldTemps_.count(candidate)) return true;
    for (const auto& [fd, f] : openFiles) {
      if (f.writesThroughTemp && f.tempPath == candidate) return true;
    }
    return false;
  };
  const fs::path first = cardFile.string() + ".ps2tmp";
  if (!inUse(first)) return first;
  for (int n = 1; n <= 1023; ++n) {
    fs::path candidate = cardFile.string() + "." + std::to_string(n) + ".ps2tmp";
    if (!inUse(candidate)) return candidate;
  }
  return first;
}

std::optional<MemoryCardStore::TempOpen> MemoryCardStore::openThroughTemp(const fs::path& cardFile,
                                                                         int32_t flags) {
  const int32_t access = flags & mc::kAccessMask;
  const bool readable = access == 1 || access == 3;
  TempOpen result;
  result.tempPath = makeTempPath(cardFile);
  const char* mode;
  std::error_code ec;
  if (fs::exists(cardFile, ec) && !(flags & mc::kOpenTruncate)) {
    if (!copyFileContents(cardFile, result.tempPath, false)) {
      reportUnwritable(cardFile, result.tempPath, errno);
      return std::nullopt;
    }
    mode = (flags & mc::kOpenAppend) ? (readable ? "a+b" : "ab") : "r+b";
    result.dirty = false;
  } else {
    // A temporary left by a run that died must not become the start of this
    // one; nor may a link at its name be written through.
    removeQuietly(result.tempPath);
    // An emptied or new file opened for appending keeps appending after a seek.
    mode = (flags & mc::kOpenAppend) ? (readable ? "a+b" : "ab") : (readable ? "w+b" : "wb");
    result.dirty = true;
  }
  result.stream = openCardHostFile(result.tempPath, mode);
  if (!result.stream) {
    reportUnwritable(cardFile, result.tempPath, errno);
    return std::nullopt;
  }
  return result;
}

void MemoryCardStore::reportUnwritable(const fs::path& cardFile, const fs::path& tempPath, int error) {
  removeQuietly(tempPath);
  if (error == EACCES || error == EROFS || error == EPERM || error == ENOSPC)
    reportFolderFault(cardFile.parent_path(), std::string("cannot be written: ") + std::strerror(error));
}

void MemoryCardStore::reportFolderFault(const fs::path& folder, const std::string& cause) {
  if (!reportedFolderFaults_.insert(folder.string() + '\n' + cause).second) return;
  std::fprintf(stderr, "[MC] Error: card folder '%s' %s; the guest's card calls fail\n", folder.c_str(),
               cause.c_str());
}

int32_t MemoryCardStore::atomicReplace(OpenCardFile& f) {
  if (!f.writesThroughTemp) {
    bool ok = !f.file || std::fclose(f.file.release()) == 0;
    return ok ? mc::kOk : mc::kRefused;
  }
  // The temporary must be on the disk before it may replace the card file;
  // any failure up to here keeps the old card file.
  bool written = true;
  const char* failedStep = nullptr;
  int failedErrno = 0;
  auto fail = [&](const char* step) {
    if (!written) return;
    written = false;
    failedStep = step;
    failedErrno = errno;
  };
  if (f.writeError != 0) {
    // An earlier write failed: the temporary is incomplete even when the
    // final flush succeeds.
    errno = f.writeError;
    fail("write");
  }
  if (f.file) {
    if (std::fflush(f.file.get()) != 0 || std::ferror(f.file.get())) {
      fail("write");
    } else if (::fsync(::fileno(f.file.get())) != 0) {
      fail("fsync");
    }
    if (std::fclose(f.file.release()) != 0) fail("close");
  } else if (f.dirty && !fsyncPath(f.tempPath)) {
    fail("fsync");
  }
  auto dropTemp = [&f] {
    removeQuietly(f.tempPath);
    f.tempPath.clear();
    f.writesThroughTemp = false;
  };
  if (!f.dirty) {
    dropTemp();
    return written ? mc::kOk : mc::kRefused;
  }
  if (!written) {
    std::fprintf(stderr, "[MC] Error: %s of '%s' failed: %s; card file kept\n", failedStep, f.tempPath.c_str(),
                 std::strerror(failedErrno));
    dropTemp();
    return mc::kRefused;
  }
  backupBeforeReplace(f.port, f.hostPath);
  if (moveFileReplacing(f.tempPath, f.hostPath)) {
    f.tempPath.clear();
    f.writesThroughTemp = false;
    f.dirty = false;
    return mc::kOk;
  }
  std::fprintf(stderr, "[MC] Error: atomic replace failed for '%s'\n", f.hostPath.c_str());
  dropTemp();
  return mc::kRefused;
}

std::string MemoryCardStore::nextBackupStamp(uint64_t value) const {
  char buf[64];
  std::time_t secs = static_cast<std::time_t>(value / 1000);
  std::tm tm {};
  const unsigned ms = static_cast<unsigned>(value % 1000);
  if (::localtime_r(&secs, &tm)) {
    std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d_%03u", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  } else {
    std::snprintf(buf, sizeof buf, "00000000_000000_%03u", ms);
  }
  // A year past 9999 would lengthen the stamp; such names are never pruned.
  return buf;
}

void MemoryCardStore::backupBeforeReplace(int32_t port, const fs::path& cardFile) {
  std::error_code ec;
  if (!fs::is_regular_file(cardFile, ec)) return;
  uint64_t size = fs::file_size(cardFile, ec);
  if (ec || size < 1) return;

  const fs::path root = memoryCardRoot(port).lexically_normal();
  const fs::path file = cardFile.lexically_normal();
  const fs::path rel = file.lexically_relative(root);
  if (!isInsideCardRoot(port, file)) return;
  const std::string base = rel.filename().string();
  if (base.empty()) return;
  const fs::path relFolder = rel.parent_path();

  fs::path folder = root / ".backups";
  if (!relFolder.empty() && relFolder != ".") folder /= relFolder;
  folder = folder.lexically_normal();
  if (!platform::createDirectories(folder.string())) {
    std::fprintf(stderr, "[MC] Warning: failed to create backup dir '%s': %s\n", folder.c_str(),
                 std::strerror(errno));
    return;
  }

  uint64_t value = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
  if (value <= lastBackupStamp) value = lastBackupStamp + 1;

  // The copy is made whole and durable under a hidden name first and then
  // linked to its final name, so a backup is never torn and never replaces
  // an existing one.
  const fs::path staging = folder / (base + ".bak.ps2tmp");
  fs::path candidate = folder / (base + "." + nextBackupStamp(value) + ".bak");
  if (!copyFileContents(file, staging, true)) {
    std::fprintf(stderr, "[MC] Warning: failed to back up '%s' to '%s': %s\n", file.c_str(), candidate.c_str(),
                 std::strerror(errno));
    removeQuietly(staging);
    return;
  }
  // Room first: a kill between publishing and pruning must not leave one
  // backup too many.
  pruneBackups(folder, base, kBackupsKept - 1);
  int status = EEXIST;
  for (int tries = 0; tries < kMaxBackupCandidates; ++tries, ++value) {
    candidate = folder / (base + "." + nextBackupStamp(value) + ".bak");
    status = publishNoReplace(staging, candidate);
    if (status != EEXIST) break;
  }
  lastBackupStamp = value;
  if (status != 0) {
    std::fprintf(stderr, "[MC] Warning: failed to back up '%s' to '%s': %s\n", file.c_str(), candidate.c_str(),
                 std::strerror(status));
    removeQuietly(staging);
    return;
  }
  platform::syncDirectory(folder.string());
  pruneBackups(folder, base, kBackupsKept);
}

int32_t MemoryCardStore::renameCardEntry(int32_t port, const fs::path& fromIn, const fs::path& toIn) {
  std::error_code ec;
  if (!fs::exists(fromIn, ec) || !fs::exists(toIn.lexically_normal().parent_path(), ec)) return mc::kNoEntry;
  const fs::path from = fromIn.lexically_normal();
  const fs::path to = toIn.lexically_normal();
  if (!isVisibleInsideRoot(port, from) || !isVisibleInsideRoot(port, to)) return mc::kRefused;
  if (from == to) return mc::kOk;
  bool same = false;
  if (fs::exists(to, ec)) {
    same = fs::equivalent(from, to, ec) && !ec;
    if (!same) {
      if (!fs::is_regular_file(from, ec) || !fs::is_regular_file(to, ec)) return mc::kRefused;
      backupBeforeReplace(port, to);
      return moveFileReplacing(from, to) ? mc::kOk : mc::kRefused;
    }
  }
  fs::rename(from, to, ec);
  if (ec) return mc::kRefused;
  platform::syncDirectory(to.parent_path().string());
  return mc::kOk;
}

void MemoryCardStore::closeCardFilesOfPort(int32_t port) {
  for (auto it = openFiles.begin(); it != openFiles.end();) {
    if (it->second.port != port) {
      ++it;
      continue;
    }
    OpenCardFile& f = it->second;
    f.file.reset();
    if (f.writesThroughTemp && !f.tempPath.empty()) removeQuietly(f.tempPath);
    it = openFiles.erase(it);
  }
}

void MemoryCardStore::closeAllCardFiles() {
  for (auto& [fd, f] : openFiles) {
    f.file.reset();
    if (f.writesThroughTemp && !f.tempPath.empty()) removeQuietly(f.tempPath);
  }
  openFiles.clear();
}

}  // namespace storage
