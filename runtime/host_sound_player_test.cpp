// The host sound player in the runtime: closed VAG files reach its bank and
// a sound RPC starts a voice in the mixer. Movie audio from the host feed to
// the device: PCM packets pushed through
// the movie module reach the sound player, whose stream the audio thread
// adds to the SPU2 blocks; the device receives the movie's samples in order,
// in process and in a windowed run of the program under a virtual display
// whose audio goes to SDL's disk driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "audio/player/sound_driver_player.h"
#include "mpeg/mpeg_test_support.h"
#include "mpeg/pss_test_support.h"
#include "runtime/testing/runtime_test_support.h"
#include "runtime/host_ports.h"
#include "runtime/host_sound_player.h"
#include "runtime/host/host_threads.h"
#include "runtime/ps2_runtime.h"
#include "sif/sdk_binding.h"
#include "stubs/libmpeg.h"
#include "stubs/sdk_runtime_state.h"

namespace {

constexpr u32 kHandle = 0x300000;
constexpr u32 kInterleave = 512;
constexpr size_t kFrames = 2 * 16384 + 1024;  // the last sub-buffer padded

void put32(std::vector<u8>& out, u32 v) {
  for (int i = 0; i < 4; ++i) out.push_back(u8(v >> (8 * i)));
}

s16 leftSample(size_t frame) { return s16(frame * 3 + 1); }
s16 rightSample(size_t frame) { return s16(-s32(frame) * 5 - 2); }

// The movie's audio body: "SShd" and "SSbd" headers, then blocks of
// kInterleave bytes of left and of right samples.
std::vector<u8> movieAudio(size_t frames = kFrames) {
  std::vector<u8> out;
  out.insert(out.end(), {'S', 'S', 'h', 'd'});
  for (u32 v : {24u, 1u, 48000u, 2u, kInterleave, 0u, 0u}) put32(out, v);
  out.insert(out.end(), {'S', 'S', 'b', 'd'});
  put32(out, u32(frames * 4));
  const size_t perBlock = kInterleave / 2;
  for (size_t base = 0; base < frames; base += perBlock) {
    for (int channel = 0; channel < 2; ++channel) {
      for (size_t i = 0; i < perBlock; ++i) {
        const s16 s = channel ? rightSample(base + i) : leftSample(base + i);
        out.push_back(u8(s));
        out.push_back(u8(u16(s) >> 8));
      }
    }
  }
  return out;
}

// Offset in frames of the movie's samples in interleaved stereo output, with
// the count of frames that follow it in order.
struct Found {
  size_t at = 0;
  size_t inOrder = 0;
};
Found findMoviePcm(const int16_t* out, size_t samples) {
  Found f;
  const int16_t* first = std::find_if(out, out + samples, [](int16_t s) { return s != 0; });
  f.at = size_t(first - out) / 2;
  while (2 * (f.at + f.inOrder) + 1 < samples && out[2 * (f.at + f.inOrder)] == leftSample(f.inOrder) &&
         out[2 * (f.at + f.inOrder) + 1] == rightSample(f.inOrder))
    ++f.inOrder;
  return f;
}

// As findMoviePcm, for a device that runs in real time: silence between the
// movie's frames is an underrun of a starved host and is skipped; a frame
// lost or repeated still ends the count.
Found findMoviePcmAcrossUnderruns(const int16_t* out, size_t samples) {
  Found f = findMoviePcm(out, samples);
  for (size_t at = f.at + f.inOrder; 2 * at + 1 < samples; ++at) {
    if (out[2 * at] == leftSample(f.inOrder) && out[2 * at + 1] == rightSample(f.inOrder)) ++f.inOrder;
    else if (out[2 * at] != 0 || out[2 * at + 1] != 0) break;
  }
  return f;
}

// Private-stream packets of at most 2000 body bytes, each with the 4-byte
// sub-stream header the player skips.
std::vector<u8> moviePss(const std::vector<u8>& body) {
  std::vector<u8> out;
  for (size_t at = 0; at < body.size(); at += 2000) {
    std::vector<u8> payload = {0xA0, 0, 0, 0};
    payload.insert(payload.end(), body.begin() + long(at), body.begin() + long(std::min(body.size(), at + 2000)));
    mpeg::testing::appendPackHeader(out, true);
    mpeg::testing::appendPes(out, {0xBD, true, -1, -1}, payload.data(), payload.size());
  }
  mpeg::testing::appendPackHeader(out, true);
  return out;
}

class SilentSource final : public AudioFrameSource {
 public:
  u64 pullFrames(int16_t* frames, u64 count) override {
    std::fill(frames, frames + count * 2, 0);
    return count;
  }
  u64 queuedFrames() override { return 0; }
  u64 dropFrames(u64 count, u64) override { return count; }
  AudioOutputStats stats() override { return {}; }
};

class RecordingStream final : public platform::HostAudioStream {
 public:
  RecordingStream(std::atomic<u8>& stop, size_t blocks) : stop_(stop), blocks_(blocks) {}
  bool hasProcessedBuffer() override { return true; }
  void update(const int16_t* frames, uint32_t count) override {
    samples.insert(samples.end(), frames, frames + count * 2);
    if (samples.size() >= blocks_ * kAudioBlockFrames * 2) stop_ = 1;
    if (afterBlock) afterBlock();
  }
  std::function<void()> afterBlock;
  void play() override {}
  void stop() override {}
  std::vector<int16_t> samples;

 private:
  std::atomic<u8>& stop_;
  size_t blocks_;
};

TEST(HostSoundPlayer, ClosedVagFilesReachThePlayerAndASoundRpcStartsAVoice) {
  runtime_test::EnvScope headless("VELQUOR_HEADLESS", "1");
  ps2_stubs::SdkBinding binding;
  PS2Runtime rt;
  rt.attachSdk(&binding);
  ASSERT_TRUE(rt.initialize("sound"));
  std::vector<u8> vag(48 + 4 * 16, 0);
  std::memcpy(vag.data(), "VAGp", 4);
  vag[15] = 4 * 16;  // big-endian data size
  ps2_stubs::SdkRuntimeState& sdk = ps2_stubs::sdkState(&rt);
  ASSERT_TRUE(sdk.vagSampleSink);
  sdk.vagSampleSink(vag.data(), vag.size(), 0x123000);
  const u32 request[5] = {0, 0, 4096, 0, 0};  // no bank address: the last sample
  const u8* data = reinterpret_cast<const u8*>(request);
  rt.soundPlayer()->onIopRpc(audio::kSoundDriverSid, 0x8010, data, sizeof request);
  EXPECT_EQ(rt.sound()->mixer.voiceCount(), 0u) << "headless: no audio device, no voices";
  rt.soundPlayer()->setAudioReady(true);
  rt.soundPlayer()->onIopRpc(audio::kSoundDriverSid, 0x8010, data, sizeof request);
  EXPECT_EQ(rt.sound()->mixer.voiceCount(), 1u);
  rt.soundPlayer()->stopAll();
  EXPECT_EQ(rt.sound()->mixer.voiceCount(), 0u);
}

TEST(MovieAudioFeed, HostFedPcmReachesTheDeviceInOrder) {
  PS2Runtime rt;
  ASSERT_TRUE(rt.PS2Memory::initialize());
  rt.soundPlayer()->setAudioReady(true);
  ps2_stubs::resetMpegState(&rt);
  ps2_stubs::mpegOnStreamStart(&rt);
  const std::vector<u8> pss = moviePss(movieAudio());
  // The pre-roll before the handle exists reaches it at create.
  ASSERT_EQ(ps2_stubs::mpegFeedStreamData(pss.data(), 1000, &rt), 1000u);
  R5900Context ctx;
  ctx.reset();
  ctx.gpr[GPR_A0].d[0] = kHandle;
  ctx.gpr[GPR_A1].d[0] = 0x310000;
  ctx.gpr[GPR_A2].d[0] = 0x1000;
  ps2_stubs::sceMpegCreate(rt.rdram(), &ctx, &rt);
  ASSERT_EQ(ps2_stubs::mpegFeedStreamData(pss.data() + 1000, pss.size() - 1000, &rt), pss.size() - 1000);
  EXPECT_GE(rt.soundPlayer()->movieAudioClock(), 0.0) << "the clock runs from the first sub-buffer";

  std::atomic<u8> stop{0};
  RecordingStream stream(stop, 3 * 16384 / kAudioBlockFrames + 1);
  // The game thread's picture requests pump the movie stream meanwhile.
  stream.afterBlock = [&rt] { rt.soundPlayer()->pumpMovieAudio(); };
  SilentSource source;
  runAudioFeed(rt, stream, source, stop);
  const Found found = findMoviePcm(stream.samples.data(), stream.samples.size());
  EXPECT_EQ(found.at, 0u);
  EXPECT_EQ(found.inOrder, kFrames);
}

TEST(MovieAudioFeed, WindowedRunWritesTheMoviePcmToTheDiskDriversFile) {
  if (!platform::isRegularFile("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb not installed";
  if (!mpeg::testing::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  runtime_test::ScratchFolder dir;
  const mpeg::testing::StreamSpec spec{64, 48, "30000/1001", 60, 2};
  ASSERT_TRUE(mpeg::testing::makeElementaryStream(spec, dir.path + "/movie.m2v"));
  std::vector<u8> es = mpeg::testing::readFile(dir.path + "/movie.m2v");
  es.insert(es.end(), {0x00, 0x00, 0x01, 0xB7});
  constexpr size_t kMovieFrames = 2 * 48000;
  std::vector<u8> pss = moviePss(movieAudio(kMovieFrames));
  const std::vector<u8> video = mpeg::testing::muxVideo(es, 2048, {0xE0, true, 0, -1}, true);
  pss.insert(pss.end(), video.begin(), video.end());
  mpeg::testing::writeFile(dir.path + "/movie.pss", pss);
  const std::string raw = dir.path + "/audio.raw";
  const runtime_test::ChildResult r = runtime_test::runChild(
      std::string(VELQUOR_TEST_SOURCE_DIR) + "/scripts/with-xvfb",
      {"1280x800x24", runtime_test::binaryPath("tests/runtime_test_guest"),
       runtime_test::writeBootElf(dir.path)},
      {"VELQUOR_TEST_GUEST_MODE=movie", "VELQUOR_TEST_MOVIE=" + dir.path + "/movie.pss", "SDL_AUDIODRIVER=disk",
       "SDL_DISKAUDIOFILE=" + raw, "VELQUOR_VOLUME=100", "VELQUOR_MAX_VSYNCS=1200", "XDG_CONFIG_HOME=" + dir.path},
      dir.path);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_NE(r.err.find("[test-guest] movie ended"), std::string::npos) << r.err;
  const std::vector<u8> bytes = mpeg::testing::readFile(raw);
  const Found found =
      findMoviePcmAcrossUnderruns(reinterpret_cast<const int16_t*>(bytes.data()), bytes.size() / 2);
  // At least the sub-buffers of the movie's first second played, in order.
  EXPECT_GE(found.inOrder, 3 * 16384u) << "at frame " << found.at << " of " << bytes.size() / 4;
}

}  // namespace
