/*
 * Tests the cache file at two levels: header encoding and decoding on byte vectors alone, then
 * loading and writing through real GSVulkanBackend objects. The backend tests redirect
 * XDG_CACHE_HOME, plant or produce a file there, and let bring-up read it and teardown write it.
 * Block scopes matter, since the closing brace of a backend's block is where its exit write
 * happens.
 */
#include "gs/vulkan/gs_vulkan_pipeline_cache.h"
#include "gs/vulkan/gs_vulkan_test_support.h"

#include "platform/files.h"

#include <csignal>
#include <optional>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace gs_vulkan_test;

namespace {

// Fixed values that the backend tests expect not to match the running driver, so that a file
// carrying them is rejected.
PipelineCacheIdentity sampleIdentity() {
  PipelineCacheIdentity identity;
  identity.vendorID = 0x10005;
  identity.deviceID = 7;
  identity.driverVersion = 0x5803006;
  identity.shaderSetHash = 0xABCD1234;
  for (u8 i = 0; i < 16; ++i) identity.uuid[i] = u8(i * 3);
  return identity;
}

// totalBytes includes the header; a value below 40 would cut the header short.
std::vector<u8> cacheFile(const PipelineCacheIdentity& identity, u64 totalBytes) {
  std::vector<u8> file = encodePipelineCacheHeader(identity);
  file.resize(totalBytes, 0x5A);
  return file;
}

TEST(PipelineCacheFile, HeaderChecksSizeVersionAndIdentity) {
  const PipelineCacheIdentity identity = sampleIdentity();
  EXPECT_EQ(encodePipelineCacheHeader(identity).size(), PIPELINE_CACHE_HEADER_BYTES);
  struct Case {
    const char* name;
    std::vector<u8> file;
    bool accepted;
  };
  std::vector<u8> version2 = cacheFile(identity, 100);
  // Byte 4 is the low byte of the version word, right after the four bytes of the magic.
  version2[4] = 2;
  PipelineCacheIdentity otherDriver = identity;
  otherDriver.driverVersion += 1;
  PipelineCacheIdentity otherShaders = identity;
  otherShaders.shaderSetHash ^= 1;
  std::vector<u8> badMagic = cacheFile(identity, 100);
  badMagic[0] ^= 1;
  // The sizes sit on both limits: 40 is refused and 41 accepted, 0x4000000 accepted and one byte
  // more refused.
  const Case cases[] = {
      {"header only (40 bytes)", cacheFile(identity, 40), false},
      {"41 bytes", cacheFile(identity, 41), true},
      {"version 2", version2, false},
      {"another driver", cacheFile(otherDriver, 100), false},
      {"other shaders", cacheFile(otherShaders, 100), false},
      {"bad magic", badMagic, false},
      {"exactly 0x4000000 bytes", cacheFile(identity, 0x4000000), true},
      {"0x4000001 bytes", cacheFile(identity, 0x4000001), false},
  };
  for (const Case& c : cases) {
    const auto data = decodePipelineCacheFile(c.file, identity);
    EXPECT_EQ(data.has_value(), c.accepted) << c.name;
    if (data) {
      EXPECT_EQ(data->size(), c.file.size() - PIPELINE_CACHE_HEADER_BYTES) << c.name;
    }
  }
}

// A private cache folder for one test process.
std::string useTemporaryCacheFolder() {
  // The process ID keeps parallel runs apart. Tests in one process share the folder, and this
  // function does not empty it, so each test must allow for a file left by an earlier one.
  std::string folder = std::string(testing::TempDir()) + "vk_cache_" + std::to_string(getpid());
  setenv("XDG_CACHE_HOME", folder.c_str(), 1);
  unsetenv("VELQUOR_VK_NO_PIPELINE_CACHE");
  return folder + "/velquor-halvren/vk_pipeline_cache.bin";
}

// Returns 0 when the file cannot be examined. Comparing inode numbers reveals a rewrite even when
// the contents are identical.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Limits the size of files this process writes for a scope (works as root,
// where a read-only folder would not stop the write).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // Exceeding the limit raises SIGXFSZ, which ends the process by default; once it is ignored,
    // the write call fails with an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    // Only the soft limit is lowered, so the destructor can raise it again without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(PipelineCacheFile, AnotherDriversFileIsReplacedAtExitUnlessTheWriteFails) {
  pinSoftwareDriver();
  const std::string path = useTemporaryCacheFolder();
  ASSERT_TRUE(platform::createDirectories(platform::parentPath(path)));
  const std::vector<u8> stale = cacheFile(sampleIdentity(), 200);
  for (bool writeFails : {true, false}) {
    SCOPED_TRACE(writeFails ? "failing write" : "write");
    ASSERT_TRUE(platform::atomicWriteFile(path, stale));
    {
      std::optional<FileSizeLimit> limit;  // outlives the backend, whose exit writes
      GSVulkanBackend backend(1, 1);
      ASSERT_TRUE(backend.isInitialized());
      // Set only after bring-up, so that the limit acts on the exit write. At 40 + 8 = 48 bytes, a
      // file with a longer blob cannot be completed. The limit is lifted at the end of the block,
      // before the next round plants its 200-byte file.
      if (writeFails) limit.emplace(PIPELINE_CACHE_HEADER_BYTES + 8);
    }
    const auto file = platform::readFile(path);
    ASSERT_TRUE(file.has_value());
    if (writeFails) {
      // The failed write must leave the old file whole, not truncated or half replaced.
      EXPECT_EQ(*file, stale);
      continue;
    }
    // The new file is this driver's: the next bring-up takes its data.
    ASSERT_GT(file->size(), PIPELINE_CACHE_HEADER_BYTES);
    GSVulkanBackend next(1, 1);
    EXPECT_EQ(next.impl().pipelines.pipelineCacheLoadedBytes(), file->size() - PIPELINE_CACHE_HEADER_BYTES);
  }
}

TEST(PipelineCacheFile, RejectedFilesAreIgnoredAndKept) {
  pinSoftwareDriver();
  const std::string path = useTemporaryCacheFolder();
  ASSERT_TRUE(platform::createDirectories(platform::parentPath(path)));
  std::vector<u8> stale = cacheFile(sampleIdentity(), 200);
  ASSERT_TRUE(platform::atomicWriteFile(path, stale));
  {
    GSVulkanBackend backend(1, 1);
    ASSERT_TRUE(backend.isInitialized());
    EXPECT_EQ(backend.impl().pipelines.pipelineCachePath(), path);
    // The foreign header makes the load count as 0 bytes, yet a usable, empty cache object is
    // still created.
    EXPECT_EQ(backend.impl().pipelines.pipelineCacheLoadedBytes(), 0u);
    EXPECT_NE(backend.impl().pipelines.pipelineCache(), VK_NULL_HANDLE);
  }
  // Nothing was compiled, so the driver's blob is at most its own header:
  // either way the stale file is never deleted.
  EXPECT_TRUE(platform::fileExists(path));
}

TEST(PipelineCacheFile, WrittenCacheIsReadBackByTheNextBringUp) {
  pinSoftwareDriver();
  const std::string path = useTemporaryCacheFolder();
  ino_t saved = 0;
  {
    GSVulkanBackend backend(1, 1);
    ASSERT_TRUE(backend.isInitialized());
    // A successful writePipelineCache leaves a nonzero loaded size and a pipeline count of zero,
    // so the call at exit returns early.
    backend.savePipelineCache();
    saved = inodeOf(path);
  }
  EXPECT_EQ(inodeOf(path), saved);  // the exit after a save writes no second time
  const auto file = platform::readFile(path);
  ASSERT_TRUE(file.has_value());
  ASSERT_GT(file->size(), PIPELINE_CACHE_HEADER_BYTES);
  const ino_t written = inodeOf(path);
  {
    GSVulkanBackend again(1, 1);
    EXPECT_EQ(again.impl().pipelines.pipelineCacheLoadedBytes(), file->size() - PIPELINE_CACHE_HEADER_BYTES);
  }
  // Nothing new was compiled: the exit leaves the file alone (a write renames a new one in).
  EXPECT_EQ(inodeOf(path), written);
  EXPECT_EQ(platform::readFile(path), file);

  setenv("VELQUOR_VK_NO_PIPELINE_CACHE", "1", 1);
  EXPECT_EQ(pipelineCacheFilePath(), "");
  // The flag goes by its value, not by its presence: "0" leaves the cache enabled.
  setenv("VELQUOR_VK_NO_PIPELINE_CACHE", "0", 1);
  EXPECT_EQ(pipelineCacheFilePath(), path);
}

}  // namespace
