// Movie audio from the host feed to the device: PCM packets pushed through
// the movie module reach the sound player, whose stream the audio thread
// adds to the SPU2 blocks; the device receives the movie's samples in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "audio/player/sound_driver_player.h"
#include "mpeg/pss_test_support.h"
#include "runtime/host_ports.h"
#include "runtime/host_sound_player.h"
#include "runtime/host_threads.h"
#include "runtime/ps2_runtime.h"
#include "stubs/libmpeg.h"

namespace {

constexpr u32 kHandle = 0x300000;
constexpr u32 kInterleave = 512;
constexpr size_t kFrames = 2 * 16384;

void put32(std::vector<u8>& out, u32 v) {
  for (int i = 0; i < 4; ++i) out.push_back(u8(v >> (8 * i)));
}

s16 leftSample(size_t frame) { return s16(frame * 3 + 1); }
s16 rightSample(size_t frame) { return s16(-s32(frame) * 5 - 2); }

// The movie's audio body: "SShd" and "SSbd" headers, then blocks of
// kInterleave bytes of left and of right samples.
std::vector<u8> movieAudio() {
  std::vector<u8> out;
  out.insert(out.end(), {'S', 'S', 'h', 'd'});
  for (u32 v : {24u, 1u, 48000u, 2u, kInterleave, 0u, 0u}) put32(out, v);
  out.insert(out.end(), {'S', 'S', 'b', 'd'});
  put32(out, u32(kFrames * 4));
  const size_t perBlock = kInterleave / 2;
  for (size_t base = 0; base < kFrames; base += perBlock) {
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
  }
  void play() override {}
  void stop() override {}
  std::vector<int16_t> samples;

 private:
  std::atomic<u8>& stop_;
  size_t blocks_;
};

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
  RecordingStream stream(stop, kFrames / kAudioBlockFrames + 1);
  SilentSource source;
  runAudioFeed(rt, stream, source, stop);
  const std::vector<int16_t>& out = stream.samples;
  const auto first = std::find_if(out.begin(), out.end(), [](int16_t s) { return s != 0; });
  ASSERT_NE(first, out.end());
  const size_t at = size_t(first - out.begin());
  ASSERT_EQ(at % 2, 0u);
  ASSERT_GE(out.size(), at + kFrames * 2);
  size_t wrong = 0;
  for (size_t f = 0; f < kFrames; ++f)
    wrong += out[at + 2 * f] != leftSample(f) || out[at + 2 * f + 1] != rightSample(f);
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
