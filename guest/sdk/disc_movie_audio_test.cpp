// A disc movie with PCM audio, played by the translated guest program in a
// window under a virtual display whose audio goes to SDL's disk driver:
// the driver's file holds the movie's samples in order and the pictures
// that are shown come in order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "guest/guest_run.h"
#include "mpeg/mpeg_test_support.h"
#include "mpeg/pss_test_support.h"

namespace {
namespace fs = std::filesystem;

constexpr u32 kInterleave = 512;
constexpr size_t kAudioFrames = 2 * 48000;

s16 sampleAt(size_t frame, int channel) { return channel ? s16(-s32(frame) * 11 - 5) : s16(frame * 7 + 3); }

void putWord(std::vector<u8>& out, u32 v) {
  for (int i = 0; i < 4; ++i) out.push_back(u8(v >> (8 * i)));
}

// "SShd" and "SSbd" headers, then blocks of kInterleave bytes per channel,
// cut into private-stream packets behind the 4-byte sub-stream header.
std::vector<u8> audioPackets() {
  std::vector<u8> body = {'S', 'S', 'h', 'd'};
  for (u32 v : {24u, 1u, 48000u, 2u, kInterleave, 0u, 0u}) putWord(body, v);
  body.insert(body.end(), {'S', 'S', 'b', 'd'});
  putWord(body, u32(kAudioFrames * 4));
  for (size_t base = 0; base < kAudioFrames; base += kInterleave / 2) {
    for (int channel = 0; channel < 2; ++channel) {
      for (size_t i = 0; i < kInterleave / 2; ++i) {
        const u16 s = u16(sampleAt(base + i, channel));
        body.insert(body.end(), {u8(s), u8(s >> 8)});
      }
    }
  }
  std::vector<u8> pss;
  for (size_t at = 0; at < body.size(); at += 2000) {
    std::vector<u8> payload = {0xA0, 0, 0, 0};
    payload.insert(payload.end(), body.begin() + long(at), body.begin() + long(std::min(body.size(), at + 2000)));
    mpeg::testing::appendPackHeader(pss, true);
    mpeg::testing::appendPes(pss, {0xBD, true, -1, -1}, payload.data(), payload.size());
  }
  return pss;
}

// Frames of the movie's audio found in order from the first non-zero sample,
// none lost or repeated. Silence between them is an underrun of a starved
// host (the device pulled before the game thread fed it) and is skipped.
size_t framesInOrder(const std::vector<u8>& raw) {
  const s16* out = reinterpret_cast<const s16*>(raw.data());
  const size_t frames = raw.size() / 4;
  auto silent = [out](size_t at) { return out[2 * at] == 0 && out[2 * at + 1] == 0; };
  size_t at = 0, n = 0;
  for (; at < frames; ++at) {
    if (out[2 * at] == sampleAt(n, 0) && out[2 * at + 1] == sampleAt(n, 1)) ++n;
    else if (!silent(at)) break;
  }
  return n;
}

TEST(DiscMovieAudio, WindowedRunWritesTheMoviePcmToTheDiskDriversFile) {
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
  if (!mpeg::testing::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  const fs::path base = fs::temp_directory_path() / ("velquor_discmovieaudio_" + std::to_string(::getpid()));
  const fs::path tree = base / "disc";
  fs::remove_all(base);
  fs::create_directories(tree);
  const mpeg::testing::StreamSpec spec{64, 48, "30000/1001", 60, 2};
  const std::string esFile = (base / "movie.m2v").string();
  ASSERT_TRUE(mpeg::testing::makeElementaryStream(spec, esFile));
  std::vector<u8> es = mpeg::testing::readFile(esFile);
  es.insert(es.end(), {0x00, 0x00, 0x01, 0xB7});
  std::vector<u8> pss = audioPackets();
  const std::vector<u8> video = mpeg::testing::muxVideo(es, 2048, {0xE0, true, 0, -1}, true);
  pss.insert(pss.end(), video.begin(), video.end());
  mpeg::testing::writeFile((tree / "MOVIE.PSS").string(), pss);
  fs::copy_file(velquor_guest_test::binDir() + "guest_sdk_disc_movie.elf", tree / "movie.elf");

  const fs::path raw = base / "audio.raw";
  const velquor_guest_test::RunResult r = velquor_guest_test::run(
      "cd " + base.string() + " && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + raw.string() +
      " VELQUOR_VOLUME=100 VELQUOR_MAX_VSYNCS=1200 XDG_CONFIG_HOME=" + base.string() +
      " '" + std::string(VELQUOR_TEST_SOURCE_DIR) + "/scripts/with-xvfb' 1280x800x24 " + velquor_guest_test::binDir() + "guest_sdk_disc_movie " +
      (tree / "movie.elf").string() + " -- 'cdrom0:\\MOVIE.PSS;1' 2>stderr.txt");
  EXPECT_EQ(r.code, 0);
  // Synced to the audio clock, late pictures may be dropped: the rest come in order.
  EXPECT_NE(r.out.find("end 1 after "), std::string::npos) << r.out;
  int last = -1, index = 0;
  for (size_t at = r.out.find("picture "); at != std::string::npos; at = r.out.find("picture ", at + 1)) {
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "picture %d", &index), 1);
    EXPECT_GT(index, last);
    last = index;
  }
  // At least the sub-buffers of the movie's first second played, in order.
  EXPECT_GE(framesInOrder(mpeg::testing::readFile(raw.string())), 3 * 16384u);
  fs::remove_all(base);
}

}  // namespace
