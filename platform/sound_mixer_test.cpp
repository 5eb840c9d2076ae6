// The sound mixer: voice length under pitch and rate, saturating addition
// onto the device block, and the movie stream's sub-buffer hand-over.
#include "platform/sound_mixer.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Output frames a voice sounds for, mixing in blocks of 64.
size_t playedFrames(SoundMixer& m, uint32_t id) {
  size_t frames = 0;
  std::vector<int16_t> block(128);
  while (m.isVoicePlaying(id) && frames < 1000000) {
    std::fill(block.begin(), block.end(), 0);
    m.mixInto(block.data(), 64);
    frames += 64;
  }
  return frames;
}

TEST(SoundMixer, VoiceLengthFollowsRateAndPitch) {
  struct Case {
    uint32_t rate;
    float pitch;
    size_t frames;  // output frames of 4800 samples, rounded up to a block
  } cases[] = {{48000, 1.0f, 4800}, {48000, 0.5f, 9600}, {48000, 2.0f, 2432}, {24000, 1.0f, 9600}};
  for (const Case& c : cases) {
    SoundMixer m;
    const uint32_t id = m.startVoice(std::vector<int16_t>(4800, 100), c.rate, c.pitch, 1.0f);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(playedFrames(m, id), c.frames) << c.rate << " " << c.pitch;
  }
}

TEST(SoundMixer, AddsSaturatingToBothChannelsWithVolume) {
  SoundMixer m;
  m.startVoice(std::vector<int16_t>(16, 30000), 48000, 1.0f, 1.0f);
  m.startVoice(std::vector<int16_t>(16, -1000), 48000, 1.0f, 0.5f);
  std::vector<int16_t> block = {10000, -30000, 0, 0};
  m.mixInto(block.data(), 2);
  EXPECT_EQ(block, (std::vector<int16_t>{32767, -500, 29500, 29500}));
}

TEST(SoundMixer, RefusesWhatCannotPlay) {
  SoundMixer m;
  EXPECT_EQ(m.startVoice({}, 48000, 1.0f, 1.0f), 0u);
  EXPECT_EQ(m.startVoice({1}, 0, 1.0f, 1.0f), 0u);
  EXPECT_EQ(m.startVoice({1}, 48000, 0.0f, 1.0f), 0u);
  EXPECT_FALSE(m.openMovie(0));
  EXPECT_FALSE(m.movieWantsSubBuffer());
}

TEST(SoundMixer, MovieStreamWantsAnotherSubBufferOnceOneIsConsumed) {
  SoundMixer m;
  ASSERT_TRUE(m.openMovie(24000));  // every input frame lasts two output frames
  std::vector<int16_t> sub(2 * 8);
  for (size_t i = 0; i < 8; ++i) sub[2 * i] = sub[2 * i + 1] = int16_t(i + 1);
  m.queueMovie(sub);
  m.queueMovie(sub);
  EXPECT_FALSE(m.movieWantsSubBuffer());
  std::vector<int16_t> block(2 * 16, 0);
  m.mixInto(block.data(), 16);
  EXPECT_EQ(block[0], 0) << "nothing sounds before play";
  m.playMovie();
  m.mixInto(block.data(), 16);
  EXPECT_EQ(block[0], 1);
  EXPECT_EQ(block[2], 1);
  EXPECT_EQ(block[4], 2);
  EXPECT_EQ(block[31], 8);
  EXPECT_TRUE(m.movieWantsSubBuffer());
  EXPECT_EQ(m.movieQueued(), 1u);
  m.closeMovie();
  EXPECT_FALSE(m.isMoviePlaying());
  EXPECT_EQ(m.movieQueued(), 0u);
}

}  // namespace
}  // namespace platform
