// Game and audio threads: latency trimming, the audio feed's park point and
// pause, thread names, and how the game thread ends.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "kernel/ee_scheduler.h"
#include "platform/threads.h"
#include "runtime/dispatch/guest_function_table.h"
#include "runtime/host_ports.h"
#include "runtime/host_sound_player.h"
#include "runtime/host/host_threads.h"
#include "runtime/ps2_runtime.h"
#include "runtime/host/host_session.h"

namespace {

// The cases sit on both sides of each threshold: 8192 and 2048 drop nothing, while one frame more
// cuts down to the keep level, 8193 - 2048 = 6145 and 2049 - 1536 = 513.
TEST(AudioTrim, KeepsTheLatencyTargetAboveTheThreshold) {
  const struct { u64 queued; bool fast; u64 drop; } cases[] = {
      {10000, false, 7952}, {8193, false, 6145}, {8192, false, 0}, {0, false, 0},
      {3000, true, 1464},   {2049, true, 513},   {2048, true, 0},  {32768, true, 31232}};
  for (const auto& c : cases) EXPECT_EQ(audioTrimFrames(c.queued, c.fast), c.drop) << c.queued << " fast=" << c.fast;
}

// A stream that always has room, so the feed never sleeps on it. It ends the feed itself by
// raising the stop flag at the chosen number of updates, which lets most tests run the loop on
// their own thread.
class FakeStream final : public platform::HostAudioStream {
 public:
  explicit FakeStream(std::atomic<u8>& stop, int stopAfter) : stop_(stop), stopAfter_(stopAfter) {}
  bool hasProcessedBuffer() override { return true; }
  void update(const int16_t* frames, uint32_t count) override {
    ASSERT_EQ(count, kAudioBlockFrames);
    bool silent = true;
    for (uint32_t i = 0; i < count * 2; ++i) silent = silent && frames[i] == 0;
    // A block counts as silent only if every sample of both channels is zero.
    silentBlocks += silent ? 1 : 0;
    last.assign(frames, frames + count * 2);
    if (++updates >= stopAfter_) stop_ = 1;
  }
  void play() override {}
  void stop() override {}
  int updates = 0;
  int silentBlocks = 0;
  std::vector<int16_t> last;

 private:
  std::atomic<u8>& stop_;
  int stopAfter_;
};

// Delivers a constant 1000, so a pulled block can never pass for silence. The queue length stays
// as set, whatever is pulled or dropped, so each block computes the same trim again.
class FakeSource final : public AudioFrameSource {
 public:
  u64 pullFrames(int16_t* frames, u64 count) override {
    ++pulls;
    for (u64 i = 0; i < count * 2; ++i) frames[i] = 1000;
    return count;
  }
  u64 queuedFrames() override { return queued; }
  u64 dropFrames(u64 count, u64 crossfade) override {
    dropped.push_back(count);
    fade = crossfade;
    return count;
  }
  AudioOutputStats stats() override { return {}; }
  u64 queued = 0;
  int pulls = 0;
  std::vector<u64> dropped;
  u64 fade = 0;
};

// Two updates mean two pulls and, above the threshold, two equal drops: 10000 queued gives 7952
// twice. At the threshold itself dropFrames is not called at all.
TEST(AudioFeed, PullsABlockAndTrimsTheQueueByPlayMode) {
  const struct { bool fast; u64 queued; std::vector<u64> drops; } cases[] = {
      {false, 10000, {7952, 7952}}, {true, 3000, {1464, 1464}}, {false, 8192, {}}, {true, 2048, {}}};
  for (const auto& c : cases) {
    PS2Runtime rt;
    rt.host().loop.fastForward = c.fast ? 1 : 0;
    std::atomic<u8> stop{0};
    FakeStream stream(stop, 2);
    FakeSource source;
    source.queued = c.queued;
    runAudioFeed(rt, stream, source, stop);
    EXPECT_EQ(source.pulls, 2);
    EXPECT_EQ(source.dropped, c.drops) << c.queued;
    if (!c.drops.empty()) {
      // The crossfade is recorded only by a drop, so it is checked only where one is expected.
      EXPECT_EQ(source.fade, 48u);
    }
    EXPECT_EQ(stream.silentBlocks, 0);
  }
}

// The sound player's voices ride on the SPU2 blocks, added with saturation.
TEST(AudioFeed, AddsTheSoundPlayersMixSaturating) {
  PS2Runtime rt;
  std::vector<int16_t> pcm(kAudioBlockFrames, 100);
  // A loud first sample forces the clamp: 1000 + 32000 = 33000, which is held at 32767 on both
  // channels. The rest of the voice adds 100.
  pcm[0] = 32000;
  rt.sound()->mixer.startVoice(pcm, 48000, 1.0f, 1.0f);
  std::atomic<u8> stop{0};
  FakeStream stream(stop, 1);
  FakeSource source;
  runAudioFeed(rt, stream, source, stop);
  ASSERT_EQ(stream.last.size(), size_t{kAudioBlockFrames} * 2);
  EXPECT_EQ(stream.last[0], 32767);
  EXPECT_EQ(stream.last[1], 32767);
  // Samples are interleaved in pairs, so index 1024 is the left sample of frame 512, where 1000 +
  // 100 gives 1100 without clamping.
  EXPECT_EQ(stream.last[kAudioBlockFrames], 1100);
}

// Three updates without a single pull show that a pause keeps the stream running and leaves the
// source's frames for later.
TEST(AudioFeed, WhilePausedFeedsSilenceWithoutTakingFrames) {
  PS2Runtime rt;
  rt.host().loop.paused = 1;
  std::atomic<u8> stop{0};
  FakeStream stream(stop, 3);
  FakeSource source;
  runAudioFeed(rt, stream, source, stop);
  EXPECT_EQ(source.pulls, 0);
  EXPECT_EQ(stream.silentBlocks, 3);
}

TEST(AudioFeed, ParkRequestIsAcknowledgedAndHeldUntilReleased) {
  PS2Runtime rt;
  rt.host().parking.audioParkRequest = 1;
  std::atomic<u8> stop{0};
  FakeStream stream(stop, 1);
  FakeSource source;
  // The feed needs its own thread here, because it blocks in the park until this thread releases
  // it.
  std::thread feed([&] { runAudioFeed(rt, stream, source, stop); });
  while (!rt.host().parking.audioParkAck.load()) std::this_thread::yield();
  // Gives a feed that failed to hold time to pull a block, which the next check would catch.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(source.pulls, 0);  // parked: nothing moves
  // After the release the feed withdraws its ack, pulls one block, and the stream's first update
  // stops it, hence exactly one pull.
  rt.releaseHostThreads();
  feed.join();
  EXPECT_EQ(rt.host().parking.audioParkAck.load(), 0);
  EXPECT_EQ(source.pulls, 1);
}

// The thread name is taken inside openStream because that call runs on the audio thread. The tests
// read the recorded fields after joining it.
class RecordingDevice final : public platform::HostAudioDevice {
 public:
  bool isReady() const override { return true; }
  std::unique_ptr<platform::HostAudioStream> openStream(uint32_t rate, uint32_t channels, uint32_t block) override {
    threadName = platform::currentThreadName();
    format = {rate, channels, block};
    return nullptr;  // a failed stream ends the thread at once
  }
  void setMasterVolume(float) override {}
  void close() override {}
  std::string threadName;
  std::vector<uint32_t> format;
};

TEST(AudioThread, IsNamedAndEndsAtOnceWithoutAStream) {
  PS2Runtime rt;
  auto* device = new RecordingDevice;
  // The session takes ownership; the raw pointer stays usable for the checks because the runtime
  // outlives them.
  rt.host().audioDevice.reset(device);
  FakeSource source;
  // Without a source the thread would skip openStream, and nothing would be recorded.
  rt.setAudioSource(&source);
  // Preset so that the final check proves the thread clears the ack on its way out, even though
  // the feed never ran.
  rt.host().parking.audioParkAck = 1;
  std::atomic<u8> stop{0};
  std::thread audio = startAudioThread(&rt, &stop);
  audio.join();
  EXPECT_EQ(device->threadName, "Spu2AudioThread");
  EXPECT_EQ(device->format, (std::vector<uint32_t>{48000, 2, 1024}));
  EXPECT_EQ(rt.host().parking.audioRunning.load(), 0);
  EXPECT_EQ(rt.host().parking.audioParkAck.load(), 0);
}

// --- game thread ----------------------------------------------------------------

constexpr u32 kEntry = 0x100000;
// One slot for each four-byte instruction word of the 256-byte module: 256 / 4 = 64. Only the
// first is filled.
GuestFunction gameTable[64];
// Guest functions are plain function pointers and cannot capture, so the test talks to gameEntry
// through globals. They are set before the thread starts and read after it is joined.
std::string seenThreadName;
int entryBehaviour = 0;  // 0 throw std error, 1 throw other, 2 exit 7, 3 stop the run

// Stands in for translated guest code and ends the run in the way the current case asks. The three
// throws unwind through the kernel to the handlers in gameThreadMain; the stop request returns
// normally.
void gameEntry(u8*, R5900Context*, PS2Runtime* rt) {
  seenThreadName = platform::currentThreadName();
  switch (entryBehaviour) {
    case 0: throw std::runtime_error("bad guest word");
    case 1: throw 42;
    case 2: throw GuestExitRequest{7};
    default: rt->requestStop();
  }
}

struct GameCase {
  int behaviour;
  const char* line;
  int exitCode;
};

TEST(GameThread, IsNamedAndReportsHowTheRunEnded) {
  registerMainModule({kEntry, kEntry + 256, 64, gameTable});
  gameTable[0] = gameEntry;
  // An empty line means no error may be printed. Both failures give exit code 1, a guest exit
  // passes on its own 7, and a plain stop leaves the initial 0.
  const GameCase cases[] = {{0, "Error during program execution: bad guest word\n", 1},
                            {1, "Error during program execution: unknown exception\n", 1},
                            {2, "", 7},
                            {3, "", 0}};
  for (const GameCase& c : cases) {
    PS2Runtime rt;
    ASSERT_TRUE(rt.PS2Memory::initialize());
    // Starts the guest at the module's first word, which is slot 0 and so gameEntry.
    rt.bootContext().pc = kEntry;
    entryBehaviour = c.behaviour;
    // Cleared for each case, so a name left by the previous run cannot satisfy the check.
    seenThreadName.clear();
    std::atomic<u8> finished{0};
    ::testing::internal::CaptureStderr();
    platform::HostThread game = startGameThread(&rt, &finished);
    // Joined before the capture is read, so the whole error line is in it.
    game.join();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(seenThreadName, "GameThread");
    EXPECT_EQ(finished.load(), 1);
    EXPECT_EQ(rt.exitCode(), c.exitCode) << c.behaviour;
    if (*c.line) {
      EXPECT_NE(err.find(c.line), std::string::npos) << err;
    } else {
      EXPECT_EQ(err.find("Error during program execution"), std::string::npos) << err;
    }
  }
  // Replaces the registration with an empty module, so later tests do not run into this table.
  registerMainModule({});
}

}  // namespace
