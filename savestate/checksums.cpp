#include "savestate/checksums.h"

#include <array>
#include <cstring>

namespace savestate {
namespace {

// Slicing by eight: table k maps a byte to its CRC contribution k bytes
// further on, so eight bytes fold in with eight independent lookups.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables makeCrcTables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    t[0][i] = c;
  }
  for (size_t k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
  return t;
}

constexpr CrcTables kCrc = makeCrcTables();

}  // namespace

uint32_t crc32Update(const void* data, size_t length, uint32_t previous) {
  if (!data || length == 0) return previous;
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = ~previous;
  for (; length >= 8; p += 8, length -= 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= c;
    c = kCrc[7][lo & 0xFF] ^ kCrc[6][(lo >> 8) & 0xFF] ^ kCrc[5][(lo >> 16) & 0xFF] ^ kCrc[4][lo >> 24] ^
        kCrc[3][hi & 0xFF] ^ kCrc[2][(hi >> 8) & 0xFF] ^ kCrc[1][(hi >> 16) & 0xFF] ^ kCrc[0][hi >> 24];
  }
  for (; length > 0; ++p, --length) c = kCrc[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return ~c;
}

namespace {

constexpr uint64_t primePower(int n) {
  uint64_t v = 1;
  for (int i = 0; i < n; ++i) v *= kFnv1a64Prime;
  return v;
}

inline uint64_t fnvBytes(const uint8_t* p, size_t n, uint64_t hash) {
  for (size_t i = 0; i < n; ++i) {
    hash ^= p[i];
    hash *= kFnv1a64Prime;
  }
  return hash;
}

}  // namespace

// A zero byte only multiplies by the prime, so a run of k zero bytes is one
// multiplication by prime^k: zero words and zero 64-byte blocks (most of a
// machine's memory) skip the byte chain with the same result.
uint64_t fnv1a64(const void* data, size_t length, uint64_t hash) {
  constexpr uint64_t kPrime8 = primePower(8), kPrime64 = primePower(64);
  const auto* p = static_cast<const uint8_t*>(data);
  size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    uint64_t w[8];
    std::memcpy(w, p + i, 64);
    if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
      hash *= kPrime64;
      continue;
    }
    for (int k = 0; k < 8; ++k) hash = w[k] == 0 ? hash * kPrime8 : fnvBytes(p + i + 8 * k, 8, hash);
  }
  return fnvBytes(p + i, length - i, hash);
}

}  // namespace savestate
