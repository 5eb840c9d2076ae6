/*
 * Names textures by a hash of their size and texels and finds files by that name. A texture going
 * out passes through textureIdentity and dumpFileName to writeTexturePng; on the way in,
 * indexTexturePack runs parsePackFileName over a folder's files and maps each identity to a path
 * without opening an image. The functions share no state, and both directions hang on the 16
 * leading digits, so a changed hash would orphan existing pack files.
 */
#include "gs/vulkan/gs_vulkan_texture_files.h"

#include "platform/image_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

constexpr u64 kFnvBasis = 0xcbf29ce484222325ull, kFnvPrime = 0x100000001b3ull;

u64 fold(u64 h, u64 word) { return (h ^ word) * kFnvPrime; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lowered(std::string text) {
  // tolower is undefined for a negative char, hence the unsigned parameter.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

}  // namespace

u64 textureIdentity(u32 width, u32 height, const u32* texels) {
  // The size goes in first, so 64 x 32 and 32 x 64 start apart over the same texels. Three texels
  // then fold as one pair and one alone.
  u64 h = fold(kFnvBasis, u64(width) << 32 | height);
  const size_t count = size_t(width) * height;
  size_t j = 0;
  for (; j + 1 < count; j += 2) h = fold(h, u64(texels[j + 1]) << 32 | texels[j]);
  if (j < count) h = fold(h, texels[j]);
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

std::string dumpFileName(u64 identity, u32 width, u32 height) {
  char name[64];
  std::snprintf(name, sizeof name, "%016llx_%ux%u.png", static_cast<unsigned long long>(identity), width, height);
  return name;
}

bool parsePackFileName(const std::string& name, u64& identity) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || lowered(name.substr(dot)) != ".png") return false;
  const std::string stem = name.substr(0, dot);
  if (stem.size() < 16 || (stem.size() > 16 && stem[16] != '_' && stem[16] != '-' && stem[16] != '.')) return false;
  u64 value = 0;
  for (size_t i = 0; i < 16; ++i) {
    const int digit = hexDigit(stem[i]);
    if (digit < 0) return false;
    value = value << 4 | u64(digit);
  }
  identity = value;
  return true;
}

std::map<u64, std::string> indexTexturePack(const std::string& folder) {
  namespace fs = std::filesystem;
  std::map<u64, std::string> index;
  std::error_code error;
  if (folder.empty() || !fs::is_directory(folder, error)) return index;
  std::vector<fs::path> files;
  fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error), end;
  // An error from is_regular_file skips one file, since increment sets error anew; one from
  // increment ends the walk, and the files found so far are still indexed.
  for (; !error && walk != end; walk.increment(error))
    if (walk->is_regular_file(error)) files.push_back(walk->path());
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    u64 identity = 0;
    if (parsePackFileName(file.filename().string(), identity)) index[identity] = file.string();
  }
  return index;
}

bool writeTexturePng(const std::string& path, u32 width, u32 height, const std::vector<u8>& rgba) {
  // Computed in size_t, so that a large size cannot wrap in 32 bits and let a short buffer pass.
  if (rgba.size() < size_t(width) * height * 4) return false;
  // A dump rewrites its own earlier file of the same texture.
  return platform::writePngRgba(path, width, height, rgba.data(), 0, platform::PngTarget::kReplace);
}
