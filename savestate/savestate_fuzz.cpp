// Fuzz target for the untrusted-input paths: the file reader, the slot
// reader and both LZ4 decoders. The first byte picks how the rest is
// framed, so the structured modes get past the header CRC and payload hash
// and reach the chunk walk. Decoders get outputs of exactly the allowed
// size so any stray write is caught by the sanitizer; disagreements
// between the two decoders trap.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "savestate/checksums.h"
#include "savestate/lz4_block.h"
#include "savestate/save_state_file.h"
#include "savestate/slot_info.h"

using namespace savestate;

namespace {

uint32_t take32(const uint8_t*& p, size_t& n) {
  uint32_t v = 0;
  for (int i = 0; i < 4 && n > 0; ++i, ++p, --n) v |= uint32_t(*p) << (8 * i);
  return v;
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void readAll(const std::vector<uint8_t>& file) {
  SaveStateFile out;
  std::string error;
  if (SaveStateFile::readBuffer(file.data(), file.size(), out, &error)) {
    // Whatever reads back must write the same chunks again.
    std::vector<uint8_t> again;
    check(SaveStateFile::serializeFile(out, again, &error));
    SaveStateFile twice;
    check(SaveStateFile::readBuffer(again.data(), again.size(), twice, &error));
    check(twice.chunks.size() == out.chunks.size());
  } else {
    check(!error.empty());
  }
  std::istringstream stream(std::string(file.begin(), file.end()));
  SaveSlotInfo info;
  readSaveSlotInfoFrom(stream, file.size(), "folder", true, info);
  if (!info.thumbnailPixels.empty())
    check(info.thumbnailPixels.size() == size_t(info.thumbnailWidth) * info.thumbnailHeight * 4);
}

std::vector<uint8_t> wrap(const uint8_t* stored, size_t storedSize, uint64_t payloadSize, uint64_t hash,
                          uint32_t chunkCount, uint32_t flags) {
  SaveStateHeader h = SaveStateFile().header;
  h.flags = flags;
  h.payloadSize = payloadSize;
  h.storedSize = storedSize;
  h.payloadHash = hash;
  h.chunkCount = chunkCount;
  std::vector<uint8_t> file;
  SaveStateFile::serializeHeader(h, file);
  file.insert(file.end(), stored, stored + storedSize);
  return file;
}

void exactThenPrefix(const uint8_t* block, size_t n, size_t size) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
  const bool ok = lz4DecompressBlock(block, n, size ? exact.get() : nullptr, size);
  if (!ok || size == 0) return;
  std::unique_ptr<uint8_t[]> prefix(new uint8_t[size]);
  check(lz4DecompressPrefix(block, n, true, prefix.get(), size, size) == Lz4PrefixResult::Done);
  check(std::memcmp(exact.get(), prefix.get(), size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 6;
  const uint8_t* p = data + 1;
  size_t n = size - 1;
  switch (mode) {
    case 0:  // a raw file
      readAll(std::vector<uint8_t>(p, p + n));
      break;
    case 1: {  // uncompressed payload with a consistent header
      const uint32_t flags = n ? p[0] & 0x2u : 0;
      const uint32_t count = n ? p[0] >> 2 : 0;
      if (n) ++p, --n;
      readAll(wrap(p, n, n, fnv1a64(p, n), count, flags));
      break;
    }
    case 2: {  // compressed payload; the hash is right whenever the block decodes
      const uint32_t count = n ? p[0] & 0x3F : 0;
      const uint32_t flags = kSaveStateFlagCompressed | (n && (p[0] & 0x40) ? kSaveStateFlagThumbnail : 0);
      if (n) ++p, --n;
      const uint32_t payloadSize = take32(p, n) % (1u << 20);
      std::vector<uint8_t> payload(payloadSize);
      uint64_t hash = 0;
      if (lz4DecompressBlock(p, n, payload.data(), payloadSize)) hash = fnv1a64(payload.data(), payloadSize);
      readAll(wrap(p, n, payloadSize, hash, count, flags));
      break;
    }
    case 3:  // exact decoder, checked against the prefix decoder
      exactThenPrefix(p + 3 > p + n ? p + n : p + 3, n > 3 ? n - 3 : 0,
                      n >= 3 ? (size_t(p[0]) | size_t(p[1]) << 8 | size_t(p[2] & 0x0F) << 16) : 0);
      break;
    case 4: {  // prefix decoder with any wanted, total and final flag
      const uint32_t a = take32(p, n), b = take32(p, n);
      const size_t wanted = a % (1u << 18);
      const size_t total = wanted + b % (1u << 18);
      const bool final = (a >> 31) != 0;
      std::unique_ptr<uint8_t[]> out(new uint8_t[wanted ? wanted : 1]);
      Lz4PrefixResult r = lz4DecompressPrefix(p, n, final, out.get(), wanted, total);
      check(!(final && r == Lz4PrefixResult::NeedMore));
      break;
    }
    case 5: {  // our compressor round-trips and its block passes both decoders
      std::vector<uint8_t> block;
      check(lz4CompressBlock(p, n, block));
      exactThenPrefix(block.data(), block.size(), n);
      std::vector<uint8_t> back(n);
      check(lz4DecompressBlock(block.data(), block.size(), back.data(), n));
      check(n == 0 || std::memcmp(back.data(), p, n) == 0);
      break;
    }
  }
  return 0;
}
