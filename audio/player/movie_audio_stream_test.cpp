// The movie stream against a fake host stream and a settable clock.
#include "audio/player/movie_audio_stream.h"

#include <gtest/gtest.h>

namespace audio {
namespace {

// room is the number of sub-buffers the stream will still take; each queue call uses one up, and
// the tests set it by hand.
struct FakeStream : HostMovieStream {
  u32 openedRate = 0;
  size_t room = 0;
  std::vector<std::vector<s16>> queued;
  bool playing = false;
  int plays = 0;
  bool open(u32 rate) override {
    openedRate = rate;
    return true;
  }
  bool wantsSubBuffer() override { return room > 0; }
  void queue(const std::vector<s16>& frames) override {
    --room;
    queued.push_back(frames);
  }
  void play() override {
    playing = true;
    ++plays;
  }
  bool isPlaying() override { return playing; }
  void close() override { playing = false; }
};

// Builds 40 bytes of header and body tag, then blocks of 1024 bytes, each worth 256 frames. The
// tests here don't check sample values, so every body byte is 1.
std::vector<u8> movieAudio(u32 blocks) {
  std::vector<u8> out = {'S', 'S', 'h', 'd'};
  auto put = [&](u32 v) {
    for (int i = 0; i < 4; ++i) out.push_back(u8(v >> (8 * i)));
  };
  put(24);
  for (u32 v : {1u, 44100u, 2u, 512u, 0u, 0u}) put(v);
  out.insert(out.end(), {'S', 'S', 'b', 'd'});
  put(blocks * 1024);
  out.resize(out.size() + blocks * 1024, 0x01);
  return out;
}

TEST(MovieAudioStream, PlaybackAndClockStartAtTheFirstQueuedSubBuffer) {
  FakeStream host;
  u64 fakeNow = 0;
  // The clock reads fakeNow by reference, so the test moves time by assigning to it.
  MovieAudioStream movie(host, [&fakeNow] { return fakeNow; });
  movie.setAudioReady(true);
  const std::vector<u8> bytes = movieAudio(80);  // 20480 frames
  fakeNow = 1'000'000'000;
  // After the 40 leading bytes only 960 remain, less than one 1024-byte block, so there are no
  // samples yet.
  movie.submit(bytes.data(), 1000);
  EXPECT_EQ(movie.clock(), -1.0);
  movie.submit(bytes.data() + 1000, bytes.size() - 1000);
  EXPECT_EQ(host.openedRate, 44100u);
  EXPECT_FALSE(movie.started());  // the stream has no room yet
  EXPECT_EQ(movie.clock(), -1.0);

  host.room = 1;
  fakeNow = 3'000'000'000;
  // One sub-buffer of the 20480 frames goes out; the other 4096 frames wait because room is back
  // at 0.
  movie.pump();
  ASSERT_EQ(host.queued.size(), 1u);
  EXPECT_EQ(host.queued[0].size(), kMovieSubBufferFrames * 2);
  EXPECT_TRUE(movie.started());
  EXPECT_EQ(host.plays, 1);
  // Half a second after the first sub-buffer was queued at 3 s; the time of the submissions, 1 s,
  // doesn't count.
  fakeNow = 3'500'000'000;
  EXPECT_DOUBLE_EQ(movie.clock(), 0.5);

  host.playing = false;  // ran dry: the pump restarts it
  // room is still 0, so this pump queues nothing and only calls play again.
  movie.pump();
  EXPECT_EQ(host.plays, 2);

  movie.reset();
  EXPECT_EQ(movie.clock(), -1.0);
  EXPECT_FALSE(movie.input().headerAccepted());
}

TEST(MovieAudioStream, NothingWhileAudioIsNotReady) {
  FakeStream host;
  // The host has room, so only the readiness flag can hold the audio back.
  host.room = 4;
  MovieAudioStream movie(host, [] { return u64(0); });
  const std::vector<u8> bytes = movieAudio(80);
  movie.submit(bytes.data(), bytes.size());
  movie.pump();
  EXPECT_TRUE(host.queued.empty());
  EXPECT_EQ(movie.clock(), -1.0);
}

}  // namespace
}  // namespace audio
