// The runtime's movie state, the guest-memory helpers of the libmpeg bodies
// and the hooks the CD-stream emulation and save states call.
#include "stubs/mpeg_movie_state.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "audio/player/sound_driver_player.h"
#include "kernel/ee_scheduler.h"
#include "runtime/memory/guest_pointers.h"
#include "stubs/sdk_runtime_state.h"
#include "runtime/ps2_runtime.h"

namespace ps2_stubs {

// The player is looked up on each call because the runtime may have none, in which case the bytes
// are dropped.
void PlayerAudioSink::submitMovieAudio(const u8* bytes, size_t length) {
  if (audio::SoundDriverPlayer* player = runtime_->soundPlayer()) player->submitMovieAudio(bytes, length);
}

void PlayerAudioSink::resetMovieAudio() {
  if (audio::SoundDriverPlayer* player = runtime_->soundPlayer()) player->resetMovieAudio();
}

MovieState& movieState(PS2Runtime* runtime) {
  SdkRuntimeState& sdk = sdkState(runtime);
  // sdkState takes and releases this same mutex, so it has to run before the guard: std::mutex is
  // not recursive, and calling it with the lock held would deadlock. The guard then covers both
  // the test and the creation, so two threads cannot each make a MovieState.
  std::lock_guard<std::mutex> g(runtime->sdkMutex());
  if (!sdk.movies) sdk.movies = std::make_shared<MovieState>(runtime);
  return *sdk.movies;
}

mpeg::MpegModule& movieModule(PS2Runtime* runtime) { return movieState(runtime).module; }

void setMpegTitleWords(PS2Runtime* runtime, const MpegTitleWords& words) { movieState(runtime).words = words; }

u32 guestRangeBytes(u8* rdram, u32 address, u32 length, u8*& host) {
  // Only one byte is checked, so a range that starts in memory but runs past its end is clipped
  // instead of refused: 64 bytes asked with 16 left give 16. A zero length gives null and 0.
  host = length ? guestPointerChecked(rdram, address, 1) : nullptr;
  return host ? std::min(length, guestBytesLeft(address)) : 0;
}

void storeGuestU32(u8* rdram, u32 address, u32 value) {
  if (u8* p = guestPointerChecked(rdram, address, 4)) std::memcpy(p, &value, 4);
}

void storeGuestU64(u8* rdram, u32 address, u64 value) {
  if (u8* p = guestPointerChecked(rdram, address, 8)) std::memcpy(p, &value, 8);
}

// An address that does not translate reads as 0, which deliver takes as no block to fill in.
u32 loadGuestU32(u8* rdram, u32 address) {
  u32 value = 0;
  if (const u8* p = guestPointerChecked(rdram, address, 4)) std::memcpy(&value, p, 4);
  return value;
}

u64 appendGuestRange(mpeg::MpegModule& m, u32 handle, u8* rdram, u32 address, u32 length,
                     mpeg::StreamEvents& events) {
  u8* host = nullptr;
  const u32 n = guestRangeBytes(rdram, address, length, host);
  if (n) mpeg::appendStreamData(m.contextLocked(handle), m.streamLocked(handle), host, n, address, events, true);
  return n;
}

void wakeMovieWaiters(PS2Runtime* runtime, u32 handle, s32 result) {
  if (EeScheduler* k = schedulerOf(runtime)) k->wakeEventWaiters(kMovieWaitKey, handle, result);
}

void mpegOnStreamStart(PS2Runtime* runtime) { movieModule(runtime).onStreamStart(); }

void mpegOnStreamRead(PS2Runtime* runtime, u64 bytes, bool endReached) {
  movieModule(runtime).onStreamRead(bytes, endReached);
}

void mpegOnStreamEnd(PS2Runtime* runtime) {
  // The wakes follow onStreamEnd's return, since wakeMovieWaiters wants no mutex held. Result 0 is
  // not negative, so a woken sceMpegGetPicture runs again instead of returning an error.
  for (u32 handle : movieModule(runtime).onStreamEnd()) wakeMovieWaiters(runtime, handle, 0);
}

u64 mpegFeedStreamData(const u8* bytes, u64 length, PS2Runtime* runtime) {
  return movieModule(runtime).feedStreamData(bytes, size_t(length));
}

bool isMoviePlaybackActive(PS2Runtime* runtime) { return movieModule(runtime).isMoviePlaybackActive(); }

void resetMpegState(PS2Runtime* runtime) { movieModule(runtime).reset(); }

}  // namespace ps2_stubs
