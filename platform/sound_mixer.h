// A small software mixer for the host sound player: mono voices played at
// their rate × pitch and a stereo movie stream fed in sub-buffers, both
// resampled to the output rate and added, saturating, to the blocks the
// audio thread sends to the device (so the device's volume and mute cover
// them as they cover the SPU2).
//
// The game thread starts and stops sounds; the audio thread mixes. One
// mutex guards everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform {

class SoundMixer {
 public:
  static constexpr uint32_t kOutputRate = 48000;
  // Sub-buffers the movie stream holds at once: it wants another while
  // fewer are queued (one was consumed).
  static constexpr size_t kMovieQueueDepth = 2;

  // A mono 16-bit sound; returns its id, 0 when it cannot play.
  uint32_t startVoice(std::vector<int16_t> pcm, uint32_t rate, float pitch, float volume);
  bool isVoicePlaying(uint32_t id) const;
  void releaseVoice(uint32_t id);

  // The movie stream: interleaved stereo sub-buffers at `rate`.
  bool openMovie(uint32_t rate);
  bool movieWantsSubBuffer() const;
  void queueMovie(const std::vector<int16_t>& frames);
  void playMovie();
  bool isMoviePlaying() const;
  void closeMovie();

  // Adds the mix of `frames` output frames to `out` (interleaved stereo).
  void mixInto(int16_t* out, uint32_t frames);

  size_t voiceCount() const;
  size_t movieQueued() const;

 private:
  struct Voice {
    std::vector<int16_t> pcm;
    double position = 0;
    double step = 1;
    float volume = 1;
  };
  void mixVoice(Voice& v, int32_t* acc, uint32_t frames);
  void mixMovie(int32_t* acc, uint32_t frames);

  mutable std::mutex mutex_;
  uint32_t nextId_ = 1;
  std::unordered_map<uint32_t, Voice> voices_;
  bool movieOpen_ = false;
  bool moviePlaying_ = false;
  double movieStep_ = 1;
  double moviePosition_ = 0;  // frame position in the front sub-buffer
  std::deque<std::vector<int16_t>> movieQueue_;
  std::vector<int32_t> scratch_;
};

}  // namespace platform
