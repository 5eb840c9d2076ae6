// Small helpers shared by the storage tests: a scratch folder and whole-file
// reads and writes.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace storage::testing {

namespace fs = std::filesystem;

// Owns a fresh folder for one test and removes it with its contents on destruction. Copying is
// deleted because two owners would remove the same folder.
struct ScratchDir {
  fs::path path;
  explicit ScratchDir(const std::string& base = "/tmp") {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a mutable string; a base that
    // cannot hold the folder falls back to /tmp.
    std::string tmpl = base + "/velquor-storage-XXXXXX";
    if (::mkdtemp(tmpl.data())) {
      path = tmpl;
    } else {
      std::string fallback = "/tmp/velquor-storage-XXXXXX";
      path = ::mkdtemp(fallback.data());
    }
  }
  ~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};

inline void writeText(const fs::path& path, const std::string& text) {
  // ofstream does not create missing folders.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string readText(const fs::path& path) {
  // A missing file reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every path below `root` (folders and files), relative, sorted.
inline std::string treeListing(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    names.push_back(it->path().lexically_relative(root).generic_string());
  }
  // Directory iteration order is unspecified; sorting makes listings comparable.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += n + "\n";
  return out;
}

}  // namespace storage::testing
