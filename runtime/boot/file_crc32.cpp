/*
 * Computes CRC-32 one byte at a time through a table built at compile time; the file version feeds
 * 16 KiB blocks through the same update function.
 */
#include "runtime/boot/file_crc32.h"

#include <array>
#include <cstdio>

namespace {

constexpr std::array<uint32_t, 256> makeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Example: for i = 128, seven shifts bring c down to 1, and the eighth step leaves 0xEDB88320
    // in table[128].
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kTable = makeTable();

}  // namespace

uint32_t crc32Update(uint32_t crc, const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  // Undoes the inversion on return, so a result can be passed straight back in; a fresh 0 becomes
  // all ones.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool computeFileCrc32(const std::string& path, uint32_t& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char buf[0x4000];
  uint32_t crc = 0;
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) crc = crc32Update(crc, buf, n);
  // A zero fread means either end of file or an error; ferror tells them apart and must be asked
  // before fclose.
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) return false;
  out = crc;
  return true;
}
