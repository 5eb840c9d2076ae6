/*
 * Runs the movie feed through sceCdStStart, sceCdStRead and refillMovieStream against a fake
 * decoder port, then checks the port's call list, the bytes it was fed and cd.movieRefill. The
 * fixture writes a 10 MiB movie under the disc root and resolves it, which gives the tests its
 * start sector. A start feeds 4 MiB and a default refill 1 MiB, so six refills finish the file.
 * The tests vary the start sector, the file extension, the budget and how much the port accepts.
 */
#include "storage/cd/movie_feed.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "storage/cd/cd_state.h"
#include "storage/cd/cd_stream.h"
#include "storage/cd/cd_test_support.h"

namespace storage {
namespace {

using testing::FakeRdram;
using testing::FakeStreamHost;
using testing::writeText;

constexpr uint64_t kMiB = 0x100000;

std::string movieBytes(size_t n) {
  std::string d(n, '\0');
  // i * 131 alone repeats every 256 bytes and would make all sectors alike; XOR with the sector
  // number i >> 11 sets neighbours apart, so misplaced sectors show up. The pattern repeats after
  // 256 sectors.
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<char>((i * 131) ^ (i >> 11));
  return d;
}

struct MovieFeedTest : testing::CdRootTest {
  FakeRdram g;
  FakeStreamHost host;
  std::string movie = movieBytes(10 * kMiB);
  RegisteredCdFile file;

  void SetUp() override {
    CdRootTest::SetUp();
    // Some tests match the log text, which is printed only with this on.
    cd.verboseLogs = true;
    writeText(root / "MOVIE" / "OPEN.PSS", movie);
    ASSERT_TRUE(cd.resolveCdFile("MOVIE/OPEN.PSS", file));
  }
  void start(uint32_t lbn) { ASSERT_EQ(sceCdStStart(cd, g, {lbn, 0x3000}, host), 1); }
  uint64_t refill(uint64_t budget = kMovieRefillBudget) { return refillMovieStream(cd, host.port, budget); }
};

TEST_F(MovieFeedTest, StartFeedsFourMiBAndRefillsFeedTheRestToTheEnd) {
  ::testing::internal::CaptureStderr();
  start(file.lbn);
  EXPECT_EQ(host.port.calls, (std::vector<std::string>{"start", "feed 4194304 4194304"}));
  EXPECT_TRUE(cd.movieRefill.active);
  EXPECT_EQ(cd.movieRefill.nextOffset, 4 * kMiB);
  // 10 MiB less the first 4 leaves six pieces of 1 MiB.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(refill(), kMiB) << k;
  EXPECT_FALSE(cd.movieRefill.active);
  EXPECT_EQ(host.port.calls.back(), "end");
  // A request after the end feeds nothing; feedCount staying at 6 below confirms it.
  EXPECT_EQ(refill(), 0u);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(host.port.fed, movie);
  EXPECT_EQ(cd.movieRefill.feedCount, 6u);
  EXPECT_NE(log.find("[velquor:boot167-refill] stage=armed active=1 baseLbn=0x100000 next=0x400000 size=0xa00000\n"),
            std::string::npos) << log;
  // The log counts from 0, so n=5 is the sixth refill. Its sector is 0x100000 + 0x900000 / 0x800 =
  // 0x101200.
  EXPECT_NE(log.find("[velquor:boot167-refill] stage=feed n=5 lbn=0x101200 offset=0x900000 requested=0x100000 "
                     "accepted=0x100000 next=0xa00000 remaining=0x0\n"
                     "[velquor:boot167-refill] stage=producer-eof total=0xa00000\n"),
            std::string::npos) << log;
}

TEST_F(MovieFeedTest, GuestReadsAtTheFileEndLeaveAnArmedFeedToEndTheMovie) {
  host.clock = false;  // every sector at once
  auto readToTheEnd = [&] {
    while (sceCdStRead(cd, g, {64, 0x10000, 0, 0x8000}, host) > 0) {
    }
  };
  start(file.lbn);
  readToTheEnd();  // ahead of the feed: its bytes still come
  // The guest has reached the file's end with 6 MiB still to feed, so no end may have been sent
  // yet.
  EXPECT_EQ(std::count(host.port.calls.begin(), host.port.calls.end(), "end"), 0);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(refill(), kMiB) << k;
  EXPECT_EQ(host.port.fed, movie);
  // The one end comes from the last refill.
  EXPECT_EQ(std::count(host.port.calls.begin(), host.port.calls.end(), "end"), 1);
  writeText(root / "other.bin", movieBytes(5000));  // no movie: nothing feeds, the reads end it
  RegisteredCdFile other;
  ASSERT_TRUE(cd.resolveCdFile("other.bin", other));
  // The first feed has finished and this file arms none, so the guest's own reads must signal the
  // end.
  start(other.lbn);
  readToTheEnd();
  EXPECT_EQ(host.port.calls.back(), "end");
}

TEST_F(MovieFeedTest, StartInsideTheFileFeedsFromThere) {
  // 1536 sectors of 2048 bytes are 3 MiB; the 4 MiB chunk from there leaves nextOffset at 7 MiB.
  start(file.lbn + 1536);
  EXPECT_EQ(host.port.fed, movie.substr(3 * kMiB, 4 * kMiB));
  EXPECT_EQ(cd.movieRefill.nextOffset, 7 * kMiB);
}

TEST_F(MovieFeedTest, OnlyExactPssExtensionsInsideTheirRangeAreFed) {
  writeText(root / "movie.Pss", movieBytes(5000));
  writeText(root / "small.pss", movieBytes(5000));
  RegisteredCdFile mixed, lower;
  ASSERT_TRUE(cd.resolveCdFile("movie.Pss", mixed));
  ASSERT_TRUE(cd.resolveCdFile("small.pss", lower));
  start(mixed.lbn);
  EXPECT_EQ(host.port.calls, std::vector<std::string>{"start"});
  // 5000 bytes take up sectors 0 to 2, so +3 is the first one after them.
  start(lower.lbn + 3);  // past the file: the gap after its range
  EXPECT_TRUE(host.port.fed.empty());
  start(lower.lbn);
  EXPECT_EQ(host.port.fed, movieBytes(5000));
  EXPECT_FALSE(cd.movieRefill.active);  // all of it in the first chunk
  EXPECT_EQ(host.port.calls.back(), "end") << "its data has run out";
}

TEST_F(MovieFeedTest, RefillsTakeWholeSectorsExceptTheLastPiece) {
  start(file.lbn);
  EXPECT_EQ(refill(5000), 4096u);
  EXPECT_EQ(host.port.fed, movie.substr(0, 4 * kMiB + 4096));
  // State set by hand as if the file had 3000 bytes: the budget covers all that is left, so the
  // length is not cut to 2048.
  cd.movieRefill = {true, file.lbn, 0, 3000, 0};  // a 3000-byte tail
  EXPECT_EQ(refill(5000), 3000u);
  EXPECT_EQ(refill(0), 0u);
}

TEST_F(MovieFeedTest, PartialAcceptsRetryOrEndTheFeed) {
  start(file.lbn);
  host.port.acceptAtMost = 0;
  EXPECT_EQ(refill(), 0u);
  EXPECT_EQ(cd.movieRefill.nextOffset, 4 * kMiB);  // retried next time
  EXPECT_TRUE(cd.movieRefill.active);
  // Leaves nextOffset at 0x400000 + 1000 = 0x4003e8, inside a sector, which the next refill cannot
  // resume.
  host.port.acceptAtMost = 1000;
  EXPECT_EQ(refill(), 1000u);
  host.port.acceptAtMost = ~uint64_t{0};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(refill(), 0u);  // off a sector boundary: the feed ends
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("stage=unaligned-offset offset=0x4003e8"), std::string::npos);
  EXPECT_FALSE(cd.movieRefill.active);
}

TEST_F(MovieFeedTest, RefusedFirstChunkArmsNothingAndLoadsDisarm) {
  host.port.refuse = true;
  start(file.lbn);
  EXPECT_FALSE(cd.movieRefill.active);
  host.port.refuse = false;
  start(file.lbn);
  ASSERT_TRUE(cd.movieRefill.active);
  std::vector<uint8_t> block;
  cdSaveState(cd, block);
  size_t pos = 0;
  // Loading the block into the same state must drop the feed that was armed when it was saved.
  ASSERT_TRUE(cdLoadState(cd, block.data(), block.size(), pos));
  EXPECT_FALSE(cd.movieRefill.active);
  EXPECT_EQ(refill(), 0u);
}

}  // namespace
}  // namespace storage
