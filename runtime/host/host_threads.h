// The runtime's own host threads: "GameThread" runs the EE scheduler,
// "Spu2AudioThread" moves the SPU2 output into the host audio stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/host_media.h"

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

// Raises std::system_error when the thread cannot be created.
std::thread startGameThread(PS2Runtime* runtime, std::atomic<uint8_t>* finished);
std::thread startAudioThread(PS2Runtime* runtime, std::atomic<uint8_t>* stopAudio);

void gameThreadMain(PS2Runtime* runtime, std::atomic<uint8_t>* finished);
void audioThreadMain(PS2Runtime* runtime, std::atomic<uint8_t>* stopAudio);

// The audio thread's loop once the stream plays: park point, silence while
// paused, pull-and-trim otherwise. Returns when a stop flag is set.
void runAudioFeed(PS2Runtime& runtime, platform::HostAudioStream& stream, AudioFrameSource& source,
                  const std::atomic<uint8_t>& stopAudio);
