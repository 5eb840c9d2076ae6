// Which boot executable to load, and the disc serial key derived from its
// file name (the window title looks the disc's name up by it).
#pragma once

#include <filesystem>
#include <string>

namespace app {

inline constexpr const char* kDefaultBootPath = "game/quendaro-pal/QIRN.03E";

// The given path unchanged when non-empty; otherwise the first existing
// default boot file near the current folder or the executable.
std::filesystem::path resolveBootPath(const std::string& elfPath, const char* argv0);
// The search behind resolveBootPath with both folders given.
std::filesystem::path resolveBootPathIn(const std::string& elfPath, const std::filesystem::path& exeDir,
                                        const std::filesystem::path& cwd);
std::filesystem::path executableDirectory(const char* argv0);

// First '_' -> '-', first '.' removed, upper-cased: "ABCD_123.45" -> "ABCD-12345".
std::string discSerialKey(const std::string& fileName);

}  // namespace app
