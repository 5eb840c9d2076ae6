// A translated guest program plays a movie through the SDK's MPEG calls:
// every picture arrives once and in order, its image buffer equal to
// ffmpeg's frame in the macroblock strip layout, and the audio stream
// callback sees every audio packet.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "guest/guest_run.h"
#include "guest/sdk/movie_reference.h"
#include "mpeg/mpeg_test_support.h"
#include "mpeg/pss_test_support.h"

namespace {
namespace fs = std::filesystem;

TEST(MovieGuestProgram, PlaysEveryPictureInOrderWithItsAudio) {
  if (!mpeg::testing::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  const fs::path base = fs::temp_directory_path() / ("velquor_sdkmovie_" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  const mpeg::testing::StreamSpec spec{48, 32, "30000/1001", 10, 2};
  const std::string esFile = (base / "movie.m2v").string();
  ASSERT_TRUE(mpeg::testing::makeElementaryStream(spec, esFile));
  std::vector<u8> es = mpeg::testing::readFile(esFile);
  // A movie's video ends with a sequence end code (the end test waits for it).
  es.insert(es.end(), {0x00, 0x00, 0x01, 0xB7});

  std::vector<u8> pss;
  size_t audioBytes = 0;
  for (size_t n : {100, 200, 300}) {
    const std::vector<u8> payload(n, u8(n));
    mpeg::testing::appendPackHeader(pss, true);
    mpeg::testing::appendPes(pss, {0xBD, true, 0, -1}, payload.data(), payload.size());
    audioBytes += n;
  }
  const std::vector<u8> video = mpeg::testing::muxVideo(es, 2048, {0xE0, true, 0, -1}, true);
  pss.insert(pss.end(), video.begin(), video.end());
  mpeg::testing::writeFile((base / "movie.pss").string(), pss);

  std::string expected = movie_reference::pictureLines(esFile, spec.width, spec.height, spec.frames);
  ASSERT_FALSE(expected.empty());
  char line[96];
  std::snprintf(line, sizeof line, "end 1 audio 3 packets %zu bytes\n", audioBytes);
  expected += line;

  // The host root is the boot file's folder: the program boots from a copy there.
  fs::copy_file(velquor_guest_test::binDir() + "guest_sdk_movie.elf", base / "movie.elf");
  const velquor_guest_test::RunResult r = velquor_guest_test::run(
      "cd " + base.string() + " && VELQUOR_HEADLESS=1 VELQUOR_TURBO=1 VELQUOR_MAX_VSYNCS=600 " +
      velquor_guest_test::binDir() +
      "guest_sdk_movie movie.elf -- movie.pss 2>stderr.txt");
  const std::vector<u8> err = mpeg::testing::readFile((base / "stderr.txt").string());
  EXPECT_EQ(r.code, 0) << std::string(err.begin(), err.end());
  EXPECT_EQ(r.out, expected);
  fs::remove_all(base);
}

}  // namespace
