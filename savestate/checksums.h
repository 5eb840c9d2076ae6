// Checksums of the save-state file: CRC-32 (IEEE 802.3, as zlib and PNG
// compute it) over the header and each chunk, FNV-1a 64 over the payload.
#pragma once

#include <cstddef>
#include <cstdint>

namespace savestate {

// Continues a running CRC-32 the way zlib's crc32() does: start from 0,
// feed pieces in order. Empty or absent data returns `previous` unchanged.
uint32_t crc32Update(const void* data, size_t length, uint32_t previous);

inline uint32_t crc32(const void* data, size_t length) { return crc32Update(data, length, 0); }

inline constexpr uint64_t kFnv1a64OffsetBasis = 0xcbf29ce484222325ull;
inline constexpr uint64_t kFnv1a64Prime = 0x100000001b3ull;

uint64_t fnv1a64(const void* data, size_t length, uint64_t hash = kFnv1a64OffsetBasis);

}  // namespace savestate
