// Test helpers for save-state files: a scratch folder and header patching
// that keeps the header CRC (and optionally the payload hash) consistent,
// so a test can reach the check it is aimed at.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "savestate/checksums.h"
#include "savestate/save_state_file.h"
#include "platform/testing/temp_dir.h"

namespace savestate::testing {

using ScratchDir = platform_test::TempDir;

inline void storeU32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
inline void storeU64(std::vector<uint8_t>& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }
inline uint32_t loadU32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

inline void fixHeaderCrc(std::vector<uint8_t>& file) {
  storeU32(file, kSaveStateHeaderCrcOffset, crc32(file.data(), kSaveStateHeaderCrcOffset));
}

// For an uncompressed file: refresh the payload hash after editing it.
inline void fixPayloadHash(std::vector<uint8_t>& file) {
  storeU64(file, 176, fnv1a64(file.data() + kSaveStateHeaderSize, file.size() - kSaveStateHeaderSize));
}

inline std::vector<uint8_t> serialized(const SaveStateFile& f) {
  std::vector<uint8_t> out;
  std::string error;
  if (!SaveStateFile::serializeFile(f, out, &error)) out.clear();
  return out;
}

}  // namespace savestate::testing
