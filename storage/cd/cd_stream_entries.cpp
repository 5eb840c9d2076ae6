// The sceCd stream entries over the stream clock and read worker.
#include <algorithm>
#include <cstdio>

#include "storage/cd/cd_stream.h"

namespace storage {

namespace {

// Any other value in a2 takes the non-blocking path, which never parks the caller.
constexpr uint32_t kBlocking = 1;

}  // namespace

// Speed bytes without a case of their own, 0 included, get 2700, so a start whose mode record
// cannot be read runs at that rate.
uint32_t cdStreamRateForSpeed(uint8_t speed) {
  switch (speed) {
    case 2: return 675;
    case 3: return 1350;
    case 11: return 1080;
    default: return 2700;
  }
}

int32_t sceCdStInit(CdModuleState& cd, GuestMemoryView&, const GuestCall& c, CdStreamHost& host) {
  // The zero tests run before the division, so it never sees a zero bank count. The last test
  // refuses fewer sectors than banks, as in 10 / 20 = 0.
  if (c.a0 == 0 || c.a1 == 0 || c.a2 == 0 || c.a0 / c.a1 == 0) return 0;
  CdStreamState& s = cd.stream;
  s.bankCount = c.a1;
  s.bufferSectors = c.a0;
  s.sectorsPerBank = std::max(1u, c.a0 / c.a1);
  s.initialized = true;
  s.streaming = s.paused = false;
  s.producedSectors = s.consumedSectors = s.clockRemainder = 0;
  s.lastClockTick = host.now();
  return 1;
}

int32_t sceCdStStart(CdModuleState& cd, GuestMemoryView& m, const GuestCall& c, CdStreamHost& host) {
  const uint8_t* mode = m.span(c.a1, 2);
  // The seek comes first because it sets the stream position, the file end and the clock stamp
  // that the rest of the start builds on.
  seekCdStream(cd, host, c.a0);
  CdStreamState& s = cd.stream;
  s.streaming = true;
  s.paused = false;
  s.sectorsPerSecond = cdStreamRateForSpeed(mode ? mode[1] : 0);
  cd.streamReadLogs = 0;
  host.movies().mpegOnStreamStart();
  cd.movieRefill = {};
  beginMovieFeed(cd, host.movies(), c.a0);
  if (cd.verboseLogs)
    std::fprintf(stderr, "[sceCdStStart] lbn=0x%x endLbn=0x%x rate=%u sectors/s buffer=%u sectors bank=%u sectors\n",
                 cd.streamingLbn, cd.endLbn, s.sectorsPerSecond, s.bufferSectors, s.sectorsPerBank);
  return 1;
}

int32_t sceCdStSeek(CdModuleState& cd, GuestMemoryView&, const GuestCall& c, CdStreamHost& host) {
  seekCdStream(cd, host, c.a0);
  return 1;
}

int32_t sceCdStStop(CdModuleState& cd, GuestMemoryView&, const GuestCall&, CdStreamHost& host) {
  // Time up to this call is settled before the flags change.
  advanceCdStreamClock(cd, host);
  cd.stream.streaming = cd.stream.paused = false;
  host.movies().mpegOnStreamEnd();
  return 1;
}

int32_t sceCdStRead(CdModuleState& cd, GuestMemoryView& m, const GuestCall& c, CdStreamHost& host) {
  CdStreamRequest request{CdStreamRequest::kResumeAction, c.a0, c.a1, c.a3, 0};
  // Cleared before the early returns, so a read on a stopped stream or of zero sectors still
  // reports status 0.
  m.writeWord(c.a3, 0);
  if (!cd.stream.streaming || c.a0 == 0) return 0;
  if (c.a2 == kBlocking) return cdStreamRead(cd, m, host, request);
  uint32_t n = c.a0;
  const bool hasEnd = cd.endLbn != kNoStreamEnd;
  // The position is compared with the end before the subtraction, which is unsigned and would wrap
  // for a stream standing past the end.
  if (hasEnd) n = cd.streamingLbn >= cd.endLbn ? 0 : std::min(n, cd.endLbn - cd.streamingLbn);
  const uint32_t avail = host.hasClock() ? cdStreamBufferedSectors(cd, host) : n;
  // The worker parks when nothing is buffered, so a non-blocking read enters it only with a count
  // already covered. With 45 sectors made and banks of 16, a request for 40 takes 32.
  if (const uint32_t take = std::min(avail, n); take > 0) {
    request.requested = take;
    return cdStreamRead(cd, m, host, request);
  }
  // An empty result in the middle of a file is only a shortage; the decoder hears of the end just
  // when the position has reached it.
  if (hasEnd && cd.streamingLbn >= cd.endLbn) onGuestStreamFileEnd(cd, host.movies());
  return 0;
}

int32_t sceCdStPause(CdModuleState& cd, GuestMemoryView&, const GuestCall&, CdStreamHost& host) {
  advanceCdStreamClock(cd, host);
  cd.stream.paused = true;
  return 1;
}

int32_t sceCdStResume(CdModuleState& cd, GuestMemoryView&, const GuestCall&, CdStreamHost& host) {
  cd.stream.paused = false;
  cd.stream.lastClockTick = host.now();  // the paused time produces nothing
  return 1;
}

int32_t sceCdStStat(CdModuleState& cd, GuestMemoryView&, const GuestCall&, CdStreamHost& host) {
  return static_cast<int32_t>(cdStreamWholeBanks(cd.stream, cdStreamAvailableSectors(cd, host)));
}

}  // namespace storage
