// The runtime's own host threads: "GameThread" runs the EE scheduler,
// "Spu2AudioThread" moves the SPU2 output into the host audio stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/host_media.h"
#include "platform/threads.h"

class PS2Runtime;
class AudioFrameSource;

constexpr uint32_t kAudioSampleRate = 48000;
constexpr uint32_t kAudioChannels = 2;
constexpr uint32_t kAudioBlockFrames = 1024;
constexpr uint64_t kAudioTrimAbove = 8192;
constexpr uint64_t kAudioTrimKeep = 2048;
constexpr uint64_t kAudioFastTrimAbove = 2048;
constexpr uint64_t kAudioFastTrimKeep = 1536;
constexpr uint64_t kAudioTrimCrossfade = 48;

// Frames to drop so the queue stays near the latency target.
uint64_t audioTrimFrames(uint64_t queued, bool fastForward);

void setHostThreadName(const std::string& name);
// Timer period and power settings, once per process (no-ops on this host).
void enableHighResolutionTiming();

// Every guest call nests one host call on the game thread (about 150 bytes
// each), so its stack bounds the guest's call depth: 64 MiB holds some
// 400,000 nested calls, far past a title's own thread stacks, and is used
// up before a runaway recursion has filled guest memory with its frames.
// Pages are taken only as used; the alternate signal stack lets the crash
// filter report the overflow.
constexpr size_t kGameThreadStackBytes = size_t{64} << 20;

// Raises std::system_error when the thread cannot be created.
platform::HostThread startGameThread(PS2Runtime* runtime, std::atomic<uint8_t>* finished);
std::thread startAudioThread(PS2Runtime* runtime, std::atomic<uint8_t>* stopAudio);

void gameThreadMain(PS2Runtime* runtime, std::atomic<uint8_t>* finished);
void audioThreadMain(PS2Runtime* runtime, std::atomic<uint8_t>* stopAudio);

// The audio thread's loop once the stream plays: park point, silence while
// paused, pull-and-trim otherwise. Returns when a stop flag is set.
void runAudioFeed(PS2Runtime& runtime, platform::HostAudioStream& stream, AudioFrameSource& source,
                  const std::atomic<uint8_t>& stopAudio);
