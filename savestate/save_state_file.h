// The save-state container file: a 192-byte header with its own CRC-32,
// then the payload (optionally one LZ4 block) made of chunk records
// {tag, version, length, data CRC-32, data}. All integers little-endian.
// Failures are a false result plus a fixed English message; nothing throws
// for a bad file, and a failed read leaves the output untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace savestate {

inline constexpr size_t kSaveStateHeaderSize = 192;
inline constexpr size_t kSaveStateHeaderCrcOffset = 188;
inline constexpr uint32_t kSaveStateVersion = 1;
inline constexpr uint64_t kSaveStateMaxPayload = 0x10000000;
inline constexpr uint32_t kSaveStateMaxChunks = 1024;
inline constexpr size_t kSaveStateChunkHeadSize = 16;
inline constexpr uint32_t kSaveStateFlagCompressed = 1u << 0;
inline constexpr uint32_t kSaveStateFlagThumbnail = 1u << 1;
inline constexpr char kSaveStateMagic[8] = {'H', 'L', 'V', 'R', 'S', 'T', 'A', 'T'};

// "GS00" -> bytes G,S,0,0 in the file -> 0x30305347.
constexpr uint32_t chunkTag(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
         uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}
inline constexpr uint32_t kThumbnailTag = chunkTag("THMB");

struct SaveStateHeader {
  char magic[8];
  uint32_t version;
  uint32_t flags;
  char gameId[64];
  uint32_t elfEntry;
  uint32_t reserved;
  char overlayName[64];
  uint64_t captureTime;
  uint64_t payloadSize;
  uint64_t storedSize;
  uint64_t payloadHash;
  uint32_t chunkCount;
  uint32_t headerCrc;
};
static_assert(sizeof(SaveStateHeader) == kSaveStateHeaderSize);

struct SaveStateChunk {
  uint32_t tag = 0;
  uint32_t version = 0;
  std::vector<uint8_t> data;
};

// Game id as text: the bytes up to the first NUL, at most 64.
std::string headerGameId(const SaveStateHeader& header);

// Appends one record: tag, version, length, CRC-32 of the data (0 when
// empty), data.
void appendChunkRecord(std::vector<uint8_t>& out, const SaveStateChunk& chunk);

class SaveStateFile {
 public:
  // Magic "HLVRSTAT", version 1, every other header byte 0, no chunks.
  SaveStateFile();

  SaveStateHeader header;
  std::vector<SaveStateChunk> chunks;  // insertion order, unique tags

  const SaveStateChunk* findChunk(uint32_t tag) const;
  SaveStateChunk* findChunk(uint32_t tag);
  // Replaces version and data of an existing tag in place, else appends.
  void setChunk(uint32_t tag, uint32_t version, std::vector<uint8_t>&& data);
  // Clear the 64 bytes, copy at most 63.
  void setGameId(std::string_view text);
  void setOverlayName(std::string_view text);

  // Checks the first 192 bytes and copies them into `out` (texts forced
  // NUL-terminated). `out` is only written on success.
  static bool parseHeader(const uint8_t* bytes, size_t length, SaveStateHeader& out,
                          std::string* error);
  // Reads, checks and splits a whole file.
  static bool readFile(const std::string& path, SaveStateFile& out, std::string* error);
  // readFile on bytes already in memory (the whole file).
  static bool readBuffer(const uint8_t* bytes, size_t length, SaveStateFile& out,
                         std::string* error);
  // Writes through an exclusive temporary beside `path` that replaces it
  // atomically; an existing file survives every failure.
  static bool writeFile(const std::string& path, const SaveStateFile& file, std::string* error);
  // The bytes writeFile would write (header, then the stored payload):
  // THMB record first, compressed only when that saves a byte.
  static bool serializeFile(const SaveStateFile& file, std::vector<uint8_t>& out,
                            std::string* error);
  // Appends the 192 header bytes; the last field is the CRC-32 of the 188
  // bytes appended before it (the stored headerCrc is ignored).
  static void serializeHeader(const SaveStateHeader& header, std::vector<uint8_t>& out);
};

}  // namespace savestate
