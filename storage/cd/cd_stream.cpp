/*
 * Streams disc sectors into guest memory at a pace set by the vertical blank clock. The clock
 * raises a produced count, reads raise a consumed count, and the difference is what the guest may
 * take now. A read copies whole banks until the request is met, the file ends or an error occurs;
 * when nothing is ready it parks through the host and later continues from its saved request
 * words. seekCdStream sets the position and file end that the other functions rely on, and
 * restarts both counts.
 */
#include "storage/cd/cd_stream.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>

namespace storage {

namespace {

constexpr uint32_t kRdramBytes = kCdMainMemoryBytes;
// One VBlank is 1001/60000 s: the clock counts in 1/60000 of a sector.
constexpr uint64_t kTickDenominator = 60000;
// At 150 sectors per second one tick earns 150 * 1001 / 60000, which is 2 sectors with 30150 left
// over; the next tick adds that remainder and yields 3.
constexpr uint64_t kTickNumerator = 1001;
constexpr uint32_t kMaxStreamReadLogs = 32;

// Keeps a zero bank or buffer size from becoming a divisor or a limit of nothing.
uint32_t atLeastOne(uint32_t v) { return v ? v : 1; }

// Returns 0 instead of wrapping if consumption is ahead, and saturates at the 32-bit maximum.
uint32_t bufferedCount(const CdStreamState& s) {
  if (s.producedSectors < s.consumedSectors) return 0;
  const uint64_t b = s.producedSectors - s.consumedSectors;
  return b > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(b);
}

// Must hold before sectorsToEnd is used, or its unsigned subtraction could wrap. At the exact end
// both this and atFileEnd are true.
bool hasFileEnd(const CdModuleState& cd) { return cd.endLbn != kNoStreamEnd && cd.endLbn >= cd.streamingLbn; }
bool atFileEnd(const CdModuleState& cd) { return cd.endLbn != kNoStreamEnd && cd.streamingLbn >= cd.endLbn; }

// Sectors the guest may still read before the file end.
uint32_t sectorsToEnd(const CdModuleState& cd) { return cd.endLbn - cd.streamingLbn; }

// A read that fails midway still returns the sectors already delivered; the failure shows only in
// the status word.
int32_t finishCdStreamRead(GuestMemoryView& m, const CdStreamRequest& r, int32_t status) {
  m.writeWord(r.errorAddr, status);
  return static_cast<int32_t>(r.accumulated);
}

void logStreamRead(CdModuleState& cd, CdStreamHost& host, const CdStreamRequest& r, uint32_t chunk, uint32_t lbn) {
  if (!cd.verboseLogs || cd.streamReadLogs >= kMaxStreamReadLogs) return;
  ++cd.streamReadLogs;
  std::fprintf(stderr, "[sceCdStRead] requested=%u accumulated=%u chunk=%u buffered=%u lbn=0x%x end=0x%x\n",
               r.requested, r.accumulated, chunk, cdStreamBufferedSectors(cd, host), lbn, cd.endLbn);
}

// Parks until enough sectors for the next bank (or the rest) exist.
[[noreturn]] void parkForSectors(CdModuleState& cd, CdStreamHost& host, const CdStreamRequest& r,
                                 uint32_t remaining) {
  const uint32_t target = std::min(remaining, atLeastOne(cd.stream.sectorsPerBank));
  const uint32_t raw = cdStreamAvailableSectors(cd, host);
  // With 16-sector banks, 5 sectors present and 100 still wanted, the wait is for 11 more. If the
  // target is already covered but no whole bank is, it waits for one more sector.
  const uint32_t need = target > raw ? target - raw : 1;
  host.parkReader(cdStreamWakeTick(cd, host, need) - 1, r);
  std::terminate();  // a host whose park returns would resume the read twice
}

}  // namespace

void advanceCdStreamClock(CdModuleState& cd, CdStreamHost& host) {
  CdStreamState& s = cd.stream;
  if (!s.streaming || s.paused || !host.hasClock()) return;
  const uint64_t now = host.vblankCount();
  // Also covers a tick count that went backwards, where the subtraction below would wrap.
  if (s.lastClockTick >= now) return;
  const uint64_t t = (now - s.lastClockTick) * s.sectorsPerSecond * kTickNumerator + s.clockRemainder;
  s.lastClockTick = now;
  s.clockRemainder = t % kTickDenominator;
  const uint64_t n = t / kTickDenominator;
  if (n == 0) return;
  const uint32_t buffered = bufferedCount(s);
  const uint32_t size = atLeastOne(s.bufferSectors);
  // Production stops when the buffer is full: with 78 of 80 sectors held, 5 earned sectors add
  // only 2.
  uint64_t g = std::min<uint64_t>(buffered < size ? size - buffered : 0, n);
  if (hasFileEnd(cd)) {
    const uint64_t limit = s.consumedSectors + sectorsToEnd(cd);
    if (limit != ~uint64_t{0} && s.producedSectors + g > limit)
      g = limit > s.producedSectors ? limit - s.producedSectors : 0;
  }
  s.producedSectors += g;
  if (g < n) s.clockRemainder = 0;  // the lost sectors take their fraction with them
}

uint32_t cdStreamAvailableSectors(CdModuleState& cd, CdStreamHost& host) {
  advanceCdStreamClock(cd, host);
  return bufferedCount(cd.stream);
}

uint32_t cdStreamBufferedSectors(CdModuleState& cd, CdStreamHost& host) {
  const uint32_t b = cdStreamAvailableSectors(cd, host);
  if (b == 0) return 0;
  const CdStreamState& s = cd.stream;
  // Once everything up to the file end is produced, a partial last bank is released, since no
  // later sector would ever complete it.
  if (hasFileEnd(cd) && s.producedSectors >= s.consumedSectors + sectorsToEnd(cd)) return b;
  return cdStreamWholeBanks(s, b);
}

// With 16-sector banks, 37 sectors round down to 32.
uint32_t cdStreamWholeBanks(const CdStreamState& s, uint32_t sectors) {
  return sectors - sectors % atLeastOne(s.sectorsPerBank);
}

uint64_t cdStreamWakeTick(const CdModuleState& cd, const CdStreamHost& host, uint32_t need) {
  const uint64_t now = host.now();
  const CdStreamState& s = cd.stream;
  if (need == 0 || s.sectorsPerSecond == 0) return now;
  const uint64_t want = uint64_t{need} * kTickDenominator;
  const uint64_t x = want > s.clockRemainder ? want - s.clockRemainder : 0;
  const uint64_t perTick = uint64_t{s.sectorsPerSecond} * kTickNumerator;
  // Rounds up so the sectors exist on waking, counting the fraction already earned. For 11 sectors
  // at 150 per second with no remainder, 660000 / 150150 gives 5 ticks.
  return now + std::max<uint64_t>(1, (x + perTick - 1) / perTick);
}

// The end comes from the registered file whose range holds the LBN. If none does, the stream has
// no end and reads are not cut short.
void seekCdStream(CdModuleState& cd, CdStreamHost& host, uint32_t lbn) {
  cd.streamingLbn = lbn;
  cd.endLbn = kNoStreamEnd;
  for (const auto& [key, file] : cd.registeredFiles) {
    if (file.contains(lbn)) {
      cd.endLbn = file.lbn + file.sectors;
      break;
    }
  }
  CdStreamState& s = cd.stream;
  s.producedSectors = s.consumedSectors = s.clockRemainder = 0;
  s.lastClockTick = host.now();
}

int32_t cdStreamRead(CdModuleState& cd, GuestMemoryView& m, CdStreamHost& host, CdStreamRequest r) {
  if (!cd.stream.streaming || r.requested == 0) return finishCdStreamRead(m, r, 0);
  for (;;) {
    uint32_t remaining = r.requested - r.accumulated;
    if (atFileEnd(cd)) {
      onGuestStreamFileEnd(cd, host.movies());
      return finishCdStreamRead(m, r, 0);
    }
    if (cd.endLbn != kNoStreamEnd) remaining = std::min(remaining, sectorsToEnd(cd));
    if (remaining == 0) return finishCdStreamRead(m, r, 0);
    // Without a clock everything asked for counts as ready, so such a read never parks.
    const uint32_t avail = host.hasClock() ? cdStreamBufferedSectors(cd, host) : remaining;
    if (avail == 0) parkForSectors(cd, host, r, remaining);

    // Main memory only and never wrapping: what does not fit ends the read.
    const std::optional<uint32_t> base = cdMainMemoryOffset(r.buffer);
    // An address outside main memory becomes the end of memory, leaving no room. With 5000 bytes
    // left, one pass copies 2 sectors, and the next finds 904 bytes, gets a chunk of 0 and ends
    // with -1.
    const uint32_t d = static_cast<uint32_t>(
        std::min<uint64_t>(base ? *base + uint64_t{r.accumulated} * kCdSectorSize : kRdramBytes, kRdramBytes));
    const uint32_t chunk = std::min({avail, remaining, (kRdramBytes - d) / kCdSectorSize});
    if (chunk == 0) {
      cd.lastError = -1;
      return finishCdStreamRead(m, r, -1);
    }
    const uint32_t lbn = cd.streamingLbn;
    uint8_t* dst = m.span(d, chunk * kCdSectorSize);
    if (!dst) cd.lastError = -1;
    if (!dst || !cd.readCdSectors(lbn, chunk, dst, uint64_t{chunk} * kCdSectorSize))
      return finishCdStreamRead(m, r, cd.lastError);
    // The position and the consumed count move by the same amount, which keeps the production
    // limit in advanceCdStreamClock at the file's end.
    cd.streamingLbn += chunk;
    if (!host.hasClock()) cd.stream.producedSectors += chunk;  // unpaced: production follows the reads
    cd.stream.consumedSectors += chunk;
    r.accumulated += chunk;
    // Taken after the position moves, so the movie side learns of the end together with the last
    // bytes.
    const bool ended = atFileEnd(cd);
    host.movies().mpegOnStreamRead(chunk * kCdSectorSize, ended);
    logStreamRead(cd, host, r, chunk, lbn);
    if (r.accumulated >= r.requested || ended) return finishCdStreamRead(m, r, 0);
  }
}

// The accumulated count is among the saved words and the disc position stays in the module state,
// so the loop goes on where it parked.
int32_t resumeCdStreamRead(CdModuleState& cd, GuestMemoryView& m, CdStreamHost& host,
                           const uint32_t (&words)[4]) {
  return cdStreamRead(cd, m, host, {CdStreamRequest::kResumeAction, words[0], words[1], words[2], words[3]});
}

}  // namespace storage
