// The sceCd block of a save state: module flags and LBN words, the file
// registry (in key order, so a round trip is byte-identical) and the stream
// state. A block that does not parse whole, or whose registry names a host
// file outside the CD root, changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/cd/cd_sources.h"

namespace storage {

constexpr uint32_t kCdStateVersion = 1;
constexpr uint32_t kMaxCdStateFiles = 0x10000;
constexpr uint32_t kMaxCdStateString = 4096;

void cdSaveState(const CdModuleState& cd, std::vector<uint8_t>& out);
// On success the cursor moves past the block.
bool cdLoadState(CdModuleState& cd, const uint8_t* data, size_t size, size_t& pos);

}  // namespace storage
