// Texture dumps and replacement packs on the texture upload path: a new
// decoded texture is offered to the dump writer once per dump folder, and
// replaced by the pack's image of the same identity when there is one.
#pragma once

#include "gs/vulkan/gs_vulkan_dump_queue.h"

#include <list>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

struct ReplacementImage {
  u64 identity = 0;
  u32 width = 0, height = 0;
  std::vector<u32> texels;  // alpha on the GS scale
};

class TextureReplacements {
 public:
  static constexpr u64 kBudgetBytes = 128ull << 20;
  // Indexes the folder (empty: no pack); every earlier replacement is dropped.
  void load(const std::string& folder);
  // The pack's image for `identity`, of any size: it covers the texture's
  // coordinates whatever its size. Null when the pack has none, or when its
  // file is refused (unreadable, damaged, or wider or taller than
  // `maxDimension`): that is said once in a line naming the file, and the
  // file is not read again. Decoded images stay cached, least recently used
  // first out, within the budget.
  const ReplacementImage* find(u64 identity, u32 maxDimension);

  bool enabled() const { return !index_.empty(); }
  const std::string& folder() const { return folder_; }
  u64 images() const { return index_.size(); }
  u64 hits() const { return replaced_.size(); }  // distinct identities replaced
  u64 revision() const { return revision_; }

 private:
  std::string folder_;
  std::map<u64, std::string> index_;
  std::set<u64> replaced_;
  std::set<u64> refused_;  // files said to be refused: not read again
  std::list<ReplacementImage> recent_;  // most recent first
  std::unordered_map<u64, std::list<ReplacementImage>::iterator> cached_;
  u64 bytes_ = 0, revision_ = 0;
  ReplacementImage oversized_;  // one image above the whole budget
};

class TextureDumps {
 public:
  TextureDumps();
  // Waits for the writer, then dumps into `folder` (created when missing);
  // off for an empty folder or one that cannot be made.
  bool setFolder(const std::string& folder);
  // Queues a new texture unless its identity was dumped before; a refused
  // job leaves the identity free for a later upload of the texture.
  void offer(u64 identity, u32 width, u32 height, const u32* texels);

  bool enabled() const { return enabled_; }
  const std::string& folder() const { return folder_; }
  TextureDumpQueue& queue() { return queue_; }

 private:
  std::string folder_;
  bool enabled_ = false;
  std::set<u64> dumped_;
  TextureDumpQueue queue_;
};
