/*
 * Reads whole files, writes them all-or-nothing and manages folders directly on POSIX calls. Both
 * atomic writers take one path: writeTemporary fills and syncs a randomly named sibling, which
 * then gets the final name, through a plain rename when replacing or through
 * publishWithoutReplacing when an existing entry must survive; the folder is synced last. The
 * cause of a failed write travels in errno until fail() turns it into text, so cleanup in between
 * has to preserve it.
 */
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::optional<std::vector<uint8_t>> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Opening a folder read-only succeeds, so the type is checked here and anything but a regular
  // file is refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<uint8_t> out;
  // The reported size only presets the capacity. The loop runs until read returns 0, so a file
  // that grows meanwhile, or reports size 0 as many under /proc do, is still read to its end.
  out.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

std::string parentPath(const std::string& path) {
  // "a/b.txt" gives "a", "b.txt" gives ".", and "/x" gives "/" rather than an empty string.
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool syncDirectory(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0 || errno == EINVAL;  // some filesystems refuse dir fsync
  ::close(fd);
  return ok;
}

static bool fail(std::string* error, const std::string& what) {
  if (error) *error = what + ": " + std::strerror(errno);
  return false;
}

// Removes `tmp` keeping the errno of the step that failed.
static bool failAndRemove(std::string* error, const std::string& what, const std::string& tmp) {
  const int saved = errno;
  ::unlink(tmp.c_str());
  errno = saved;
  return fail(error, what);
}

// Writes `data` to a fresh temporary beside `path` and makes it durable; on
// success `tmp` names it, on failure nothing is left behind.
static bool writeTemporary(const std::string& path, const void* data, size_t size, std::string& tmp,
                           std::string* error) {
  // One generator per thread, seeded on first use, so concurrent writers need no lock.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  int fd = -1;
  // O_EXCL fails with EEXIST when the name is taken, even by a link, and only that error earns
  // another random suffix. Any other error would recur, so it ends the attempts at once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".tmp%08llx", static_cast<unsigned long long>(rng() & 0xFFFFFFFFu));
    tmp = path + suffix;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return fail(error, "create " + tmp);
  }
  if (fd < 0) return fail(error, "create " + tmp);

  const auto* p = static_cast<const uint8_t*>(data);
  size_t left = size;
  // write may accept fewer bytes than asked, so the pointer and the remainder advance by what was
  // taken. A size of 0 skips the loop and yields an empty file.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return failAndRemove(error, "write " + tmp, tmp);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // The data must reach the disk before the file gets its final name; otherwise a crash could
  // leave that name on incomplete content.
  if (::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return failAndRemove(error, "fsync " + tmp, tmp);
  }
  // close can still report a delayed write error, so its result counts as part of the write.
  if (::close(fd) != 0) return failAndRemove(error, "close " + tmp, tmp);
  return true;
}

bool atomicWriteFile(const std::string& path, const void* data, size_t size, std::string* error) {
  std::string tmp;
  if (!writeTemporary(path, data, size, tmp, error)) return false;
  if (::rename(tmp.c_str(), path.c_str()) != 0) return failAndRemove(error, "rename " + tmp + " -> " + path, tmp);
  syncDirectory(parentPath(path));
  return true;
}

// Gives `tmp` the name `path` only when no entry of that name exists. A
// filesystem without the no-replace rename still refuses an existing name
// through a hard link.
static bool publishWithoutReplacing(const std::string& tmp, const std::string& path) {
  // EINVAL and ENOSYS mean the flag or the call is unsupported, and only they lead to the
  // fallback. Any other error, such as EEXIST, is final, and the caller removes `tmp`.
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // link gives the finished file a second name and fails if that name exists; dropping `tmp`
  // afterwards leaves just the new one.
  if (::link(tmp.c_str(), path.c_str()) != 0) return false;
  ::unlink(tmp.c_str());
  return true;
}

bool atomicCreateFile(const std::string& path, const void* data, size_t size, std::string* error) {
  std::string tmp;
  if (!writeTemporary(path, data, size, tmp, error)) return false;
  if (!publishWithoutReplacing(tmp, path)) return failAndRemove(error, "create " + path, tmp);
  syncDirectory(parentPath(path));
  return true;
}

bool fileExists(const std::string& path) {
  // stat follows links, so a dangling link counts as absent.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<uint64_t> fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool createDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (isDirectory(path)) return true;
  std::string parent = parentPath(path);
  // Missing ancestors are made first: with only "/a" present, "/a/b/c" recurses to create "/a/b"
  // and then makes "c". The tests against ".", "/" and the path itself end the recursion.
  if (parent != path && parent != "." && parent != "/" && !isDirectory(parent)) {
    if (!createDirectories(parent)) return false;
  }
  // EEXIST is tolerated because another process may have made the folder meanwhile; the final
  // check still rejects a non-folder of that name.
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
  return isDirectory(path);
}

std::vector<DirEntry> listDirectory(const std::string& path) {
  std::vector<DirEntry> out;
  DIR* dir = ::opendir(path.c_str());
  // A folder that cannot be opened gives the same empty list as an empty one.
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    DirEntry entry;
    entry.name = e->d_name;
    struct stat st {};
    std::string full = path + "/" + entry.name;
    // Links are followed here. An entry whose stat fails, such as a dangling link, is still
    // listed, as a non-folder of size 0.
    if (::stat(full.c_str(), &st) == 0) {
      entry.isDirectory = S_ISDIR(st.st_mode);
      entry.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    }
    out.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

}  // namespace platform
