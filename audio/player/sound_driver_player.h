// The host sound player: when no sound-driver module answers the title's
// sound RPCs, it plays the title's VAG samples itself. Samples are collected
// from closed VAG files; play requests observed on the sound driver's RPC
// pick a sample and start it as a host voice.
//
// Everything runs on the game thread under the player's mutex; the file
// service's capture lock is taken before it, never after.
#pragma once

#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "audio/player/movie_audio_stream.h"
#include "platform/int_types.h"

namespace audio {

// The host mixer's voices as the player needs them; the mixer in platform/
// in the runtime, a recording fake in tests.
class HostVoices {
 public:
  virtual ~HostVoices() = default;
  // Starts mono 16-bit PCM at rate × pitch; 0 when it cannot start.
  virtual u32 start(const std::vector<s16>& pcm, u32 rate, float pitch, float volume) = 0;
  virtual bool isPlaying(u32 voice) const = 0;
  // Stops the voice and frees it.
  virtual void release(u32 voice) = 0;
};

inline constexpr u32 kSoundDriverSid = 0x80000701;
inline constexpr size_t kRecentSamples = 32;
inline constexpr size_t kHeldVoices = 4;

struct PlayerSample {
  std::vector<s16> pcm;
  u32 rate = 0;
};

class SoundDriverPlayer {
 public:
  SoundDriverPlayer(HostVoices& voices, HostMovieStream& movieStream, MovieAudioStream::NowNanos now)
      : voices_(voices), movie_(movieStream, std::move(now)) {}
  ~SoundDriverPlayer();
  SoundDriverPlayer(const SoundDriverPlayer&) = delete;
  SoundDriverPlayer& operator=(const SoundDriverPlayer&) = delete;

  void setAudioReady(bool ready);
  // One observed RPC; data is its send buffer (null when not guest memory).
  void onIopRpc(u32 sid, u32 function, const u8* data, u32 size);
  // One closed VAG file read to guestAddress.
  void registerVagSample(const u8* data, u32 size, u32 guestAddress);
  // Silences every voice and the movie stream; the samples stay.
  void stopAll();

  // Movie audio: PCM payloads of the movie's audio packets, the pump run
  // once per picture request, and the clock pictures sync to (-1 = none).
  void submitMovieAudio(const u8* data, size_t size);
  void pumpMovieAudio();
  double movieAudioClock();
  // A new movie (stream start, handle creation, module reset): the header
  // search starts afresh, so a refused format does not outlive its movie.
  void resetMovieAudio();

 private:
  struct Voice {
    u32 id;
    u32 address;
  };
  struct Recent {
    PlayerSample sample;
    u32 address;
  };
  static constexpr s32 kNoVoiceIndex = -1;

  void playSample(u32 address, float pitch, float volume, s32 index);
  void startVoice(u32 address, const PlayerSample& sample, float pitch, float volume, bool isLong);
  void dropFinishedVoices();
  void releaseVoice(size_t i);

  HostVoices& voices_;
  bool audioReady_ = false;
  u32 lastRegistered_ = 0;
  std::deque<Recent> recent_;
  std::unordered_map<u32, PlayerSample> bank_;
  std::deque<Voice> held_;  // oldest first
  MovieAudioStream movie_;
  std::mutex mutex_;
};

}  // namespace audio
