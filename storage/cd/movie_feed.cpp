/*
 * Moves a movie's bytes from the host to the decoder in two phases that share cd.movieRefill.
 * beginMovieFeed finds the registered file that holds the start sector, feeds one chunk and
 * records where the next begins. Each refillMovieStream call then moves nextOffset on by what the
 * decoder accepted, until it reaches size. The step that delivers the last byte also signals the
 * stream's end; onGuestStreamFileEnd does so only while no refill is armed.
 */
#include "storage/cd/movie_feed.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "storage/cd/cd_state.h"

namespace storage {

namespace {

bool isMovieFile(const fs::path& path) {
  const fs::path ext = path.extension();
  return ext == ".PSS" || ext == ".pss";  // exactly: other case mixes are no movie
}

// `length` bytes from `lbn` into a zero-filled host buffer, or empty.
std::vector<uint8_t> readPiece(CdModuleState& cd, uint32_t lbn, uint64_t length) {
  // An empty result means failure, so callers must not ask for 0 bytes; both rule that out first.
  std::vector<uint8_t> bytes(length);
  // Rounded up: 5000 bytes need 3 sectors, while the buffer stays at 5000 bytes.
  const uint64_t sectors = (length + kCdSectorSize - 1) / kCdSectorSize;
  if (!cd.readCdSectors(lbn, static_cast<uint32_t>(sectors), bytes.data(), length)) bytes.clear();
  return bytes;
}

void logRefill(const CdModuleState& cd, const char* format, auto... values) {
  if (!cd.verboseLogs) return;
  std::fprintf(stderr, "[velquor:boot167-refill] stage=");
  std::fprintf(stderr, format, values...);
  std::fputc('\n', stderr);
}

}  // namespace

void beginMovieFeed(CdModuleState& cd, MovieStreamPort& movies, uint32_t lbn) {
  // Must live to the end of the function: `it` and `file` point into it.
  const CdDebugSnapshot snapshot = cdDebugSnapshot(cd);
  const auto it = std::find_if(snapshot.registeredFiles.begin(), snapshot.registeredFiles.end(), [&](const auto& f) {
    return f.file.contains(lbn) && isMovieFile(f.file.hostPath);
  });
  if (it == snapshot.registeredFiles.end()) return;
  const RegisteredCdFile& file = it->file;
  const uint64_t offset = uint64_t{lbn - file.lbn} * kCdSectorSize;
  // Also keeps the subtraction below from wrapping when the sector lies past the file's last byte.
  if (offset >= file.size) return;
  const uint64_t chunk = std::min<uint64_t>(file.size - offset, kFirstMovieChunk);
  const std::vector<uint8_t> bytes = readPiece(cd, lbn, chunk);
  const std::string path = file.hostPath.string();
  if (bytes.empty()) {
    if (cd.verboseLogs) std::fprintf(stderr, "[velquor:mpeg-host-feed] failed to read PSS path=\"%s\"\n", path.c_str());
    return;
  }
  const uint64_t accepted = movies.mpegFeedStreamData(bytes.data(), chunk);
  if (cd.verboseLogs)
    std::fprintf(stderr, "[velquor:mpeg-host-feed] path=\"%s\" offset=0x%llx bytes=0x%llx accepted=0x%llx\n",
                 path.c_str(), static_cast<unsigned long long>(offset), static_cast<unsigned long long>(chunk),
                 static_cast<unsigned long long>(accepted));
  // Nothing taken, nothing armed: cd.movieRefill keeps what it held.
  if (accepted == 0) return;
  MovieRefillState& r = cd.movieRefill;
  r.baseLbn = file.lbn;
  // Counts accepted bytes, not the chunk, so the next piece starts right after what the decoder
  // took.
  r.nextOffset = offset + accepted;
  r.size = file.size;
  r.active = r.nextOffset < r.size;
  logRefill(cd, "armed active=%d baseLbn=0x%x next=0x%llx size=0x%llx", r.active ? 1 : 0, r.baseLbn,
            static_cast<unsigned long long>(r.nextOffset), static_cast<unsigned long long>(r.size));
  // The whole file in the first piece: its data has run out, as at the
  // end of the refills. A stream without a program end code ends only so.
  if (!r.active) {
    logRefill(cd, "first-piece-eof total=0x%llx", static_cast<unsigned long long>(r.size));
    movies.mpegOnStreamEnd();
  }
}

uint64_t refillMovieStream(CdModuleState& cd, MovieStreamPort& movies, uint64_t budget) {
  MovieRefillState& r = cd.movieRefill;
  if (!r.active || budget == 0) return 0;
  if (r.nextOffset >= r.size) {
    r.active = false;
    return 0;
  }
  const uint64_t left = r.size - r.nextOffset;
  uint64_t len = std::min(budget, left);
  // With 5000 asked for and more left, 5000 % 2048 = 904 comes off and 4096 remain. A budget below
  // one sector becomes 0 and leaves the feed armed.
  if (len < left) len -= len % kCdSectorSize;  // only the file's last piece may be partial
  if (len == 0) return 0;
  // Reads start on sector boundaries, so an offset inside a sector, left by a partial accept,
  // cannot be resumed. No end is signalled here.
  if (r.nextOffset % kCdSectorSize != 0) {
    logRefill(cd, "unaligned-offset offset=0x%llx", static_cast<unsigned long long>(r.nextOffset));
    r.active = false;
    return 0;
  }
  const uint32_t lbn = r.baseLbn + static_cast<uint32_t>(r.nextOffset / kCdSectorSize);
  const std::vector<uint8_t> bytes = readPiece(cd, lbn, len);
  if (bytes.empty()) {
    logRefill(cd, "read-failed n=%u lbn=0x%x offset=0x%llx bytes=0x%llx", r.feedCount, lbn,
              static_cast<unsigned long long>(r.nextOffset), static_cast<unsigned long long>(len));
    // Still armed with nextOffset unmoved, so the next request tries the same piece again.
    return 0;
  }
  const uint64_t old = r.nextOffset;
  const uint64_t accepted = movies.mpegFeedStreamData(bytes.data(), len);
  r.nextOffset += accepted;
  ++r.feedCount;
  logRefill(cd, "feed n=%u lbn=0x%x offset=0x%llx requested=0x%llx accepted=0x%llx next=0x%llx remaining=0x%llx",
            r.feedCount - 1, lbn, static_cast<unsigned long long>(old), static_cast<unsigned long long>(len),
            static_cast<unsigned long long>(accepted), static_cast<unsigned long long>(r.nextOffset),
            static_cast<unsigned long long>(r.size > r.nextOffset ? r.size - r.nextOffset : 0));
  if (accepted == len && r.nextOffset >= r.size) {
    // Cleared before the end is signalled, so a refill asked for during that call returns 0.
    r.active = false;
    logRefill(cd, "producer-eof total=0x%llx", static_cast<unsigned long long>(r.size));
    movies.mpegOnStreamEnd();
  } else if (accepted < len) {
    logRefill(cd, "partial-feed requested=%llu accepted=%llu", static_cast<unsigned long long>(len),
              static_cast<unsigned long long>(accepted));
  }
  return accepted;
}

void onGuestStreamFileEnd(CdModuleState& cd, MovieStreamPort& movies) {
  // active is also false once the feed has finished, so a guest that reaches the end later signals
  // it again.
  if (!cd.movieRefill.active) movies.mpegOnStreamEnd();
}

}  // namespace storage
