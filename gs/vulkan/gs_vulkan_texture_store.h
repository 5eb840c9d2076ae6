// The texture part of the backend: a cache of GPU copies of decoded
// textures by content, those still to upload, and the texture dumps and
// replacement packs a new texture goes through. The cache holds at most
// kEntries entries; a new texture takes an empty entry or evicts one. An
// evicted image that a recorded or submitted command buffer may still
// read goes to that frame context and comes back to the pool after its
// fence, so eviction never waits for the device.
#pragma once

#include "gs/vulkan/gs_vulkan_pipeline_set.h"
#include "gs/vulkan/gs_vulkan_frames.h"
#include "gs/vulkan/gs_vulkan_texture_hash.h"
#include "gs/vulkan/gs_vulkan_texture_pack.h"
#include "gs/vulkan/gs_vulkan_texture_pool.h"

#include <memory>
#include <unordered_map>
#include <vector>

// A new texture as it is uploaded: the decoder's texels or a pack image.
struct TextureContent {
  const u32* texels = nullptr;
  u32 width = 0, height = 0, levels = 1;
  bool packImage = false;
};

class TextureStore {
 public:
  static constexpr size_t kEntries = 2048;
  // Entries looked at for a victim while the best one so far is idle.
  static constexpr size_t kVictimSearch = 128;

  TextureStore(VulkanDevice& device, FrameRing& frames, PipelineSet& pipelineSet, TexturePool& pool)
      : gpu_(device), ring_(frames), pipelines_(pipelineSet), pool_(pool) {}

  // The identity of the source's texels under the current pack revision:
  // the memo's hash when the source was hashed at this version, else
  // hashed now.
  TextureIdentity identify(const TextureSource& source, const u32* texels);
  // The valid entry of that identity; null when there is none.
  GpuTexture* find(const TextureIdentity& identity);
  // Stamps the entry as used by the batch of `batchEpoch`.
  GpuTexture& use(GpuTexture& entry, u64 batchEpoch);
  // The entry a new texture goes into (`remembered` when given); false in
  // `idle` when it is used by the batch being built, which must be flushed
  // before the entry is taken.
  u32 chooseEntry(const TextureContent& content, const GpuTexture* remembered, u64 batchEpoch, bool& idle);
  // Clears the chosen entry and fills it with the content, staged for the
  // next upload; null (the entry left empty) when no image can be had.
  GpuTexture* fill(u32 index, const TextureIdentity& identity, const TextureContent& content, u64 batchEpoch);
  // The command buffer being recorded reads the entry's image.
  void noteRecorded(GpuTexture& entry);

  // What a new decoded texture is uploaded as: offered for dumping, and the
  // pack's image instead of the texels when there is one (null: the texels).
  const ReplacementImage* dumpAndReplace(const u32* texels, u32 width, u32 height);
  // Records the staged uploads; on failure the entries not uploaded are
  // emptied. dropPendingUploads empties them without recording.
  bool uploadPendingTextures();
  void dropPendingUploads();
  // Waits for the device and destroys every texture, pooled image and set.
  void dropTextures();

  size_t validEntries() const;
  u64 texelHashes() const { return hashes_; }
  TextureHashMemo& memo() { return memo_; }
  TextureDumps& dumps() { return dumps_; }
  const TextureDumps& dumps() const { return dumps_; }
  TextureReplacements& pack() { return pack_; }
  const TextureReplacements& pack() const { return pack_; }

 private:
  // How busy an entry's image is, as the victim score's top bits.
  enum class Use : u64 { Idle = 0, InFlight = 2, Recording = 3, Batch = 4 };
  Use useOf(const GpuTexture& entry, u64 batchEpoch) const;
  u64 victimScore(const GpuTexture& entry, const TextureContent& content, u64 batchEpoch) const;
  // Takes the entry out of the map; hands a busy image to the frame
  // context that reads it, keeps an idle one of the wanted size and pools
  // any other.
  void clearEntry(u32 index, const TextureContent& content, u64 batchEpoch);
  // An image of the content's size and levels with its set, from the pool or made.
  bool provideImage(GpuTexture& entry, const TextureContent& content);
  void forget(GpuTexture& entry);

  VulkanDevice& gpu_;
  FrameRing& ring_;
  PipelineSet& pipelines_;
  TexturePool& pool_;
  std::vector<std::unique_ptr<GpuTexture>> entries_;  // stable: batches point at entries
  std::unordered_map<u64, u32> map_;
  std::vector<GpuTexture*> pendingUploads_;
  u64 cursor_ = 0, useCounter_ = 0, hashes_ = 0;
  TextureHashMemo memo_;
  // Set up at construction from VELQUOR_DUMP_TEXTURES and VELQUOR_TEXTURE_PACK.
  TextureDumps dumps_;
  TextureReplacements pack_;
};
