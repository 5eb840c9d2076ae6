// The movie audio stream: PCM from the movie's audio packets, streamed to a
// host stream in 16384-frame sub-buffers, with the playback clock that
// picture pacing syncs to. Playback and the clock start together when the
// first sub-buffer is queued. The owner serialises every call.
#pragma once

#include <functional>
#include <vector>

#include "audio/player/movie_audio_input.h"

namespace audio {

// A host stream of 16-bit stereo sub-buffers of 16384 frames.
class HostMovieStream {
 public:
  virtual ~HostMovieStream() = default;
  virtual bool open(u32 rate) = 0;
  // True when the stream can take another sub-buffer (one was consumed).
  virtual bool wantsSubBuffer() = 0;
  virtual void queue(const std::vector<s16>& frames) = 0;
  virtual void play() = 0;
  virtual bool isPlaying() = 0;
  virtual void close() = 0;
};

class MovieAudioStream {
 public:
  using NowNanos = std::function<u64()>;  // monotonic nanoseconds
  MovieAudioStream(HostMovieStream& stream, NowNanos now) : stream_(stream), now_(std::move(now)) {}

  void setAudioReady(bool ready) { audioReady_ = ready; }
  void submit(const u8* data, size_t size);
  // Queues what the stream has room for; restarts a stream that ran dry.
  void pump();
  // Seconds of movie audio played since the first sub-buffer; -1 when none.
  double clock() const;
  // Closes the stream and drops buffered PCM; the accepted header stays.
  void stop();
  // Next movie: stop, and search for a header afresh.
  void reset();

  const MovieAudioInput& input() const { return input_; }
  bool started() const { return started_; }
  u64 framesStreamed() const { return framesStreamed_; }

 private:
  void queueReady();

  HostMovieStream& stream_;
  NowNanos now_;
  MovieAudioInput input_;
  std::vector<s16> subBuffer_;
  bool audioReady_ = false;
  bool created_ = false;
  bool started_ = false;
  u64 clockStart_ = 0;
  u64 framesStreamed_ = 0;
};

}  // namespace audio
