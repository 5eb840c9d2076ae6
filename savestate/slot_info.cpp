/*
 * Fills a SaveSlotInfo from a state file's header and, on request, from the record holding its
 * thumbnail. readSaveSlotInfo checks the path and opens the file; readSaveSlotInfoFrom parses the
 * header and picks a thumbnail reader by the compressed flag. A compressed payload is decoded from
 * its start in two requests that share one input buffer, while a stored one is walked record by
 * record. Bad data ends the work early, with `valid` still false and the fields filled so far
 * kept.
 */
#include "savestate/slot_info.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "savestate/checksums.h"
#include "savestate/lz4_block.h"
#include "savestate/save_state_file.h"

namespace savestate {
namespace {

// Built byte by byte as little-endian, so neither alignment nor host byte order matters: 01 02 00
// 00 gives 0x201.
uint32_t readU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool readExactly(std::istream& in, uint8_t* dst, size_t n) {
  if (n == 0) return true;
  in.read(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(n));
  return static_cast<size_t>(in.gcount()) == n;
}

struct RecordHead {
  uint32_t tag, version, length, crc;
  explicit RecordHead(const uint8_t* p)
      : tag(readU32(p)), version(readU32(p + 4)), length(readU32(p + 8)), crc(readU32(p + 12)) {}
};

// `info` changes only after the CRC and the decode both pass, so a damaged record leaves no
// partial picture. `data` must hold head.length bytes.
bool takeThumbnail(const RecordHead& head, const uint8_t* data, SaveSlotInfo& info) {
  if (crc32(data, head.length) != head.crc) return false;
  ThumbnailImage image;
  if (!decodeThumbnail(data, head.length, image)) return false;
  info.thumbnailWidth = image.width;
  info.thumbnailHeight = image.height;
  info.thumbnailPixels = std::move(image.rgba);
  return true;
}

// Looks at the first record only, as reaching a later one would mean decoding everything before
// it.
void readCompressedThumbnail(std::istream& file, const SaveStateHeader& h, SaveSlotInfo& info) {
  std::vector<uint8_t> compressed, prefix;
  if (!decodePayloadPrefix(file, h.storedSize, h.payloadSize, compressed, prefix, kSaveStateChunkHeadSize))
    return;
  RecordHead head(prefix.data());
  if (head.tag != kThumbnailTag) {
    info.valid = (h.flags & kSaveStateFlagThumbnail) == 0;
    return;
  }
  // The length comes from the file, so it is bounded before it sizes a buffer. The subtraction
  // can't wrap because the caller has checked that the payload holds at least one record head.
  if (head.length > kThumbnailMaxData || head.length > h.payloadSize - kSaveStateChunkHeadSize) return;
  if (!decodePayloadPrefix(file, h.storedSize, h.payloadSize, compressed, prefix,
                           kSaveStateChunkHeadSize + head.length))
    return;
  info.valid = takeThumbnail(head, prefix.data() + kSaveStateChunkHeadSize, info);
}

void readStoredThumbnail(std::istream& file, const SaveStateHeader& h, SaveSlotInfo& info) {
  uint64_t left = h.payloadSize;
  for (uint32_t i = 0; i < h.chunkCount; ++i) {
    uint8_t raw[kSaveStateChunkHeadSize];
    if (left < sizeof raw || !readExactly(file, raw, sizeof raw)) return;
    left -= sizeof raw;
    RecordHead head(raw);
    // Seeking past the end of a file need not fail, so this check is what stops a false length.
    // With 100 payload bytes, 84 remain after the 16-byte head, and a length of 90 is refused.
    if (head.length > left) return;
    if (head.tag != kThumbnailTag) {
      if (!file.seekg(static_cast<std::streamoff>(head.length), std::ios::cur)) return;
      left -= head.length;
      continue;
    }
    if (head.length > kThumbnailMaxData) return;
    std::vector<uint8_t> data(head.length);
    if (!readExactly(file, data.data(), data.size())) return;
    info.valid = takeThumbnail(head, data.data(), info);
    return;
  }
  info.valid = true;
}

}  // namespace

bool decodeThumbnail(const uint8_t* data, size_t length, ThumbnailImage& out) {
  if (!data || length < 8 || length > kThumbnailMaxData) return false;
  const uint32_t width = readU32(data);
  const uint32_t height = readU32(data + 4);
  if (width < 1 || width > kThumbnailMaxSide || height < 1 || height > kThumbnailMaxSide) return false;
  // The side limits above keep the product at 1 MiB or less, so it can't overflow. A 1x1 image
  // needs exactly 12 bytes.
  if (length != 8 + size_t(width) * height * 4) return false;
  out.width = width;
  out.height = height;
  out.rgba.assign(data + 8, data + length);
  return true;
}

bool decodePayloadPrefix(std::istream& file, uint64_t storedSize, uint64_t payloadSize,
                         std::vector<uint8_t>& compressed, std::vector<uint8_t>& output,
                         size_t wanted) {
  output.assign(wanted, 0);
  uint64_t target = std::max<uint64_t>(compressed.size(), wanted + wanted / 32 + 4096);
  for (;;) {
    const uint64_t need = std::min(storedSize, target);
    if (compressed.size() < need) {
      const size_t have = compressed.size();
      compressed.resize(static_cast<size_t>(need));
      if (!readExactly(file, compressed.data() + have, compressed.size() - have)) {
        // Drops the unfilled tail, so the size again tells how much has been buffered.
        compressed.resize(have);
        return false;
      }
    }
    // Tells the decoder that no more input will follow; wanting more at that point is a failure.
    const bool all = compressed.size() >= storedSize;
    const Lz4PrefixResult r = lz4DecompressPrefix(compressed.data(), compressed.size(), all,
                                                  output.data(), wanted, static_cast<size_t>(payloadSize));
    if (r == Lz4PrefixResult::Done) return true;
    if (r == Lz4PrefixResult::Failed || all) return false;

    // Grow by 64 KiB or by doubling, whichever reads more.
    const uint64_t buffered = compressed.size();
    // Compares by subtraction so that the sum can't wrap. In a large file, 4112 buffered bytes
    // give t = 69648 and h = 8224, so the next target is 69648.
    uint64_t t = (storedSize <= 0x10000 || target > storedSize - 0x10000) ? storedSize : target + 0x10000;
    uint64_t h = buffered > storedSize / 2 ? storedSize : buffered * 2;
    target = std::min(std::max(t, h), storedSize);
  }
}

void readSaveSlotInfoFrom(std::istream& file, uint64_t fileSize, const std::string& folderName,
                          bool wantThumbnail, SaveSlotInfo& info) {
  info.fileSize = fileSize;
  if (fileSize < kSaveStateHeaderSize || fileSize > kSaveStateHeaderSize + kSaveStateMaxPayload) return;
  uint8_t raw[kSaveStateHeaderSize];
  SaveStateHeader h;
  if (!readExactly(file, raw, sizeof raw) || !SaveStateFile::parseHeader(raw, sizeof raw, h, nullptr)) return;
  const bool compressed = (h.flags & kSaveStateFlagCompressed) != 0;
  // Exact equality turns away both cut and extended files, before any header field is copied out.
  if (fileSize != kSaveStateHeaderSize + h.storedSize) return;
  if (!compressed && h.storedSize != h.payloadSize) return;

  info.version = h.version;
  info.captureTime = h.captureTime;
  info.gameId = headerGameId(h);
  // strnlen stops at the field's end when the name fills it without a terminator.
  info.overlayName = std::string(h.overlayName, strnlen(h.overlayName, sizeof h.overlayName));
  info.label = info.gameId.empty() ? folderName : info.gameId;

  if (!wantThumbnail || h.chunkCount == 0 || h.payloadSize < kSaveStateChunkHeadSize) {
    info.valid = true;
    return;
  }
  if (compressed)
    readCompressedThumbnail(file, h, info);
  else
    readStoredThumbnail(file, h, info);
}

SaveSlotInfo readSaveSlotInfo(const std::string& path, bool wantThumbnail) {
  SaveSlotInfo info;
  if (path.empty()) return info;
  std::error_code ec;
  const std::filesystem::path p(path);
  if (!std::filesystem::is_regular_file(p, ec) || ec) return info;
  info.exists = true;
  const uintmax_t size = std::filesystem::file_size(p, ec);
  if (ec) return info;
  std::ifstream file(p, std::ios::binary);
  if (!file) {
    info.fileSize = size;
    return info;
  }
  // Made absolute so that a bare file name still yields a folder, that of the working directory.
  const std::filesystem::path absolute = std::filesystem::absolute(p, ec);
  const std::string folder = ec ? std::string() : absolute.parent_path().filename().string();
  readSaveSlotInfoFrom(file, size, folder, wantThumbnail, info);
  return info;
}

}  // namespace savestate
