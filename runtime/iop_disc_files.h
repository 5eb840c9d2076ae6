// "cdrom0:" files of the IOP read from the mounted disc image: a guest path
// the image's ISO 9660 index knows becomes a token that stands for the
// file's extent in the image. Without an image, or for a name the image does
// not hold, nothing is resolved and the disc folder serves as before.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "storage/cd/iso_index.h"

struct IopDiscExtent {
  std::filesystem::path image;
  uint64_t offset = 0, size = 0;
};

class IopDiscFiles {
 public:
  // The token for a "cdrom0:" path found in `image`; empty otherwise.
  std::string resolve(std::string_view guestPath, const std::filesystem::path& image);
  // The extent of a token resolve() gave; false for any other text.
  bool extent(std::string_view token, IopDiscExtent& out) const;

 private:
  mutable std::mutex lock_;
  storage::CdIsoIndex index_;
  std::unordered_map<std::string, IopDiscExtent> tokens_;
};
