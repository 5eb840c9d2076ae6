// The disc's streaming calls (sceCdSt*): sectors become buffered at the
// stream rate as VBlanks pass, bounded by the ring buffer and the file end;
// a read takes only what is buffered, and a blocking read that finds
// nothing parks its guest thread until enough VBlanks have passed. A stream
// started on a .PSS file also feeds the movie decoder (movie_feed.h).
#pragma once

#include <cstdint>

#include "storage/cd/cd_sources.h"
#include "storage/cd/movie_feed.h"
#include "storage/guest_call.h"

namespace storage {

// endLbn of a stream inside the image with no registered file.
constexpr uint32_t kNoStreamEnd = 0xFFFFFFFF;

// The continuation of a blocking read; the kernel keeps the four words
// after the action while the reader is parked.
struct CdStreamRequest {
  static constexpr uint32_t kResumeAction = 2;
  uint32_t action = kResumeAction;
  uint32_t requested = 0;
  uint32_t buffer = 0;
  uint32_t errorAddr = 0;
  uint32_t accumulated = 0;
};

// What streaming needs of the runtime.
class CdStreamHost {
 public:
  virtual ~CdStreamHost() = default;
  // False without a runtime: the clock stands still and reads are unpaced.
  virtual bool hasClock() const = 0;
  virtual uint64_t vblankCount() const = 0;
  // Parks the calling guest thread until a VBlank count above `deadline`;
  // the kernel then calls resumeCdStreamRead on that thread with the
  // request's words. Unwinds to the scheduler and never returns.
  [[noreturn]] virtual void parkReader(uint64_t deadline, const CdStreamRequest& request) = 0;
  virtual MovieStreamPort& movies() = 0;

  // The VBlank count, 0 without a clock.
  uint64_t now() const { return hasClock() ? vblankCount() : 0; }
};

// Clock steps and the counts a read may use.
void advanceCdStreamClock(CdModuleState& cd, CdStreamHost& host);
uint32_t cdStreamAvailableSectors(CdModuleState& cd, CdStreamHost& host);
// Whole banks, or everything once the file end is buffered.
uint32_t cdStreamBufferedSectors(CdModuleState& cd, CdStreamHost& host);
// Buffered sectors rounded down to whole banks.
uint32_t cdStreamWholeBanks(const CdStreamState& s, uint32_t sectors);
// The VBlank count at which `need` more sectors exist.
uint64_t cdStreamWakeTick(const CdModuleState& cd, const CdStreamHost& host, uint32_t need);
// Positions the stream at `lbn`, ends it at the end of the registered file
// that holds it (none: no end), empties the buffer and restamps the clock.
void seekCdStream(CdModuleState& cd, CdStreamHost& host, uint32_t lbn);

// The read worker; answers v0 (sectors delivered) and writes the status
// word. Parks through the host when nothing is buffered.
int32_t cdStreamRead(CdModuleState& cd, GuestMemoryView& m, CdStreamHost& host, CdStreamRequest request);
// The kernel's re-entry of a parked reader: requested, buffer, error
// address, accumulated.
int32_t resumeCdStreamRead(CdModuleState& cd, GuestMemoryView& m, CdStreamHost& host, const uint32_t (&words)[4]);

using CdStreamEntryFn = int32_t (*)(CdModuleState&, GuestMemoryView&, const GuestCall&, CdStreamHost&);

// a0 buffer sectors, a1 banks, a2 IOP buffer: 1, or 0 and nothing changed.
int32_t sceCdStInit(CdModuleState&, GuestMemoryView&, const GuestCall&, CdStreamHost&);
// a0 lbn, a1 read-mode record (byte 1 the speed).
int32_t sceCdStStart(CdModuleState&, GuestMemoryView&, const GuestCall&, CdStreamHost&);
int32_t sceCdStSeek(CdModuleState&, GuestMemoryView&, const GuestCall&, CdStreamHost&);
int32_t sceCdStStop(CdModuleState&, GuestMemoryView&, const GuestCall&, CdStreamHost&);
// a0 sectors, a1 buffer, a2 mode (1 blocks), a3 error word: sectors delivered.
// The buffer is main memory; sectors that would not fit before its end are
// not read and the error word is -1.
int32_t sceCdStRead(CdModuleState&, GuestMemoryView&, const GuestCall&, CdStreamHost&);
int32_t sceCdStPause(CdModuleState&, GuestMemoryView&, const GuestCall&, CdStreamHost&);
int32_t sceCdStResume(CdModuleState&, GuestMemoryView&, const GuestCall&, CdStreamHost&);
// Buffered sectors in whole banks.
int32_t sceCdStStat(CdModuleState&, GuestMemoryView&, const GuestCall&, CdStreamHost&);

// Sectors per second for a read-mode speed byte.
uint32_t cdStreamRateForSpeed(uint8_t speed);

}  // namespace storage
