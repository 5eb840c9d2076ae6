// Cheap reader for the save-slot panel: header fields and the thumbnail of
// a slot file, without decoding more of the payload than the THMB record.
// Runs on the main thread; it shares nothing with the game thread and sees
// either the old or the new file because writes replace files atomically.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace savestate {

inline constexpr uint32_t kThumbnailMaxSide = 512;
inline constexpr size_t kThumbnailMaxData = 8 + size_t(kThumbnailMaxSide) * kThumbnailMaxSide * 4;

struct ThumbnailImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

struct SaveSlotInfo {
  bool exists = false;  // the path names a regular file
  bool valid = false;   // sound header; thumbnail decoded, absent, or not asked for
  uint32_t version = 0;
  uint64_t captureTime = 0;
  uint64_t fileSize = 0;
  std::string gameId;
  std::string label;  // game id, or the name of the folder holding the file
  uint32_t thumbnailWidth = 0;
  uint32_t thumbnailHeight = 0;
  std::vector<uint8_t> thumbnailPixels;  // width * height * 4 RGBA
  std::string overlayName;
};

// Never fails: problems show as exists or valid being false.
SaveSlotInfo readSaveSlotInfo(const std::string& path, bool wantThumbnail);

// The rest of readSaveSlotInfo once the file was found: `file` is at
// offset 0 and holds `fileSize` bytes; `folderName` is the fallback label.
void readSaveSlotInfoFrom(std::istream& file, uint64_t fileSize, const std::string& folderName,
                          bool wantThumbnail, SaveSlotInfo& info);

// THMB data: u32 width, u32 height (each 1..512), then width*height*4 bytes.
bool decodeThumbnail(const uint8_t* data, size_t length, ThumbnailImage& out);

// Makes the first `wanted` bytes of a compressed payload available in
// `output`, reading `file` (positioned just past what `compressed` already
// buffers) in growing pieces. `compressed` is kept between calls so a
// second, longer request only reads what the first did not.
bool decodePayloadPrefix(std::istream& file, uint64_t storedSize, uint64_t payloadSize,
                         std::vector<uint8_t>& compressed, std::vector<uint8_t>& output,
                         size_t wanted);

}  // namespace savestate
