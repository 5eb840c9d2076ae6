// The movie feed: a stream started on a registered .PSS file feeds the
// file's bytes from the host straight to the movie decoder, a first chunk
// of up to 4 MiB at once and then a piece each time the decoder asks. The
// guest's own stream reads of the file only report their progress.
#pragma once

#include <cstdint>

namespace storage {

struct CdModuleState;

// The movie module's side of the feed; the runtime binds it to the movie
// decoder.
class MovieStreamPort {
 public:
  virtual ~MovieStreamPort() = default;
  // A new stream generation: counts and ended flags cleared, old data dropped.
  virtual void mpegOnStreamStart() = 0;
  // Bytes accepted: the whole length, or 0 when no generation is running
  // or its stream has ended.
  virtual uint64_t mpegFeedStreamData(const uint8_t* bytes, uint64_t length) = 0;
  // Progress of the guest's own stream reads.
  virtual void mpegOnStreamRead(uint32_t bytes, bool ended) = 0;
  // The stream has ended; wakes the threads waiting for movie data.
  virtual void mpegOnStreamEnd() = 0;
};

constexpr uint64_t kFirstMovieChunk = 0x400000;
constexpr uint64_t kMovieRefillBudget = 0x100000;

// Step of sceCdStStart, after the stream and the movie module were reset:
// arms the feed when `lbn` lies in a registered ".PSS"/".pss" file.
void beginMovieFeed(CdModuleState& cd, MovieStreamPort& movies, uint32_t lbn);
// The decoder's request for more: at most `budget` bytes, whole sectors
// except the file's last piece. Answers the bytes accepted.
uint64_t refillMovieStream(CdModuleState& cd, MovieStreamPort& movies, uint64_t budget);
// The guest's own stream reads reached the file's end. While the feed is
// armed its bytes are still on their way and the feed ends the movie's
// stream at producer-eof; ending it here would refuse the rest.
void onGuestStreamFileEnd(CdModuleState& cd, MovieStreamPort& movies);

}  // namespace storage
