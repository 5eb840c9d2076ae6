// What the libmpeg bodies share: the runtime's movie state, guest ranges
// clipped to the memory they start in, the waits on a handle and the runs of
// the title's stream callbacks.
#pragma once

#include <vector>

#include "mpeg/mpeg_module.h"
#include "runtime/guest_abi.h"
#include "stubs/libmpeg.h"

namespace ps2_stubs {

inline constexpr u32 kMovieWaitKey = 1;
inline constexpr s32 kMovieDeletedResult = -425;
inline constexpr u32 kAudioRingBytes = 0x50000;
inline constexpr u32 kAudioRingSpan = kAudioRingBytes + 12;  // ring and its three header words

// Hands host-fed movie audio to the runtime's sound player.
class PlayerAudioSink final : public mpeg::MovieAudioSink {
 public:
  explicit PlayerAudioSink(PS2Runtime* runtime) : runtime_(runtime) {}
  void submitMovieAudio(const u8* bytes, size_t length) override;
  void resetMovieAudio() override;

 private:
  PS2Runtime* runtime_;
};

struct MovieState {
  explicit MovieState(PS2Runtime* runtime) : sink(runtime), module(sink) {}
  PlayerAudioSink sink;
  mpeg::MpegModule module;
  MpegTitleWords words;
};
MovieState& movieState(PS2Runtime* runtime);

// Host bytes of [address, address + length) up to the end of the memory the
// address lies in (RDRAM or the scratchpad); 0 when it does not translate.
u32 guestRangeBytes(u8* rdram, u32 address, u32 length, u8*& host);
void storeGuestU32(u8* rdram, u32 address, u32 value);
void storeGuestU64(u8* rdram, u32 address, u64 value);
u32 loadGuestU32(u8* rdram, u32 address);

// Appends the guest bytes (clipped as above) to the handle's stream with
// their addresses; the bytes taken. Module mutex held.
u64 appendGuestRange(mpeg::MpegModule& m, u32 handle, u8* rdram, u32 address, u32 length,
                     mpeg::StreamEvents& events);

// Wakes the threads waiting on the handle (no mutex held).
void wakeMovieWaiters(PS2Runtime* runtime, u32 handle, s32 result);

// Moves at most maxCount pending events of the handle that have stream
// callbacks to out; nothing while a copied-in callback runs. Mutex held.
void takePendingEvents(mpeg::MpegModule& m, u32 handle, mpeg::StreamEvents& out, size_t maxCount);
// Queues the title's callback for one event (no mutex held).
void dispatchGuestStreamCallback(u8* rdram, R5900Context* ctx, PS2Runtime* runtime,
                                 const mpeg::MpegStreamCallbackEvent& event,
                                 const mpeg::MpegRegisteredCallback& callback);
// Every callback of every event, in order.
void runStreamCallbacks(u8* rdram, R5900Context* ctx, PS2Runtime* runtime, const mpeg::StreamEvents& events);

}  // namespace ps2_stubs
