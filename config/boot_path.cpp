/*
 * Picks the boot file to load and turns a file name into a serial key. A path given by the user
 * goes straight through; otherwise the current folder, the executable's folder and up to six of
 * its ancestors are tried in that order. File system queries use error codes, so a failed lookup
 * moves on to a fallback.
 */
#include "config/boot_path.h"

#include "config/env_access.h"
#include "platform/paths.h"

#include <cctype>
#include <iostream>
#include <system_error>
#include <vector>

namespace app {

namespace fs = std::filesystem;

static fs::path currentFolder() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path(".") : cwd;
}

fs::path executableDirectory(const char* argv0) {
  const std::string exe = platform::executablePath();
  if (!exe.empty()) return fs::path(exe).parent_path();
  if (argv0 && *argv0) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(fs::path(argv0), ec);
    // A result without a folder part is no use here, so it falls through to the current folder.
    if (!ec && !canonical.parent_path().empty()) return canonical.parent_path();
  }
  return currentFolder();
}

static bool isExistingFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);  // follows links; errors count as absent
}

fs::path resolveBootPathIn(const std::string& elfPath, const fs::path& exeDir, const fs::path& cwd) {
  const bool diagnostics = isEnvFlagSet("VELQUOR_PROFILE") || isEnvFlagSet("VELQUOR_VERBOSE_LOGS");
  if (!elfPath.empty()) {
    if (diagnostics) std::cout << "Using argv boot path" << std::endl;
    return fs::path(elfPath);
  }
  if (diagnostics) std::cout << "Using default boot file" << std::endl;
  const fs::path fallback = (cwd / kDefaultBootPath).lexically_normal();
  std::vector<fs::path> candidates = {fallback, (exeDir / kDefaultBootPath).lexically_normal(),
                                      (exeDir / fs::path(kDefaultBootPath).filename()).lexically_normal()};
  fs::path ancestor = exeDir;
  // Stops early at the root, which is its own parent, or when a relative path runs out.
  for (int depth = 0; depth < 6; ++depth) {
    fs::path parent = ancestor.parent_path();
    if (parent.empty() || parent == ancestor) break;
    candidates.push_back((parent / kDefaultBootPath).lexically_normal());
    ancestor = parent;
  }
  for (const fs::path& candidate : candidates)
    if (isExistingFile(candidate)) return candidate;
  // Nothing was found, so this path does not name an existing file; the caller must cope with
  // that.
  return fallback;
}

fs::path resolveBootPath(const std::string& elfPath, const char* argv0) {
  if (!elfPath.empty()) return resolveBootPathIn(elfPath, {}, {});
  return resolveBootPathIn(elfPath, executableDirectory(argv0), currentFolder());
}

std::string discSerialKey(const std::string& fileName) {
  std::string key = fileName;
  if (size_t underscore = key.find('_'); underscore != std::string::npos) key[underscore] = '-';
  if (size_t dot = key.find('.'); dot != std::string::npos) key.erase(dot, 1);
  // The unsigned char cast matters: toupper is undefined for negative char values.
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace app
