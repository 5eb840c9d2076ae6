// Host file services: whole-file reads, atomic replace, folders.
// Files that must never be half-written (settings, save states, card files,
// caches) go through atomicWriteFile: a reader sees the old or the new
// content, never a mix, even across a crash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

std::optional<std::vector<uint8_t>> readFile(const std::string& path);

// Writes `data` to a temporary created exclusively beside `path` (never
// following links), fsyncs it, renames it over `path` and fsyncs the folder.
// On failure the temporary is removed, the old file is kept, `error` (when
// given) names the step that failed, and false is returned.
bool atomicWriteFile(const std::string& path, const void* data, size_t size,
                     std::string* error = nullptr);
inline bool atomicWriteFile(const std::string& path, const std::vector<uint8_t>& data,
                            std::string* error = nullptr) {
  return atomicWriteFile(path, data.data(), data.size(), error);
}

// The same, but `path` is only created, never replaced: when an entry of
// that name exists it is left untouched and false is returned. A failure
// leaves no file behind under either name.
bool atomicCreateFile(const std::string& path, const void* data, size_t size, std::string* error = nullptr);

bool fileExists(const std::string& path);
bool isRegularFile(const std::string& path);
bool isDirectory(const std::string& path);
std::optional<uint64_t> fileSize(const std::string& path);

// mkdir -p; true when the folder exists afterwards.
bool createDirectories(const std::string& path);

struct DirEntry {
  std::string name;
  bool isDirectory = false;
  uint64_t size = 0;
};
// Entries of one folder without "." and "..", sorted by name.
std::vector<DirEntry> listDirectory(const std::string& path);

// fsync of a folder so a rename inside it is durable.
bool syncDirectory(const std::string& path);

std::string parentPath(const std::string& path);

}  // namespace platform
