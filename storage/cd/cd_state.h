// The sceCd block of a save state: module flags and LBN words, the file
// registry (in key order, so a round trip is byte-identical) and the stream
// state. A block that does not parse whole, or whose registry names a host
// file outside the CD root, changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/cd/cd_sources.h"

namespace storage {

constexpr uint32_t kCdStateVersion = 1;
constexpr uint32_t kMaxCdStateFiles = 0x10000;
constexpr uint32_t kMaxCdStateString = 4096;

// A copy of the module state for the debugger and the movie feed; the
// registry sorted by LBN.
struct CdDebugSnapshot {
  struct File {
    std::string key;
    RegisteredCdFile file;
  };
  bool initialized = false;
  int32_t lastError = 0;
  uint32_t mode = 0, streamingLbn = 0, endLbn = 0, nextPseudoLbn = 0;
  uint64_t imageSize = 0;
  bool imageValid = false;
  fs::path resolvedRoot, imagePath, imageSizePath, leafIndexRoot;
  bool leafIndexBuilt = false;
  uint64_t leafIndex = 0, looseIndex = 0;
  std::vector<File> registeredFiles;
};
CdDebugSnapshot cdDebugSnapshot(const CdModuleState& cd);

void cdSaveState(const CdModuleState& cd, std::vector<uint8_t>& out);
// On success the cursor moves past the block.
bool cdLoadState(CdModuleState& cd, const uint8_t* data, size_t size, size_t& pos);

}  // namespace storage
