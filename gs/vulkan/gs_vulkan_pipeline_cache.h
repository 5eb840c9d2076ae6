// The pipeline-cache file: a 40-byte header that names the driver and the
// shader set, then the driver's own cache data.
#pragma once

#include "gs/gs_types.h"

#include <optional>
#include <string>
#include <vector>

constexpr u32 PIPELINE_CACHE_MAGIC = 0x5043564B;  // "KVCP"
constexpr u32 PIPELINE_CACHE_VERSION = 1;
constexpr u64 PIPELINE_CACHE_HEADER_BYTES = 40;
constexpr u64 PIPELINE_CACHE_MAX_BYTES = 0x4000000;

struct PipelineCacheIdentity {
  u32 vendorID = 0, deviceID = 0, driverVersion = 0, shaderSetHash = 0;
  u8 uuid[16] = {};
};

std::vector<u8> encodePipelineCacheHeader(const PipelineCacheIdentity& identity);
// The cache data of a whole file, or nothing when the size, the header or
// the identity does not match.
std::optional<std::vector<u8>> decodePipelineCacheFile(const std::vector<u8>& file,
                                                       const PipelineCacheIdentity& identity);
// "" when VELQUOR_VK_NO_PIPELINE_CACHE disables the cache.
std::string pipelineCacheFilePath();
