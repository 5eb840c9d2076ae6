// The sound player against a recording fake of the host voices: which
// sample a play request picks, its pitch, and how held voices are limited.
#include "audio/player/sound_driver_player.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "audio/spu2/spu2_test_support.h"

namespace audio {
namespace {

struct FakeVoices : HostVoices {
  struct Started {
    size_t samples;
    u32 rate;
    float pitch;
  };
  std::vector<Started> started;
  std::map<u32, bool> playing;  // id → still sounding
  std::vector<u32> released;
  u32 start(const std::vector<s16>& pcm, u32 rate, float pitch, float) override {
    started.push_back({pcm.size(), rate, pitch});
    const u32 id = u32(started.size());
    playing[id] = true;
    return id;
  }
  bool isPlaying(u32 voice) const override { return playing.at(voice); }
  void release(u32 voice) override {
    playing[voice] = false;
    released.push_back(voice);
  }
};

struct NoMovieStream : HostMovieStream {
  bool open(u32) override { return false; }
  bool wantsSubBuffer() override { return false; }
  void queue(const std::vector<s16>&) override {}
  void play() override {}
  bool isPlaying() override { return false; }
  void close() override {}
};

// A silent VAG of `blocks` blocks (28 samples each): the sample count tells
// the samples apart.
std::vector<u8> vag(u32 blocks, u32 rate = 22050) {
  return test::makeVagFile(std::vector<u8>(size_t(blocks) * 16, 0), rate, blocks * 16);
}

// A play request: words 0..6 with the pitch in the low half of word 2.
std::vector<u8> request(u32 voice, u16 pitch, std::vector<u32> addresses = {}) {
  std::vector<u32> words = {99, voice, pitch, 0, 0, 0, 0};
  for (size_t i = 0; i < addresses.size(); ++i) words[3 + i] = addresses[i];
  std::vector<u8> out(words.size() * 4);
  std::memcpy(out.data(), words.data(), out.size());
  return out;
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { player.setAudioReady(true); }
  void add(u32 blocks, u32 address, u32 rate = 22050) {
    const std::vector<u8> file = vag(blocks, rate);
    player.registerVagSample(file.data(), u32(file.size()), address);
  }
  void play(const std::vector<u8>& req, u32 function = 0x8010) {
    player.onIopRpc(kSoundDriverSid, function, req.data(), u32(req.size()));
  }
  FakeVoices voices;
  NoMovieStream noMovie;
  SoundDriverPlayer player{voices, noMovie, [] { return u64(0); }};
};

TEST_F(PlayerTest, PicksBankAddressThenRecentIndexThenLastSample) {
  play(request(30, 4096));
  EXPECT_TRUE(voices.started.empty());  // nothing registered yet
  add(1, 0x100000);
  add(2, 0x200000);
  add(3, 0x300000);
  play(request(30, 4096));  // no address in words 3..6, no voice index
  ASSERT_EQ(voices.started.size(), 1u);
  EXPECT_EQ(voices.started.back().samples, 3u * 28);
  play(request(30, 4096, {0x5, 0x100000}));  // word 3 below 0x1000, word 4 in the bank
  EXPECT_EQ(voices.started.back().samples, 1u * 28);
  play(request(1, 4096, {0x0FFF000}));  // not in the bank: recent entry 1
  EXPECT_EQ(voices.started.back().samples, 2u * 28);
  play(request(2, 4096, {0x0FFF000}), 0x8123);  // recent entry 2, already sounding
  EXPECT_EQ(voices.started.size(), 3u);
  play(request(2, 4096), 0x8200);  // not a play function
  EXPECT_EQ(voices.started.size(), 3u);
}

TEST_F(PlayerTest, PitchFromTheRequest) {
  add(1, 0x100000);
  const std::pair<u16, float> cases[] = {{8192, 0.5f}, {2048, 2.0f}, {0, 1.0f}, {4096, 1.0f}};
  for (const auto& [value, pitch] : cases) {
    voices.playing[u32(voices.started.size())] = false;  // let the last one finish
    play(request(30, value));
    EXPECT_FLOAT_EQ(voices.started.back().pitch, pitch) << value;
  }
}

TEST_F(PlayerTest, FifthVoiceStopsTheOldestAndALongOneStopsAll) {
  for (u32 i = 0; i < 5; ++i) add(i + 1, 0x100000 * (i + 1));
  for (u32 i = 0; i < 5; ++i) play(request(30, 4096, {0x100000 * (i + 1)}));
  ASSERT_EQ(voices.started.size(), 5u);
  EXPECT_EQ(voices.released, std::vector<u32>{1});
  // A finished voice plays again; the same address while sounding does not.
  play(request(30, 4096, {0x500000}));
  EXPECT_EQ(voices.started.size(), 5u);
  voices.playing[5] = false;
  play(request(30, 4096, {0x500000}));
  EXPECT_EQ(voices.started.size(), 6u);

  add(20, 0x600000, 100);  // 560 samples at 100 Hz: over five seconds
  play(request(30, 4096, {0x600000}));
  EXPECT_EQ(voices.started.size(), 7u);
  for (u32 id = 1; id <= 6; ++id) EXPECT_FALSE(voices.playing[id]) << id;
  player.stopAll();
  EXPECT_FALSE(voices.playing[7]);
}

TEST_F(PlayerTest, RegistrationRulesAndAudioReady) {
  std::vector<u8> bad = vag(1);
  bad[0] = 'X';
  player.registerVagSample(bad.data(), u32(bad.size()), 0x100000);
  player.registerVagSample(bad.data(), 47, 0x100000);
  play(request(30, 4096));
  EXPECT_TRUE(voices.started.empty());

  player.setAudioReady(false);
  add(1, 0x100000);
  play(request(30, 4096));
  EXPECT_TRUE(voices.started.empty());  // collected, not played
  player.setAudioReady(true);
  play(request(30, 4096));
  EXPECT_EQ(voices.started.size(), 1u);
}

}  // namespace
}  // namespace audio
