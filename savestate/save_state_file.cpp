/*
 * Turns a header and a list of tagged chunks into the bytes of one file and back, refusing input
 * that fails a check. Reading runs from readFile through readBuffer to parseHeader, then works
 * inwards: header CRC, size limits, decompression, payload hash, chunk CRCs, so later steps rely
 * on lengths bounded by earlier ones. Writing runs from writeFile through serializeFile to
 * serializeHeader, with the header built last because its sizes, flags and hash depend on the
 * finished payload. Both directions build their result in locals and hand it over at the end,
 * which leaves the caller's object unchanged on failure.
 */
#include "savestate/save_state_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>

#include "platform/files.h"
#include "savestate/checksums.h"
#include "savestate/lz4_block.h"

namespace savestate {
namespace {

// Highest ratio an LZ4 block can reach: every input byte yields fewer
// than 255 output bytes. A header claiming more is refused before the
// payload buffer is allocated.
constexpr uint64_t kLz4MaxExpansion = 255;

// Lets a check set its message and return in one statement. With a null `error` the text is
// dropped and the result is still false.
bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Assembles the value byte by byte, so neither host byte order nor alignment matters: 01 02 00 00
// gives 0x201. The casts come before the shifts because a byte of 0x80 or more promoted to int
// would not fit when shifted by 24.
uint32_t readU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t readU64(const uint8_t* p) { return uint64_t(readU32(p)) | uint64_t(readU32(p + 4)) << 32; }

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Low word first, the order readU64 expects.
void putU64(std::vector<uint8_t>& out, uint64_t v) {
  putU32(out, uint32_t(v));
  putU32(out, uint32_t(v >> 32));
}

void putBytes(std::vector<uint8_t>& out, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

// Zeroing first removes the tail of a longer earlier text, and copying at most 63 bytes keeps the
// last one NUL.
void setText(char (&field)[64], std::string_view text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min<size_t>(text.size(), sizeof field - 1));
}

// Step names of platform::atomicWriteFile's error text -> our messages.
std::string writeFailureMessage(const std::string& platformError) {
  // rfind with position 0 can match at the start alone, so this is a prefix test. A step with
  // another name gets the general message below.
  if (platformError.rfind("create ", 0) == 0) return "failed to open temporary save state file for writing";
  if (platformError.rfind("rename ", 0) == 0) return "failed to atomically rename temporary save state file";
  return "failed while writing save state file";
}

}  // namespace

// The bounded scan matters because `header` is public: a caller can fill the 64 bytes without
// leaving a NUL.
std::string headerGameId(const SaveStateHeader& header) {
  const char* id = header.gameId;
  return std::string(id, strnlen(id, sizeof header.gameId));
}

// readBuffer reads this head back at offsets 0, 4, 8 and 12, so the two must change together. The
// length fits 32 bits because serializeFile limits the data size before it calls this.
void appendChunkRecord(std::vector<uint8_t>& out, const SaveStateChunk& chunk) {
  putU32(out, chunk.tag);
  putU32(out, chunk.version);
  putU32(out, static_cast<uint32_t>(chunk.data.size()));
  putU32(out, crc32(chunk.data.data(), chunk.data.size()));
  putBytes(out, chunk.data.data(), chunk.data.size());
}

SaveStateFile::SaveStateFile() : header{} {
  std::memcpy(header.magic, kSaveStateMagic, sizeof header.magic);
  header.version = kSaveStateVersion;
}

// Linear search that returns the first match, or null. The pointer refers into `chunks`, so
// appending a new tag with setChunk can invalidate it.
const SaveStateChunk* SaveStateFile::findChunk(uint32_t tag) const {
  for (const auto& c : chunks)
    if (c.tag == tag) return &c;
  return nullptr;
}

SaveStateChunk* SaveStateFile::findChunk(uint32_t tag) {
  // as_const selects the const overload; without it this function would call itself without end.
  // Casting const away is valid because this object is not const here.
  return const_cast<SaveStateChunk*>(std::as_const(*this).findChunk(tag));
}

void SaveStateFile::setChunk(uint32_t tag, uint32_t version, std::vector<uint8_t>&& data) {
  if (SaveStateChunk* c = findChunk(tag)) {
    c->version = version;
    c->data = std::move(data);
    return;
  }
  chunks.push_back(SaveStateChunk{tag, version, std::move(data)});
}

void SaveStateFile::setGameId(std::string_view text) { setText(header.gameId, text); }
void SaveStateFile::setOverlayName(std::string_view text) { setText(header.overlayName, text); }

void SaveStateFile::serializeHeader(const SaveStateHeader& h, std::vector<uint8_t>& out) {
  // `out` may already hold bytes, so the CRC has to start at this header's first byte and not at
  // the vector's.
  const size_t start = out.size();
  out.reserve(start + kSaveStateHeaderSize);
  putBytes(out, h.magic, sizeof h.magic);
  putU32(out, h.version);
  putU32(out, h.flags);
  putBytes(out, h.gameId, sizeof h.gameId);
  putU32(out, h.elfEntry);
  putU32(out, h.reserved);
  putBytes(out, h.overlayName, sizeof h.overlayName);
  putU64(out, h.captureTime);
  putU64(out, h.payloadSize);
  putU64(out, h.storedSize);
  putU64(out, h.payloadHash);
  putU32(out, h.chunkCount);
  // The fields appended so far add up to 188 bytes. The CRC argument is computed before putU32
  // grows the vector, so the data pointer is still valid.
  putU32(out, crc32(out.data() + start, kSaveStateHeaderCrcOffset));
}

bool SaveStateFile::parseHeader(const uint8_t* b, size_t length, SaveStateHeader& out,
                                std::string* error) {
  if (!b || length < kSaveStateHeaderSize)
    return fail(error, "save state file is smaller than header size");
  // Magic and version are tested before the CRC, so a foreign file or another format version gets
  // its own message instead of a checksum error.
  if (std::memcmp(b, kSaveStateMagic, sizeof kSaveStateMagic) != 0)
    return fail(error, "invalid save state magic (expected HLVRSTAT)");
  if (readU32(b + 8) != kSaveStateVersion) return fail(error, "unsupported save state format version");
  if (crc32(b, kSaveStateHeaderCrcOffset) != readU32(b + kSaveStateHeaderCrcOffset))
    return fail(error, "save state header CRC32 mismatch");
  // These limits bound what readBuffer allocates later: the decode buffer from the payload size
  // and the chunk list from the count.
  if (readU64(b + 160) > kSaveStateMaxPayload || readU64(b + 168) > kSaveStateMaxPayload)
    return fail(error, "save state payload exceeds size limit");
  if (readU32(b + 184) > kSaveStateMaxChunks) return fail(error, "save state chunk count exceeds limit");

  SaveStateHeader h;
  std::memcpy(h.magic, b, 8);
  h.version = readU32(b + 8);
  h.flags = readU32(b + 12);
  std::memcpy(h.gameId, b + 16, 64);
  h.elfEntry = readU32(b + 80);
  h.reserved = readU32(b + 84);
  std::memcpy(h.overlayName, b + 88, 64);
  h.captureTime = readU64(b + 152);
  h.payloadSize = readU64(b + 160);
  h.storedSize = readU64(b + 168);
  h.payloadHash = readU64(b + 176);
  h.chunkCount = readU32(b + 184);
  h.headerCrc = readU32(b + 188);
  // Done after the CRC check, which needs the bytes as stored. Code that reads overlayName as a C
  // string depends on this terminator.
  h.gameId[63] = 0;
  h.overlayName[63] = 0;
  out = h;
  return true;
}

bool SaveStateFile::readBuffer(const uint8_t* bytes, size_t length, SaveStateFile& out,
                               std::string* error) {
  if (length < kSaveStateHeaderSize || length > kSaveStateHeaderSize + kSaveStateMaxPayload)
    return fail(error, "save state file size is out of valid range");
  SaveStateHeader h;
  if (!parseHeader(bytes, length, h, error)) return false;
  // `length` is at least 192 here, so the subtraction cannot wrap. Equality also rules out extra
  // bytes after the payload.
  if (length - kSaveStateHeaderSize != h.storedSize)
    return fail(error, "save state compressed payload size mismatch");

  const uint8_t* stored = bytes + kSaveStateHeaderSize;
  const size_t payloadSize = static_cast<size_t>(h.payloadSize);
  std::vector<uint8_t> decoded;
  const uint8_t* payload = stored;
  if (h.flags & kSaveStateFlagCompressed) {
    // storedSize is at most 2^28, so the product fits easily in 64 bits. A 10-byte block may claim
    // up to 2550 bytes; a claim of 2551 is refused.
    if (h.payloadSize > h.storedSize * kLz4MaxExpansion)
      return fail(error, "save state decompression failed (corrupt block)");
    decoded.resize(payloadSize);
    if (!lz4DecompressBlock(stored, static_cast<size_t>(h.storedSize), decoded.data(), payloadSize))
      return fail(error, "save state decompression failed (corrupt block)");
    payload = decoded.data();
  } else if (h.storedSize != h.payloadSize) {
    return fail(error, "uncompressed save state size mismatch");
  }

  // The hash covers the payload after decompression, so one check serves both storage kinds.
  if (fnv1a64(payload, payloadSize) != h.payloadHash)
    return fail(error, "save state payload integrity hash mismatch");

  std::vector<SaveStateChunk> parsed;
  parsed.reserve(h.chunkCount);
  size_t at = 0;
  for (uint32_t i = 0; i < h.chunkCount; ++i) {
    // `at` stays at or below payloadSize, so the remaining room cannot wrap below zero. Comparing
    // lengths with that room also avoids an overflowing `at + dataLength`.
    if (payloadSize - at < kSaveStateChunkHeadSize) return fail(error, "corrupt chunk header in save state");
    const uint8_t* head = payload + at;
    const uint32_t dataLength = readU32(head + 8);
    at += kSaveStateChunkHeadSize;
    if (dataLength > payloadSize - at) return fail(error, "failed to read chunk bytes in save state");
    SaveStateChunk chunk{readU32(head), readU32(head + 4),
                         std::vector<uint8_t>(payload + at, payload + at + dataLength)};
    at += dataLength;
    if (crc32(chunk.data.data(), chunk.data.size()) != readU32(head + 12))
      return fail(error, "chunk CRC32 mismatch in save state");
    parsed.push_back(std::move(chunk));
  }
  // The chunk count and the payload size must agree: records that end early leave bytes no chunk
  // accounts for.
  if (at != payloadSize) return fail(error, "trailing unread bytes in save state payload");

  out.header = h;
  out.chunks = std::move(parsed);
  return true;
}

bool SaveStateFile::readFile(const std::string& path, SaveStateFile& out, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return fail(error, std::string("failed to stat save state file: ") + std::strerror(errno));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // Checked before opening, since opening a FIFO for reading could block until a writer appears.
  if (!S_ISREG(st.st_mode) || size < kSaveStateHeaderSize || size > kSaveStateHeaderSize + kSaveStateMaxPayload)
    return fail(error, "save state file size is out of valid range");

  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(error, "failed to open save state file");
  // The slot may have been replaced since the stat: size what was opened.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || static_cast<uint64_t>(opened.st_size) != size) {
    ::close(fd);
    return fail(error, "failed to read complete save state file");
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  size_t got = 0;
  // read may deliver less than asked, so the loop continues from `got`. A signal interruption is
  // retried; end of file or another error leaves the loop, and the count check below reports it.
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != bytes.size()) return fail(error, "failed to read complete save state file");
  return readBuffer(bytes.data(), bytes.size(), out, error);
}

bool SaveStateFile::serializeFile(const SaveStateFile& file, std::vector<uint8_t>& out,
                                  std::string* error) {
  if (file.chunks.size() > kSaveStateMaxChunks) return fail(error, "save state chunk count exceeds limit");
  uint64_t payloadSize = 0;
  const SaveStateChunk* thumbnail = nullptr;
  for (const auto& c : file.chunks) {
    // The first test keeps the sum in the second from overflowing. The head size is taken off the
    // limit, so a lone chunk can hold at most 0x10000000 - 16 bytes.
    if (c.data.size() > kSaveStateMaxPayload ||
        payloadSize + c.data.size() > kSaveStateMaxPayload - kSaveStateChunkHeadSize)
      return fail(error, "save state payload exceeds maximum allowed size");
    payloadSize += kSaveStateChunkHeadSize + c.data.size();
    if (!thumbnail && c.tag == kThumbnailTag) thumbnail = &c;
  }

  // The header's room is kept in front of the payload so the uncompressed
  // case needs no further copy.
  std::vector<uint8_t> image(kSaveStateHeaderSize);
  image.reserve(kSaveStateHeaderSize + static_cast<size_t>(payloadSize));
  if (thumbnail) appendChunkRecord(image, *thumbnail);
  // Skips by address, not by tag: a second chunk with the thumbnail tag is still written, which
  // keeps payloadSize and chunkCount true.
  for (const auto& c : file.chunks)
    if (&c != thumbnail) appendChunkRecord(image, c);
  const uint8_t* payload = image.data() + kSaveStateHeaderSize;

  // Starts from the caller's header so that texts, entry, time and unrelated flag bits carry over;
  // the fields that describe the payload are replaced below.
  SaveStateHeader h = file.header;
  std::memcpy(h.magic, kSaveStateMagic, sizeof h.magic);
  h.version = kSaveStateVersion;
  h.flags = thumbnail ? (h.flags | kSaveStateFlagThumbnail) : (h.flags & ~kSaveStateFlagThumbnail);
  h.gameId[63] = 0;
  h.overlayName[63] = 0;
  h.payloadSize = payloadSize;
  h.payloadHash = fnv1a64(payload, static_cast<size_t>(payloadSize));
  h.chunkCount = static_cast<uint32_t>(file.chunks.size());
  // Uncompressed is the starting state. A flag left over from a loaded file would otherwise make
  // the reader decompress raw bytes.
  h.flags &= ~kSaveStateFlagCompressed;
  h.storedSize = payloadSize;

  if (payloadSize > 0) {
    std::vector<uint8_t> packed(kSaveStateHeaderSize);
    // A block as large as the payload is discarded, so compression has to save at least one byte.
    if (lz4CompressBlockAppend(payload, static_cast<size_t>(payloadSize), packed) &&
        packed.size() - kSaveStateHeaderSize < payloadSize) {
      h.flags |= kSaveStateFlagCompressed;
      h.storedSize = packed.size() - kSaveStateHeaderSize;
      // `payload` now points into the buffer that `packed` frees at the end of this block; the
      // hash was taken earlier for that reason.
      image.swap(packed);
    }
  }

  std::vector<uint8_t> headerBytes;
  serializeHeader(h, headerBytes);
  std::memcpy(image.data(), headerBytes.data(), kSaveStateHeaderSize);
  out.swap(image);
  return true;
}

bool SaveStateFile::writeFile(const std::string& path, const SaveStateFile& file, std::string* error) {
  if (path.empty()) return fail(error, "save state path is empty");
  std::vector<uint8_t> image;
  // Serializing comes first, so a refused state creates no folder and no file.
  if (!serializeFile(file, image, error)) return false;

  const std::string folder = platform::parentPath(path);
  if (path.find('/') != std::string::npos && !platform::isDirectory(folder)) {
    // Cleared so that an old error code is not reported. If the call fails without setting errno,
    // ENOTDIR stands in.
    errno = 0;
    if (!platform::createDirectories(folder)) {
      int code = errno ? errno : ENOTDIR;
      return fail(error, std::string("failed to create save state directory: ") + std::strerror(code));
    }
  }
  std::string platformError;
  if (!platform::atomicWriteFile(path, image, &platformError))
    return fail(error, writeFailureMessage(platformError));
  return true;
}

}  // namespace savestate
