// The host sound player of a runtime: the sound-driver player over the
// software mixer whose output the audio thread adds to the SPU2's.
#pragma once

#include "audio/player/sound_driver_player.h"
#include "platform/sound_mixer.h"

// Lets the player start voices on the mixer without knowing its type. The number that start
// returns is the handle for isPlaying and release; the mixer is borrowed and must outlive this
// object.
class MixerVoices final : public audio::HostVoices {
 public:
  explicit MixerVoices(platform::SoundMixer& mixer) : mixer_(mixer) {}
  u32 start(const std::vector<s16>& pcm, u32 rate, float pitch, float volume) override {
    return mixer_.startVoice(pcm, rate, pitch, volume);
  }
  bool isPlaying(u32 voice) const override { return mixer_.isVoicePlaying(voice); }
  void release(u32 voice) override { mixer_.releaseVoice(voice); }

 private:
  platform::SoundMixer& mixer_;
};

// The same kind of borrowed adapter for the mixer's single movie stream, so two of these over one
// mixer would drive the same stream.
class MixerMovieStream final : public audio::HostMovieStream {
 public:
  explicit MixerMovieStream(platform::SoundMixer& mixer) : mixer_(mixer) {}
  bool open(u32 rate) override { return mixer_.openMovie(rate); }
  bool wantsSubBuffer() override { return mixer_.movieWantsSubBuffer(); }
  void queue(const std::vector<s16>& frames) override { mixer_.queueMovie(frames); }
  void play() override { mixer_.playMovie(); }
  bool isPlaying() override { return mixer_.isMoviePlaying(); }
  void close() override { mixer_.closeMovie(); }

 private:
  platform::SoundMixer& mixer_;
};

struct HostSoundPlayer {
  HostSoundPlayer();
  // Declared first because both adapters bind to it; members are destroyed in reverse, so the
  // player goes first and the mixer last.
  platform::SoundMixer mixer;
  MixerVoices voices{mixer};
  MixerMovieStream movieStream{mixer};
  audio::SoundDriverPlayer player;
};
