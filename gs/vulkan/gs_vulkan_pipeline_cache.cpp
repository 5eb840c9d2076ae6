/*
 * Keeps the driver's pipeline cache between runs in one file, which is accepted only if its header
 * matches the current device, driver version and shader set. loadPipelineCache settles the path,
 * checks the file and creates the Vulkan cache object; writePipelineCache takes the blob back out
 * of that object and stores it behind a fresh header. Loading has to come first, because writing
 * depends on the path, the object and the loaded size it leaves. A missing or rejected file just
 * means an empty cache.
 */
#include "gs/vulkan/gs_vulkan_pipeline_cache.h"

#include "gs/vulkan/gs_vulkan_impl.h"
#include "gs/vulkan/gs_vulkan_settings.h"
#include "gs/vulkan/gs_vulkan_shaders.h"
#include "platform/env_flags.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <cstring>

namespace {

// Writes the low byte first whatever the host's byte order.
void putWord(std::vector<u8>& out, u32 value) {
  for (u32 i = 0; i < 4; ++i) out.push_back(u8(value >> (8 * i)));
}

PipelineCacheIdentity identityOf(const VulkanDevice& gpu) {
  PipelineCacheIdentity identity;
  identity.vendorID = gpu.deviceProperties().vendorID;
  identity.deviceID = gpu.deviceProperties().deviceID;
  identity.driverVersion = gpu.deviceProperties().driverVersion;
  identity.shaderSetHash = shaderSetHash();
  std::memcpy(identity.uuid, gpu.deviceProperties().pipelineCacheUUID, 16);
  return identity;
}

}  // namespace

std::vector<u8> encodePipelineCacheHeader(const PipelineCacheIdentity& identity) {
  std::vector<u8> out;
  // Six words and the 16 UUID bytes make 24 + 16 = 40, which must stay equal to
  // PIPELINE_CACHE_HEADER_BYTES, the offset where the blob starts.
  for (u32 word : {PIPELINE_CACHE_MAGIC, PIPELINE_CACHE_VERSION, identity.vendorID, identity.deviceID,
                   identity.driverVersion, identity.shaderSetHash})
    putWord(out, word);
  out.insert(out.end(), identity.uuid, identity.uuid + 16);
  return out;
}

std::optional<std::vector<u8>> decodePipelineCacheFile(const std::vector<u8>& file,
                                                       const PipelineCacheIdentity& identity) {
  // The size test comes first so that the comparison below cannot read past the end of a short
  // file.
  if (file.size() <= PIPELINE_CACHE_HEADER_BYTES || file.size() > PIPELINE_CACHE_MAX_BYTES) return std::nullopt;
  const std::vector<u8> expected = encodePipelineCacheHeader(identity);
  if (!std::equal(expected.begin(), expected.end(), file.begin())) return std::nullopt;
  return std::vector<u8>(file.begin() + PIPELINE_CACHE_HEADER_BYTES, file.end());
}

std::string pipelineCacheFilePath() {
  if (platform::envFlag("VELQUOR_VK_NO_PIPELINE_CACHE")) return {};
  const std::string folder = platform::userCacheDir();
  return folder.empty() ? std::string() : folder + "/vk_pipeline_cache.bin";
}

void PipelineSet::loadPipelineCache() {
  if (!vkCreatePipelineCache || !vkDestroyPipelineCache) return;
  pipelineCachePath_ = pipelineCacheFilePath();
  std::vector<u8> data;
  const std::string& path = pipelineCachePath_;
  const auto size = path.empty() ? std::nullopt : platform::fileSize(path);
  if (size && platform::isRegularFile(path) && *size > PIPELINE_CACHE_HEADER_BYTES &&
      *size <= PIPELINE_CACHE_MAX_BYTES) {
    if (const auto file = platform::readFile(path))
      data = decodePipelineCacheFile(*file, identityOf(gpu_)).value_or(std::vector<u8>());
  }
  VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  info.initialDataSize = data.size();
  info.pInitialData = data.empty() ? nullptr : data.data();
  if (vkCreatePipelineCache(gpu_.device(), &info, nullptr, &pipelineCache_) != VK_SUCCESS) {
    // The driver may refuse the data, so a second attempt starts empty; clearing data also makes
    // the loaded size 0.
    data.clear();
    info.initialDataSize = 0;
    info.pInitialData = nullptr;
    if (vkCreatePipelineCache(gpu_.device(), &info, nullptr, &pipelineCache_) != VK_SUCCESS) pipelineCache_ = VK_NULL_HANDLE;
  }
  pipelineCacheLoadedBytes_ = data.size();
}

void PipelineSet::writePipelineCache() {
  if (!gpu_.device() || !pipelineCache_ || !vkGetPipelineCacheData || pipelineCachePath_.empty()) return;
  // With no new pipelines the loaded file is still current. If nothing was loaded, the write goes
  // ahead even with no pipelines created.
  if (pipelinesCreated_ == 0 && pipelineCacheLoadedBytes_ != 0) return;
  size_t size = 0;
  if (vkGetPipelineCacheData(gpu_.device(), pipelineCache_, &size, nullptr) != VK_SUCCESS || size == 0) return;
  if (pipelineCacheLoadedBytes_ != 0 && size == pipelineCacheLoadedBytes_) return;
  std::vector<u8> file = encodePipelineCacheHeader(identityOf(gpu_));
  file.resize(PIPELINE_CACHE_HEADER_BYTES + size);
  if (vkGetPipelineCacheData(gpu_.device(), pipelineCache_, &size, file.data() + PIPELINE_CACHE_HEADER_BYTES) != VK_SUCCESS)
    return;
  // The second query may return fewer bytes than the first announced, so the unused tail is cut
  // off.
  file.resize(PIPELINE_CACHE_HEADER_BYTES + size);
  if (platform::createDirectories(platform::parentPath(pipelineCachePath_)) &&
      platform::atomicWriteFile(pipelineCachePath_, file)) {
    // Updated only after a successful write, so a failed one leaves the next call free to try
    // again.
    pipelineCacheLoadedBytes_ = size;
    pipelinesCreated_ = 0;
  }
}
