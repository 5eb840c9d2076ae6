/*
 * Turns a decoded texture into an identity, offers it for dumping and looks for a pack image to
 * draw in its place. dumpAndReplace drives both: the dump side copies the texels into a job for
 * the queue, which writeJob turns into a PNG, and the pack side decodes an indexed file the first
 * time it is asked for. Decoded images sit in a list ordered by use, with a map of iterators into
 * it, and the two must change together. The backend's queries read this state under the backend
 * mutex.
 */
#include "gs/vulkan/gs_vulkan_texture_pack.h"

#include "gs/vulkan/gs_vulkan_impl.h"
#include "gs/vulkan/gs_vulkan_texture_files.h"
#include "platform/files.h"
#include "platform/image_file.h"

#include <cstdio>
#include <cstring>

void TextureReplacements::load(const std::string& folder) {
  if (!folder.empty() && !platform::isDirectory(folder))
    std::fprintf(stderr, "[gs] texture pack: no folder %s; no texture is replaced\n", folder.c_str());
  folder_ = folder;
  index_ = indexTexturePack(folder);
  replaced_.clear();
  refused_.clear();
  recent_.clear();
  cached_.clear();
  bytes_ = 0;
  oversized_ = ReplacementImage{};
  // TextureHashMemo compares the revision, so hashes remembered under the previous pack stop
  // matching.
  ++revision_;
}

// The pointer leads into the cache or to oversized_, so a later find may evict or overwrite the
// image, and load drops it.
const ReplacementImage* TextureReplacements::find(u64 identity, u32 maxDimension) {
  const auto file = index_.find(identity);
  if (file == index_.end() || refused_.count(identity)) return nullptr;
  if (const auto hit = cached_.find(identity); hit != cached_.end()) {
    // Splicing moves the node without copying its texels and keeps the iterator in cached_ valid.
    recent_.splice(recent_.begin(), recent_, hit->second);
    replaced_.insert(identity);
    return &*hit->second;
  }
  ReplacementImage image;
  std::vector<u8> rgba;
  platform::ImageLimits limits;
  limits.maxSide = maxDimension;
  std::string why;
  if (!platform::loadImageRgba8(file->second, image.width, image.height, rgba, limits, &why)) {
    std::fprintf(stderr, "[gs] texture pack: %s refused, %s; the texture is drawn as the title made it\n",
                 file->second.c_str(), why.c_str());
    refused_.insert(identity);
    return nullptr;
  }
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = packAlpha(rgba[i]);
  image.identity = identity;
  image.texels.resize(size_t(image.width) * image.height);
  std::memcpy(image.texels.data(), rgba.data(), rgba.size());
  replaced_.insert(identity);
  const u64 size = rgba.size();
  // The budget is 134217728 bytes. An 8192 x 4096 image is exactly that and is cached alone; a
  // larger one bypasses the cache and stays only until the next oversized image.
  if (size > kBudgetBytes) {
    oversized_ = std::move(image);
    return &oversized_;
  }
  while (!recent_.empty() && bytes_ + size > kBudgetBytes) {
    bytes_ -= recent_.back().texels.size() * 4;
    // The map entry goes first: its key is read from the node that pop_back destroys.
    cached_.erase(recent_.back().identity);
    recent_.pop_back();
  }
  recent_.push_front(std::move(image));
  cached_[identity] = recent_.begin();
  bytes_ += size;
  return &recent_.front();
}

namespace {

// A file left from an earlier run is kept as it is.
bool writeJob(const TextureDumpJob& job) {
  return !platform::fileExists(job.path) && writeTexturePng(job.path, job.width, job.height, job.rgba);
}

}  // namespace

TextureDumps::TextureDumps() : queue_(writeJob) {}

bool TextureDumps::setFolder(const std::string& folder) {
  // Jobs queued for the previous folder finish before the state changes. Forgetting the dumped
  // identities then lets the same textures be written to the new folder.
  queue_.waitIdle();
  folder_ = folder;
  dumped_.clear();
  enabled_ = !folder.empty() && platform::createDirectories(folder) && platform::isDirectory(folder);
  if (!folder.empty() && !enabled_)
    std::fprintf(stderr, "[gs] texture dumps: %s cannot be a folder; no texture is dumped\n", folder.c_str());
  return enabled_;
}

void TextureDumps::offer(u64 identity, u32 width, u32 height, const u32* texels) {
  // The insert comes last, so an offer turned down for being disabled or empty does not mark the
  // identity as dumped.
  if (!enabled_ || width == 0 || height == 0 || !dumped_.insert(identity).second) return;
  TextureDumpJob job;
  job.path = folder_ + "/" + dumpFileName(identity, width, height);
  job.width = width;
  job.height = height;
  job.rgba.resize(size_t(width) * height * 4);
  std::memcpy(job.rgba.data(), texels, job.rgba.size());
  for (size_t i = 3; i < job.rgba.size(); i += 4) job.rgba[i] = dumpAlpha(job.rgba[i]);
  if (queue_.enqueue(std::move(job))) return;
  dumped_.erase(identity);
  if (queue_.failed()) enabled_ = false;  // no writer: nothing would ever be written
}

const ReplacementImage* TextureStore::dumpAndReplace(const u32* texels, u32 width, u32 height) {
  // Without dumps or a pack the identity is not computed at all. Null tells the caller there is no
  // replacement.
  if (!dumps_.enabled() && !pack_.enabled()) return nullptr;
  const u64 identity = textureIdentity(width, height, texels);
  dumps_.offer(identity, width, height, texels);
  const u32 limit = gpu_.deviceProperties().limits.maxImageDimension2D;
  return pack_.enabled() ? pack_.find(identity, limit ? limit : 8192) : nullptr;
}

std::string GSVulkanBackend::textureDumpDirectory() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->textures.dumps().enabled() ? impl_->textures.dumps().folder() : std::string();
}

std::string GSVulkanBackend::texturePackDirectory() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // folder() gives a reference; the returned string is copied from it while the lock is still
  // held.
  return impl_->textures.pack().folder();
}

u64 GSVulkanBackend::texturePackImageCount() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->textures.pack().images();
}

u64 GSVulkanBackend::texturePackHitCount() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->textures.pack().hits();
}
