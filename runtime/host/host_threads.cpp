/*
 * Runs the guest on one host thread and feeds the audio stream on another, both steered through
 * atomics in the host session. The game thread starts the kernel, optionally restores a state,
 * runs guest code, and turns whatever ended it into an exit code before raising its finished flag.
 * The audio thread marks itself running, opens and primes a stream, then loops block by block
 * until stopped. In each round a park request comes before pause, and pause before normal
 * playback, so a parked feed touches neither source nor stream.
 */
#include "runtime/host/host_threads.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <vector>

#include "kernel/ee_scheduler.h"
#include "platform/threads.h"
#include "runtime/host_ports.h"
#include "runtime/host_sound_player.h"
#include "runtime/ps2_runtime.h"
#include "runtime/host/host_session.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

void sleepFor(int ms) { std::this_thread::sleep_until(SteadyClock::now() + std::chrono::milliseconds(ms)); }

}  // namespace

// Trimming starts above one level and cuts down to a lower one, so drops come now and then instead
// of at every block. At normal speed 10000 queued frames lose 7952 and leave 2048, while exactly
// 8192 lose none. In fast-forward 3000 lose 1464 and leave 1536. Each keep level is below its
// threshold, so the unsigned subtraction cannot wrap.
uint64_t audioTrimFrames(uint64_t queued, bool fastForward) {
  const uint64_t above = fastForward ? kAudioFastTrimAbove : kAudioTrimAbove;
  const uint64_t keep = fastForward ? kAudioFastTrimKeep : kAudioTrimKeep;
  return queued > above ? queued - keep : 0;
}

void setHostThreadName(const std::string& name) { platform::setCurrentThreadName(name); }

void enableHighResolutionTiming() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::beginTimerPeriod();
    platform::disablePowerThrottling();
  });
}

// The thread holds both raw pointers, so the runtime and the flag must outlive it.
platform::HostThread startGameThread(PS2Runtime* runtime, std::atomic<uint8_t>* finished) {
  return platform::HostThread(kGameThreadStackBytes, [runtime, finished] { gameThreadMain(runtime, finished); });
}

std::thread startAudioThread(PS2Runtime* runtime, std::atomic<uint8_t>* stopAudio) {
  return std::thread(audioThreadMain, runtime, stopAudio);
}

void gameThreadMain(PS2Runtime* runtime, std::atomic<uint8_t>* finished) {
  setHostThreadName("GameThread");
  try {
    EeScheduler* kernel = runtime->kernel();
    if (!kernel) throw std::runtime_error("no EE scheduler");
    kernel->start(runtime->rdram(), runtime->bootContext());
    const auto& bootRestore = runtime->host().loop.bootRestore;
    // An empty hook is skipped. A false result is thrown so that it shares the error path below
    // and ends with exit code 1.
    if (bootRestore && !bootRestore()) throw std::runtime_error("boot save state not restored");
    kernel->run();
  } catch (const GuestExitRequest& exit) {
    // A guest exit arrives as an exception out of the kernel; it sets the guest's own code and
    // prints no error.
    runtime->host().loop.runExitCode.store(exit.code, std::memory_order_release);
  } catch (const std::exception& e) {
    // Buffered standard output is pushed out first, so the error line follows what was printed
    // before it.
    std::fflush(stdout);
    std::fprintf(stderr, "Error during program execution: %s\n", e.what());
    runtime->host().loop.runExitCode.store(1, std::memory_order_release);
  } catch (...) {
    std::fflush(stdout);
    std::fprintf(stderr, "Error during program execution: unknown exception\n");
    runtime->host().loop.runExitCode.store(1, std::memory_order_release);
  }
  // Reached after a normal return and after every catch. It comes after the exit code is stored,
  // so a thread that acquires the flag also sees the code.
  finished->store(1, std::memory_order_release);
}

void runAudioFeed(PS2Runtime& rt, platform::HostAudioStream& stream, AudioFrameSource& source,
                  const std::atomic<uint8_t>& stopAudio) {
  std::vector<int16_t> block(static_cast<size_t>(kAudioBlockFrames) * kAudioChannels, 0);
  auto stopping = [&] { return stopAudio.load(std::memory_order_acquire) || rt.isStopRequested(); };
  while (!stopping()) {
    // Acknowledged only here, between blocks, so no pull or trim is under way while the ack
    // stands. A stop also ends the hold.
    if (rt.host().parking.audioParkRequest.load(std::memory_order_acquire)) {
      rt.host().parking.audioParkAck.store(1, std::memory_order_release);
      while (rt.host().parking.audioParkRequest.load(std::memory_order_acquire) && !stopping()) sleepFor(1);
      rt.host().parking.audioParkAck.store(0, std::memory_order_release);
      continue;
    }
    // Silence keeps the stream supplied while the source's queue is left alone.
    if (rt.host().loop.paused.load(std::memory_order_acquire)) {
      if (stream.hasProcessedBuffer()) {
        std::fill(block.begin(), block.end(), 0);
        stream.update(block.data(), kAudioBlockFrames);
      } else {
        sleepFor(4);
      }
      continue;
    }
    if (!stream.hasProcessedBuffer()) {
      // A block lasts about 21 ms (1024 / 48000), so a 4 ms poll finds a free buffer in good time.
      sleepFor(4);
      continue;
    }
    source.pullFrames(block.data(), kAudioBlockFrames);
    // Must follow the pull, which fills the block that the player's voices are added to.
    if (rt.sound()) rt.sound()->mixer.mixInto(block.data(), kAudioBlockFrames);
    const bool fast = rt.host().loop.fastForward.load(std::memory_order_acquire) != 0;
    // Measured after the pull, so only the frames still waiting count towards the latency.
    const uint64_t drop = audioTrimFrames(source.queuedFrames(), fast);
    if (drop) source.dropFrames(drop, kAudioTrimCrossfade);
    stream.update(block.data(), kAudioBlockFrames);
  }
}

void audioThreadMain(PS2Runtime* runtime, std::atomic<uint8_t>* stopAudio) {
  setHostThreadName("Spu2AudioThread");
  // Raised before the stream is opened, so a park request made meanwhile waits for this thread.
  runtime->host().parking.audioRunning.store(1, std::memory_order_release);
  std::unique_ptr<platform::HostAudioStream> stream;
  if (runtime->host().audioDevice && runtime->audioSource())
    stream = runtime->host().audioDevice->openStream(kAudioSampleRate, kAudioChannels, kAudioBlockFrames);
  if (stream) {
    const std::vector<int16_t> silence(static_cast<size_t>(kAudioBlockFrames) * kAudioChannels, 0);
    // One silent block is queued before play, so the stream does not start empty.
    stream->update(silence.data(), kAudioBlockFrames);
    stream->play();
    runAudioFeed(*runtime, *stream, *runtime->audioSource(), *stopAudio);
    stream->stop();
  }
  // Also reached when no stream was opened; the cleared running flag releases a game thread still
  // waiting for an ack.
  runtime->host().parking.audioParkAck.store(0, std::memory_order_release);
  runtime->host().parking.audioRunning.store(0, std::memory_order_release);
}
