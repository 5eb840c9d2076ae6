/*
 * Plays driver samples on host voices and passes movie audio on to its stream, with one mutex
 * guarding the shared state. registerVagSample stores decoded samples in bank_, keyed by masked
 * guest address, and in the bounded recent_ list. onIopRpc picks an address, a pitch and an index
 * out of a request, and playSample uses them to find a sample for startVoice. held_ tracks started
 * voices, oldest first. releaseVoice, dropFinishedVoices and startVoice take no lock themselves
 * and need the caller to hold it.
 */
#include "audio/player/sound_driver_player.h"

#include <cstring>

#include "audio/vag/vag_decoder.h"

namespace audio {
namespace {

constexpr u32 kAddressMask = 0x1FFFFFF;
constexpr u32 kVoices = 24;

u32 word(const u8* data, u32 i) {
  u32 v;
  std::memcpy(&v, data + i * 4, 4);
  return v;
}

bool isPlayRequest(u32 sid, u32 function) {
  return sid == kSoundDriverSid && (function == 0x8010 || (function & 0xFF00) == 0x8100);
}

}  // namespace

SoundDriverPlayer::~SoundDriverPlayer() { stopAll(); }

void SoundDriverPlayer::setAudioReady(bool ready) {
  std::lock_guard lock(mutex_);
  audioReady_ = ready;
  movie_.setAudioReady(ready);
}

void SoundDriverPlayer::onIopRpc(u32 sid, u32 function, const u8* data, u32 size) {
  if (!isPlayRequest(sid, function) || !data || size < 20) return;
  s32 index = kNoVoiceIndex;
  // Word 1 is preferred over word 0; if neither is below 24, the request carries no index.
  if (word(data, 1) < kVoices) {
    index = s32(word(data, 1));
  } else if (word(data, 0) < kVoices) {
    index = s32(word(data, 0));
  }
  u32 address = 0;
  bool found = false;
  // Takes the first of words 3 to 6 that lies between 0x1000 and the mask. A 20-byte request ends
  // after word 4, so only words 3 and 4 are tried.
  for (u32 w = 3; w <= 6 && (w + 1) * 4 <= size && !found; ++w) {
    const u32 v = word(data, w);
    if (v >= 0x1000 && v <= kAddressMask) address = v, found = true;
  }
  if (!found) {
    // This lock ends with the block, before playSample takes the mutex itself.
    std::lock_guard lock(mutex_);
    address = lastRegistered_;
  }
  u16 pitchValue;
  std::memcpy(&pitchValue, data + 8, 2);
  const float pitch = pitchValue ? 4096.0f / float(pitchValue) : 1.0f;
  playSample(address, pitch, 1.0f, index);
}

void SoundDriverPlayer::playSample(u32 address, float pitch, float volume, s32 index) {
  std::lock_guard lock(mutex_);
  const PlayerSample* sample = nullptr;
  u32 under = address & kAddressMask;
  if (auto it = bank_.find(under); it != bank_.end()) {
    sample = &it->second;
  } else if (index != kNoVoiceIndex && size_t(index) < recent_.size()) {
    // The index counts from the oldest entry of recent_. under becomes that sample's own address,
    // so the duplicate check in startVoice compares what really plays.
    sample = &recent_[size_t(index)].sample;
    under = recent_[size_t(index)].address;
  } else if (auto last = bank_.find(lastRegistered_); last != bank_.end()) {
    sample = &last->second;
    under = lastRegistered_;
  }
  if (!sample || sample->pcm.empty()) return;
  // A sample is long when it has more than five times its rate in samples, so above 220500 at
  // 44100.
  startVoice(under, *sample, pitch, volume, sample->pcm.size() > size_t(sample->rate) * 5);
}

void SoundDriverPlayer::releaseVoice(size_t i) {
  voices_.release(held_[i].id);
  held_.erase(held_.begin() + long(i));
}

void SoundDriverPlayer::dropFinishedVoices() {
  // Counts down because an erase shifts only the entries after i, which have been visited already.
  for (size_t i = held_.size(); i-- > 0;) {
    if (!voices_.isPlaying(held_[i].id)) releaseVoice(i);
  }
}

void SoundDriverPlayer::startVoice(u32 address, const PlayerSample& sample, float pitch, float volume,
                                   bool isLong) {
  if (!audioReady_ || sample.pcm.empty()) return;
  // Done before the duplicate check, so a sample that has finished can play again.
  dropFinishedVoices();
  for (const Voice& v : held_) {
    if (v.address == address) return;  // not restarted while it sounds
  }
  // A long sample replaces every held voice; a short one pushes out the oldest only when the list
  // is full.
  if (isLong) {
    while (!held_.empty()) releaseVoice(0);
  }
  while (held_.size() >= kHeldVoices) releaseVoice(0);
  if (const u32 id = voices_.start(sample.pcm, sample.rate, pitch, volume)) held_.push_back({id, address});
}

void SoundDriverPlayer::registerVagSample(const u8* data, u32 size, u32 guestAddress) {
  if (!data || size < 48) return;
  PlayerSample sample;
  sample.rate = 44100;
  // Decoding runs before the lock is taken, so it doesn't hold up playback calls.
  if (!decodeVagSample(data, size, sample.pcm, sample.rate)) return;
  std::lock_guard lock(mutex_);
  const u32 key = guestAddress & kAddressMask;
  // Copied before the move into recent_ below takes the samples away. An entry pushed out of
  // recent_ can still be found here by address.
  bank_[key] = sample;
  lastRegistered_ = key;
  recent_.push_back({std::move(sample), key});
  if (recent_.size() > kRecentSamples) recent_.pop_front();
}

void SoundDriverPlayer::stopAll() {
  std::lock_guard lock(mutex_);
  movie_.stop();
  while (!held_.empty()) releaseVoice(0);
}

void SoundDriverPlayer::submitMovieAudio(const u8* data, size_t size) {
  std::lock_guard lock(mutex_);
  movie_.submit(data, size);
}

void SoundDriverPlayer::pumpMovieAudio() {
  std::lock_guard lock(mutex_);
  movie_.pump();
}

double SoundDriverPlayer::movieAudioClock() {
  std::lock_guard lock(mutex_);
  return movie_.clock();
}

void SoundDriverPlayer::resetMovieAudio() {
  std::lock_guard lock(mutex_);
  movie_.reset();
}

}  // namespace audio
