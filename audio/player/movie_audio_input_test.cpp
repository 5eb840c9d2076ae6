// Movie audio input: header search across submissions, the accepted and
// refused formats, deinterleaving, sub-buffers and the reset between movies.
#include "audio/player/movie_audio_input.h"

#include <gtest/gtest.h>

namespace audio {
namespace {

void put32(std::vector<u8>& out, u32 v) {
  for (int i = 0; i < 4; ++i) out.push_back(u8(v >> (8 * i)));
}

struct Format {
  u32 type = 1, rate = 48000, channels = 2, interleave = 512;
};

// "SShd" with a 24-byte header, then "SSbd" and `blocks` interleave blocks
// whose left samples count up from 0 and right samples down from -1.
std::vector<u8> movieAudio(const Format& f, u32 blocks, std::vector<u8> lead = {}) {
  std::vector<u8> out = std::move(lead);
  out.insert(out.end(), {'S', 'S', 'h', 'd'});
  put32(out, 24);
  for (u32 v : {f.type, f.rate, f.channels, f.interleave, 0u, 0u}) put32(out, v);
  out.insert(out.end(), {'S', 'S', 'b', 'd'});
  put32(out, blocks * f.interleave * 2);
  s16 l = 0, r = -1;
  for (u32 b = 0; b < blocks; ++b) {
    for (u32 k = 0; k < f.interleave / 2; ++k, ++l) out.insert(out.end(), {u8(l), u8(u16(l) >> 8)});
    for (u32 k = 0; k < f.interleave / 2; ++k, --r) out.insert(out.end(), {u8(r), u8(u16(r) >> 8)});
  }
  return out;
}

TEST(MovieAudioInput, AcceptsAndRefusesFormats) {
  struct Case {
    const char* name;
    Format format;
    bool accepted;
  };
  const Case cases[] = {
      {"48 kHz stereo 512", {}, true},
      {"interleave 511", {1, 48000, 2, 511}, false},
      {"type 0", {0, 48000, 2, 512}, false},
      {"one channel", {1, 48000, 1, 512}, false},
      {"rate 0", {1, 0, 2, 512}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieAudioInput in;
    const std::vector<u8> bytes = movieAudio(c.format, 2);
    in.submit(bytes.data(), bytes.size());
    EXPECT_EQ(in.headerAccepted(), c.accepted);
    EXPECT_EQ(in.unsupported(), !c.accepted);
    EXPECT_EQ(in.pendingSamples(), c.accepted ? 2u * 512 : 0u);
  }
}

TEST(MovieAudioInput, HeaderSplitAcrossSubmissionsAndDeinterleavedInOrder) {
  MovieAudioInput in;
  const std::vector<u8> bytes = movieAudio({}, 40, {0xAA, 0xBB});
  // The first cut falls inside "SShd".
  for (size_t cut : {size_t(4), size_t(37), size_t(900)}) {
    SCOPED_TRACE(cut);
    in.reset();
    in.submit(bytes.data(), cut);
    EXPECT_EQ(in.headerAccepted(), cut >= 2 + 32 + 8);
    in.submit(bytes.data() + cut, bytes.size() - cut);
    ASSERT_TRUE(in.headerAccepted());
    ASSERT_EQ(in.pendingSamples(), 40u * 512);
  }
  std::vector<s16> sub;
  const std::vector<u8> more = movieAudio({}, 100);
  in.reset();
  in.submit(more.data(), more.size());
  ASSERT_TRUE(in.takeSubBuffer(sub));
  ASSERT_EQ(sub.size(), kMovieSubBufferFrames * 2);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(sub[2 * i], s16(i));
    EXPECT_EQ(sub[2 * i + 1], s16(-1 - s16(i)));
  }
  EXPECT_EQ(in.pendingSamples(), 100u * 512 - kMovieSubBufferFrames * 2);
}

// A sub-buffer waits for 16384 frames while the body is still arriving; the
// movie's last frames come out padded with silence once the body is whole.
TEST(MovieAudioInput, TheLastFramesComeOutPaddedOnceTheBodyIsWhole) {
  MovieAudioInput in;
  const std::vector<u8> bytes = movieAudio({}, 100);  // 25600 frames
  const size_t headerBytes = 32 + 8;
  in.submit(bytes.data(), headerBytes + 60 * 1024);  // 15360 frames so far
  std::vector<s16> sub;
  EXPECT_FALSE(in.hasSubBuffer());
  EXPECT_FALSE(in.takeSubBuffer(sub));
  in.submit(bytes.data() + headerBytes + 60 * 1024, bytes.size() - headerBytes - 60 * 1024);
  EXPECT_TRUE(in.bodyComplete());
  ASSERT_TRUE(in.takeSubBuffer(sub));
  ASSERT_TRUE(in.takeSubBuffer(sub));
  ASSERT_EQ(sub.size(), kMovieSubBufferFrames * 2);
  EXPECT_EQ(sub[0], s16(16384));
  EXPECT_EQ(sub[2 * (25600 - 16384) - 2], s16(25599));
  EXPECT_EQ(sub[2 * (25600 - 16384)], 0);
  EXPECT_EQ(sub.back(), 0);
  EXPECT_FALSE(in.takeSubBuffer(sub));
}

TEST(MovieAudioInput, ResetLetsTheNextMoviePlayAfterARefusedOne) {
  MovieAudioInput in;
  const std::vector<u8> bad = movieAudio({1, 48000, 2, 511}, 1);
  in.submit(bad.data(), bad.size());
  ASSERT_TRUE(in.unsupported());
  const std::vector<u8> good = movieAudio({1, 44100, 2, 512}, 1);
  in.submit(good.data(), good.size());
  EXPECT_FALSE(in.headerAccepted());
  in.reset();
  in.submit(good.data(), good.size());
  EXPECT_TRUE(in.headerAccepted());
  EXPECT_EQ(in.rate(), 44100u);
}

TEST(MovieAudioInput, BuffersStayBounded) {
  MovieAudioInput in;
  const std::vector<u8> noise(5000, 0x11);
  in.submit(noise.data(), noise.size());
  const std::vector<u8> good = movieAudio({}, 1);
  in.submit(good.data(), good.size());
  EXPECT_TRUE(in.headerAccepted());

  // Bytes past the body are not kept; PCM nobody takes is capped.
  MovieAudioInput flood;
  const std::vector<u8> big = movieAudio({}, 4500);
  flood.submit(big.data(), big.size());
  flood.submit(noise.data(), noise.size());
  EXPECT_EQ(flood.pendingSamples(), kMaxPendingSamples);
}

}  // namespace
}  // namespace audio
