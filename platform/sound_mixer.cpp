/*
 * Adds voices and the movie stream to a block supplied by the caller. mixInto() sums everything in
 * 32-bit scratch space and clips once at the end, so loud sounds can cancel out before any
 * clipping. The public methods take the mutex; mixVoice() and mixMovie() count on mixInto()
 * holding it. A voice that has played out stays in the map, silent, until releaseVoice() erases
 * it.
 */
#include "platform/sound_mixer.h"

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

int16_t saturate(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

// Linear interpolation between the samples around a fractional position.
int32_t lerp(int16_t a, int16_t b, double frac) { return int32_t(std::lround(a + (b - a) * frac)); }

}  // namespace

uint32_t SoundMixer::startVoice(std::vector<int16_t> pcm, uint32_t rate, float pitch, float volume) {
  // The negated comparison also refuses a NaN pitch.
  if (pcm.empty() || rate == 0 || !(pitch > 0)) return 0;
  std::lock_guard lock(mutex_);
  const uint32_t id = nextId_++;
  Voice& v = voices_[id];
  v.pcm = std::move(pcm);
  // Input samples per output frame: 24000 Hz at pitch 1 gives 0.5, so each sample spans two
  // frames.
  v.step = double(rate) * double(pitch) / kOutputRate;
  v.volume = volume;
  return id;
}

bool SoundMixer::isVoicePlaying(uint32_t id) const {
  std::lock_guard lock(mutex_);
  const auto it = voices_.find(id);
  return it != voices_.end() && it->second.position < double(it->second.pcm.size());
}

void SoundMixer::releaseVoice(uint32_t id) {
  std::lock_guard lock(mutex_);
  voices_.erase(id);
}

// Opening again discards the queue and stops playback, so playMovie() has to follow.
bool SoundMixer::openMovie(uint32_t rate) {
  if (rate == 0) return false;
  std::lock_guard lock(mutex_);
  movieOpen_ = true;
  moviePlaying_ = false;
  movieStep_ = double(rate) / kOutputRate;
  moviePosition_ = 0;
  movieQueue_.clear();
  return true;
}

bool SoundMixer::movieWantsSubBuffer() const {
  std::lock_guard lock(mutex_);
  return movieOpen_ && movieQueue_.size() < kMovieQueueDepth;
}

void SoundMixer::queueMovie(const std::vector<int16_t>& frames) {
  std::lock_guard lock(mutex_);
  // A stereo frame takes two samples; anything shorter holds no frame and is ignored.
  if (movieOpen_ && frames.size() >= 2) movieQueue_.push_back(frames);
}

void SoundMixer::playMovie() {
  std::lock_guard lock(mutex_);
  moviePlaying_ = movieOpen_;
}

bool SoundMixer::isMoviePlaying() const {
  std::lock_guard lock(mutex_);
  return moviePlaying_;
}

void SoundMixer::closeMovie() {
  std::lock_guard lock(mutex_);
  movieOpen_ = moviePlaying_ = false;
  movieQueue_.clear();
  moviePosition_ = 0;
}

size_t SoundMixer::voiceCount() const {
  std::lock_guard lock(mutex_);
  return voices_.size();
}

size_t SoundMixer::movieQueued() const {
  std::lock_guard lock(mutex_);
  return movieQueue_.size();
}

void SoundMixer::mixVoice(Voice& v, int32_t* acc, uint32_t frames) {
  const size_t n = v.pcm.size();
  for (uint32_t f = 0; f < frames && v.position < double(n); ++f) {
    const size_t i = size_t(v.position);
    // The last sample has no successor and is interpolated with itself.
    const int16_t next = i + 1 < n ? v.pcm[i + 1] : v.pcm[i];
    const int32_t s = int32_t(std::lround(lerp(v.pcm[i], next, v.position - double(i)) * v.volume));
    acc[2 * f] += s;
    acc[2 * f + 1] += s;
    v.position += v.step;
  }
}

// Walks the queued sub-buffers as one stream; an emptied front one is
// dropped, which is what makes the stream want another.
void SoundMixer::mixMovie(int32_t* acc, uint32_t frames) {
  for (uint32_t f = 0; f < frames && !movieQueue_.empty(); ++f) {
    const std::vector<int16_t>& front = movieQueue_.front();
    const size_t count = front.size() / 2;
    const size_t i = size_t(moviePosition_);
    acc[2 * f] += front[2 * i];
    acc[2 * f + 1] += front[2 * i + 1];
    moviePosition_ += movieStep_;
    if (moviePosition_ >= double(count)) {
      // Keeps the fraction across the seam: with a step of 0.75 and 8 frames, position 8.25
      // continues at 0.25 in the next sub-buffer.
      moviePosition_ -= double(count);
      movieQueue_.pop_front();
    }
  }
}

void SoundMixer::mixInto(int16_t* out, uint32_t frames) {
  std::lock_guard lock(mutex_);
  // With nothing to add, the block stays as it is.
  if (voices_.empty() && !(moviePlaying_ && !movieQueue_.empty())) return;
  scratch_.assign(size_t(frames) * 2, 0);
  for (auto& [id, v] : voices_) mixVoice(v, scratch_.data(), frames);
  if (moviePlaying_) mixMovie(scratch_.data(), frames);
  for (size_t i = 0; i < scratch_.size(); ++i) out[i] = saturate(int32_t(out[i]) + scratch_[i]);
}

}  // namespace platform
