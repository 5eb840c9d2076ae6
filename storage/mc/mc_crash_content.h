// Self-checking card file contents for the crash test: a file written whole
// parses; a torn, cut or empty one does not.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace storage::testing {

struct CrashRecord {
  uint32_t file = 0;
  uint64_t generation = 0;
};

inline uint32_t crashChecksum(const std::string& s, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(s[i])) * 16777619u;
  return h;
}

// Size varies with the generation (1 KiB .. 97 KiB) so a cut shows.
inline std::string crashContent(uint32_t file, uint64_t generation) {
  size_t size = 1024 + static_cast<size_t>((generation * 7919 + file * 104729) % (96 * 1024));
  std::string s(size, '\0');
  std::memcpy(&s[0], "VQCR", 4);
  std::memcpy(&s[4], &file, 4);
  std::memcpy(&s[8], &generation, 8);
  uint64_t length = size;
  std::memcpy(&s[16], &length, 8);
  for (size_t i = 24; i + 4 < size; ++i) s[i] = static_cast<char>((i * 31 + generation * 17 + file) & 0xFF);
  uint32_t sum = crashChecksum(s, size - 4);
  std::memcpy(&s[size - 4], &sum, 4);
  return s;
}

inline std::optional<CrashRecord> parseCrashContent(const std::string& s) {
  if (s.size() < 28 || s.compare(0, 4, "VQCR") != 0) return std::nullopt;
  CrashRecord r;
  uint64_t length = 0;
  std::memcpy(&r.file, &s[4], 4);
  std::memcpy(&r.generation, &s[8], 8);
  std::memcpy(&length, &s[16], 8);
  if (length != s.size()) return std::nullopt;
  uint32_t sum = 0;
  std::memcpy(&sum, &s[s.size() - 4], 4);
  if (sum != crashChecksum(s, s.size() - 4)) return std::nullopt;
  if (crashContent(r.file, r.generation) != s) return std::nullopt;
  return r;
}

}  // namespace storage::testing
