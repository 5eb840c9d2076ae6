/*
 * Feeds movie packets through the input and moves finished sub-buffers to the host stream. Both
 * submit and pump go through queueReady, which starts playback and the clock once. stop closes the
 * stream, and reset also clears the input.
 */
#include "audio/player/movie_audio_stream.h"

namespace audio {

void MovieAudioStream::submit(const u8* data, size_t size) {
  if (!audioReady_) return;
  input_.submit(data, size);
  if (!created_) {
    if (!input_.hasSubBuffer()) return;
    // The rate is known only from an accepted header. A failed open is tried again on the next
    // submission.
    if (!stream_.open(input_.rate())) return;
    created_ = true;
  }
  queueReady();
}

void MovieAudioStream::pump() {
  if (!audioReady_ || !created_) return;
  queueReady();
  if (started_ && !stream_.isPlaying()) stream_.play();
}

void MovieAudioStream::queueReady() {
  while (input_.hasSubBuffer() && stream_.wantsSubBuffer()) {
    input_.takeSubBuffer(subBuffer_);
    stream_.queue(subBuffer_);
    // Counts whole sub-buffers, silence padding included.
    framesStreamed_ += kMovieSubBufferFrames;
    // Playback and its clock begin with the first queued sub-buffer.
    if (!started_) {
      stream_.play();
      started_ = true;
      clockStart_ = now_();
    }
  }
}

double MovieAudioStream::clock() const {
  if (!audioReady_ || !started_) return -1.0;
  return double(now_() - clockStart_) * 1e-9;
}

void MovieAudioStream::stop() {
  if (created_) stream_.close();
  created_ = started_ = false;
  std::vector<s16> drained;
  while (input_.takeSubBuffer(drained)) {}
}

void MovieAudioStream::reset() {
  stop();
  input_.reset();
  framesStreamed_ = 0;
}

}  // namespace audio
