// A translated guest program plays a movie of the disc through the SDK's
// MPEG calls, fed by the CD stream it starts on the file: every picture
// arrives once and in order, equal to ffmpeg's frame in the strip layout,
// and the movie ends after the last one. The disc is a folder or an
// xorriso image; the movie is small enough for the first chunk, or long
// enough (padding between its video packets) that refills carry pictures
// up to the file's end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "guest/guest_run.h"
#include "guest/sdk/movie_reference.h"
#include "mpeg/mpeg_test_support.h"
#include "mpeg/pss_test_support.h"
#include "storage/cd/movie_feed.h"

namespace {
namespace fs = std::filesystem;

// The elementary stream in PES packets of 1024 bytes, each followed by
// padding packets so the file reaches about `total` bytes.
std::vector<u8> padPss(const std::vector<u8>& es, size_t total) {
  constexpr size_t kChunk = 1024, kPad = 2000;
  const size_t packets = (es.size() + kChunk - 1) / kChunk;
  const size_t padsPerPacket = total / packets / kPad + 1;
  const std::vector<u8> padding(kPad, 0xFF);
  std::vector<u8> pss;
  for (size_t at = 0; at < es.size(); at += kChunk) {
    mpeg::testing::appendPackHeader(pss, true);
    mpeg::testing::appendPes(pss, {0xE0, true, -1, -1}, es.data() + at, std::min(kChunk, es.size() - at));
    for (size_t k = 0; k < padsPerPacket; ++k) {
      mpeg::testing::appendPackHeader(pss, true);
      mpeg::testing::appendPes(pss, {0xBE, true, -1, -1}, padding.data(), padding.size());
    }
  }
  mpeg::testing::appendProgramEnd(pss);
  return pss;
}

struct DiscMovieCase {
  const char* name;
  bool image;        // the disc is an xorriso image of the folder
  const char* mode;  // "late": the decoder is created after the stream started;
                     // "drain": the program first reads the stream to the file's end
  size_t padTo;      // 0: the muxed video alone
  bool refills;      // the feed reaches the file's end by refills
  bool ffmpegMux = false;  // muxed by ffmpeg: no sequence end, no program end
};

void PrintTo(const DiscMovieCase& c, std::ostream* os) { *os << c.name; }

class DiscMovie : public ::testing::TestWithParam<DiscMovieCase> {};

TEST_P(DiscMovie, EveryPictureOnceInOrderThenTheEnd) {
  if (!mpeg::testing::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  const DiscMovieCase& c = GetParam();
  if (c.image && std::system("command -v xorriso >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xorriso";
  const fs::path base = fs::temp_directory_path() / ("velquor_discmovie_" + std::string(c.name) + "_" +
                                                     std::to_string(::getpid()));
  const fs::path tree = base / "disc";
  fs::remove_all(base);
  fs::create_directories(tree / "MOVIE");
  const mpeg::testing::StreamSpec spec{48, 32, "30000/1001", 12, 2};
  const std::string esFile = (base / "movie.m2v").string();
  ASSERT_TRUE(mpeg::testing::makeElementaryStream(spec, esFile));
  std::vector<u8> es = mpeg::testing::readFile(esFile);
  std::vector<u8> pss;
  if (c.ffmpegMux) {
    const std::string pssFile = (base / "movie.pss").string();
    ASSERT_TRUE(mpeg::testing::muxWithFfmpeg(esFile, pssFile));
    pss = mpeg::testing::readFile(pssFile);
  } else {
    es.insert(es.end(), {0x00, 0x00, 0x01, 0xB7});  // a sequence end, as the title's movies have
    pss = c.padTo ? padPss(es, c.padTo) : mpeg::testing::muxVideo(es, 2048, {0xE0, true, -1, -1}, true);
  }
  ASSERT_EQ(pss.size() > storage::kFirstMovieChunk, c.refills);
  mpeg::testing::writeFile((tree / "MOVIE" / "OPEN.PSS").string(), pss);

  std::string expected = movie_reference::pictureLines(esFile, spec.width, spec.height, spec.frames);
  ASSERT_FALSE(expected.empty());
  expected += "end 1 after " + std::to_string(spec.frames) + " pictures\n";

  std::string env = "VELQUOR_HEADLESS=1 VELQUOR_TURBO=1 VELQUOR_MAX_VSYNCS=2000 VELQUOR_VERBOSE_LOGS=1 ";
  if (c.image) {
    const fs::path iso = base / "disc.iso";
    ASSERT_EQ(velquor_guest_test::run("xorriso -as mkisofs -quiet -o " + iso.string() + " " + tree.string() + " 2>&1")
                  .code, 0);
    env += "VELQUOR_ISO_PATH=" + iso.string() + " ";
  }
  // The disc folder holds the boot file.
  fs::copy_file(velquor_guest_test::binDir() + "guest_sdk_disc_movie.elf", tree / "movie.elf");
  const fs::path errFile = base / "stderr.txt";
  const velquor_guest_test::RunResult r = velquor_guest_test::run(
      env + velquor_guest_test::binDir() + "guest_sdk_disc_movie " + (tree / "movie.elf").string() +
      " -- 'cdrom0:\\MOVIE\\OPEN.PSS;1' " + c.mode + " 2>" + errFile.string());
  const std::vector<u8> errBytes = mpeg::testing::readFile(errFile.string());
  const std::string err(errBytes.begin(), errBytes.end());
  EXPECT_EQ(r.code, 0) << err.substr(err.size() > 4000 ? err.size() - 4000 : 0);
  // Verbose logs also say on stdout how the boot file was found.
  const std::string bootLine = "Using argv boot path\n";
  EXPECT_EQ(r.out.starts_with(bootLine) ? r.out.substr(bootLine.size()) : r.out, expected);
  EXPECT_EQ(err.find("stage=producer-eof") != std::string::npos, c.refills);
  fs::remove_all(base);
}

INSTANTIATE_TEST_SUITE_P(
    Feeds, DiscMovie,
    ::testing::Values(DiscMovieCase{"folder", false, "", 0, false},
                      DiscMovieCase{"folderLate", false, "late", 0, false},
                      DiscMovieCase{"imageRefills", true, "", 5 << 20, true},
                      DiscMovieCase{"folderRefillsLate", false, "late", 5 << 20, true},
                      DiscMovieCase{"folderRefillsDrained", false, "drain", 5 << 20, true},
                      DiscMovieCase{"ffmpegMuxed", false, "", 0, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
