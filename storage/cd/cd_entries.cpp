/*
 * Carries out the disc calls by moving data between the module state's files and guest memory. A
 * search reads the path from guest memory, resolves it, writes a 32-byte record and notes where
 * the file starts and ends. A read checks that the whole destination fits, then fills it from the
 * sectors; when that fails and the first argument is no known sector, it tries the other argument
 * orders. Both answer 1 or 0, and the positions in the state move only on success. Log lines are
 * rationed by counters in the same state.
 */
#include "storage/cd/cd_entries.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace storage {

namespace {

constexpr uint32_t kSector = 2048;
constexpr uint32_t kRdramBytes = kCdMainMemoryBytes;
// 0x4000 sectors of 2048 bytes are 32 MiB. The cap throws out guesses that put an address such as
// 0x8000 in the count's place.
constexpr uint32_t kMaxGuessedSectors = 0x4000;
constexpr size_t kMaxSearchPath = 260;
constexpr size_t kRecordBytes = 32;
constexpr size_t kNameBytes = 16;

// A read's destination: an RDRAM offset and count whole sectors.
struct Destination {
  uint32_t offset;
  uint64_t length;
};

// None when the buffer is not main memory or the sectors would run past its
// end: cutting the read short would report bytes that were never delivered.
std::optional<Destination> destinationOf(uint32_t count, uint32_t buffer) {
  const std::optional<uint32_t> offset = cdMainMemoryOffset(buffer);
  // Widened before multiplying: a count of 0x200000 times 2048 is 2^32, which would be 0 in 32
  // bits and pass as an empty read.
  const uint64_t length = uint64_t{count} * kSector;
  if (!offset || length > kRdramBytes - *offset) return std::nullopt;
  return Destination{*offset, length};
}

// A guess at the argument order, read into host memory first so that a
// rejected guess never touches guest memory.
bool readGuess(CdModuleState& s, GuestMemoryView& m, uint32_t lbn, uint32_t count, uint32_t buffer) {
  if (count > kMaxGuessedSectors || !s.isKnownCdLbn(lbn)) return false;
  // Nothing to copy, so the buffer is not checked; a known LBN alone makes the guess good.
  if (count == 0) return true;
  const std::optional<Destination> d = destinationOf(count, buffer);
  uint8_t* guest = d ? m.span(d->offset, static_cast<uint32_t>(d->length)) : nullptr;
  if (!guest) return false;
  std::vector<uint8_t> bytes(d->length);
  if (!s.readCdSectors(lbn, count, bytes.data(), d->length)) return false;
  std::memcpy(guest, bytes.data(), d->length);
  return true;
}

// Each row gives the registers that hold LBN, count and buffer. The order (0, 1, 2) is missing
// because sceCdRead has tried it already. For a0=0x8000, a1=1, a2=0x100000 the first row reads one
// sector from LBN 0x100000 into 0x8000. The first row that reads wins, and lbn and count stay as
// they were when none does.
bool guessOrder(CdModuleState& s, GuestMemoryView& m, const GuestCall& c, uint32_t& lbn, uint32_t& count) {
  const uint32_t r[3] = {c.a0, c.a1, c.a2};
  static constexpr uint8_t kOrders[][3] = {{2, 1, 0}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}};
  for (const auto& o : kOrders) {
    if (readGuess(s, m, r[o[0]], r[o[1]], r[o[2]])) {
      lbn = r[o[0]];
      count = r[o[1]];
      return true;
    }
  }
  return false;
}

void logUnresolvedRead(CdModuleState& s, const GuestCall& c) {
  if (s.unresolvedReadLogs >= CdModuleState::kMaxUnresolvedLogs) return;
  ++s.unresolvedReadLogs;
  std::fprintf(stderr, "[sceCdRead] unresolved request pc=0x%x ra=0x%x a0=0x%x a1=0x%x a2=0x%x\n", c.pc, c.ra, c.a0,
               c.a1, c.a2);
}

// True for counts below first and then for multiples of 512: with first 64 that is 0 to 63, 512,
// 1024 and so on.
bool everyOr512(uint32_t count, uint32_t first) { return count < first || count % 512 == 0; }

void logEmptyPath(CdModuleState& s, GuestMemoryView& m, const GuestCall& c) {
  if (everyOr512(s.emptyPathLogs++, 64)) {
    std::string preview;
    for (uint32_t i = 0; i < 16; ++i) {
      // Asked for one byte at a time, so an address without memory behind it prints as 0 and the
      // rest of the preview still appears.
      const uint8_t* p = m.span(c.a1 + i, 1);
      char hex[4];
      std::snprintf(hex, sizeof hex, "%x", p ? *p : 0u);
      if (i) preview.push_back(' ');
      preview.append(hex);
    }
    std::fprintf(stderr, "[sceCdSearchFile] empty path at 0x%x preview=%s ra=0x%x\n", c.a1, preview.c_str(), c.ra);
  }
}

void logFailedSearch(CdModuleState& s, const std::string& path, bool emptyNormal) {
  const std::string root = s.cdRootFolder().string();
  if (emptyNormal) {
    if (everyOr512(s.emptyNormalisedLogs++, 64))
      std::fprintf(stderr, "sceCdSearchFile failed: %s (normalized path is empty, root: %s)\n",
                   sanitizeForLog(path).c_str(), root.c_str());
    return;
  }
  // Repeats of one path are logged up to the 16th and then at 512, 1024 and so on. A different
  // path starts the count again at 1.
  if (path != s.lastFailedSearchPath) {
    s.lastFailedSearchPath = path;
    s.failedSearchRepeats = 1;
  } else if (++s.failedSearchRepeats > 16 && s.failedSearchRepeats % 512 != 0) {
    return;
  }
  std::fprintf(stderr, "sceCdSearchFile failed: %s (root: %s, repeat=%u)\n", sanitizeForLog(path).c_str(),
               root.c_str(), s.failedSearchRepeats);
}

}  // namespace

std::string sanitizeForLog(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    // Through unsigned char, since a plain char may be negative and 0xC3 would then miss the test
    // for bytes above 126.
    const auto b = static_cast<unsigned char>(ch);
    if ((b < 32 && b != 9 && b != 10 && b != 13) || b > 126) ch = '.';
  }
  return out;
}

// Lays out LBN and size as little-endian words, then the name from byte 8. The name is the leaf as
// the guest spelled it, not the host's spelling, cut to 15 characters so that byte 23 stays zero.
// The record is built locally, so a failed span leaves guest memory untouched.
bool writeCdFileRecord(GuestMemoryView& memory, uint32_t addr, std::string_view guestPath,
                       const RegisteredCdFile& file) {
  uint8_t* p = memory.span(addr, kRecordBytes);
  if (!p) return false;
  const std::string normal = normalizeCdPath(guestPath);
  const size_t slash = normal.find_last_of('/');
  const std::string name = stripIsoVersionSuffix(slash == std::string::npos ? normal : normal.substr(slash + 1));
  uint8_t record[kRecordBytes] = {};
  for (int i = 0; i < 4; ++i) {
    record[i] = static_cast<uint8_t>(file.lbn >> (8 * i));
    record[4 + i] = static_cast<uint8_t>(file.size >> (8 * i));
  }
  std::memcpy(record + 8, name.data(), std::min(name.size(), kNameBytes - 1));
  std::memcpy(p, record, kRecordBytes);
  return true;
}

int32_t sceCdSearchFile(CdModuleState& s, GuestMemoryView& m, const GuestCall& c) {
  const std::string path = m.text(c.a1, kMaxSearchPath);
  if (path.empty()) {
    logEmptyPath(s, m, c);
    s.lastError = -1;
    return 0;
  }
  if (normalizeCdPath(path).empty()) {
    logFailedSearch(s, path, true);
    s.lastError = -1;
    return 0;
  }
  RegisteredCdFile file;
  if (!s.resolveCdFile(path, file)) {
    // No lastError here, unlike the other failures: resolving leaves -1 there itself, which the
    // test with a missing file relies on.
    logFailedSearch(s, path, false);
    return 0;
  }
  if (!writeCdFileRecord(m, c.a0, path, file)) {
    s.lastError = -1;
    return 0;
  }
  s.streamingLbn = file.lbn;
  // One past the file's last sector: 5000 bytes at 0x100000 take three sectors, which gives
  // 0x100003.
  s.endLbn = file.lbn + file.sectors;
  return 1;
}

int32_t sceCdRead(CdModuleState& s, GuestMemoryView& m, const GuestCall& c) {
  uint32_t lbn = c.a0, count = c.a1;
  if (count != 0) {
    const std::optional<Destination> d = destinationOf(count, c.a2);
    uint8_t* guest = d ? m.span(d->offset, static_cast<uint32_t>(d->length)) : nullptr;
    const bool read = guest && s.readCdSectors(lbn, count, guest, d->length);
    // Guessing is only for an LBN that no file or image accounts for. A known LBN whose read
    // failed had its arguments in the right order, so it goes straight to the failure.
    if (!read && (s.isKnownCdLbn(lbn) || !guessOrder(s, m, c, lbn, count))) {
      if (guest) std::memset(guest, 0, d->length);
      logUnresolvedRead(s, c);
      s.lastError = -1;
      return 0;
    }
  }
  // Uses the order that worked: guessOrder has replaced lbn and count when the arguments were
  // swapped. A count of 0 comes here directly and just sets the position.
  s.streamingLbn = lbn + count;
  return 1;
}

int32_t sceCdInit(CdModuleState& s, GuestMemoryView&, const GuestCall&) {
  // Resets the streaming state and the error, but leaves mode, streamingLbn and endLbn alone.
  s.stream = CdStreamState{};
  s.initialized = true;
  s.lastError = 0;
  return 1;
}

int32_t sceCdMmode(CdModuleState& s, GuestMemoryView&, const GuestCall& c) {
  s.mode = c.a0;
  return 1;
}

int32_t sceCdGetError(CdModuleState& s, GuestMemoryView&, const GuestCall&) { return s.lastError; }
int32_t sceCdStatus(CdModuleState& s, GuestMemoryView&, const GuestCall&) { return s.initialized ? 6 : 0; }
int32_t cdHleComplete(CdModuleState&, GuestMemoryView&, const GuestCall&) { return 2; }

}  // namespace storage
