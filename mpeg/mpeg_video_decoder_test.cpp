// The decoder against ffmpeg's own answers on generated streams: picture
// count and sizes as ffprobe lists them, pixels as ffmpeg's bilinear RGBA.
#include "mpeg/mpeg_video_decoder.h"

#include <gtest/gtest.h>

#include "mpeg/mpeg_test_support.h"

namespace mpeg {
namespace {

using testing::MediaDir;
using testing::StreamSpec;

// Feeds in odd-sized pieces so pictures and start codes straddle feeds.
bool decodeAll(const std::vector<u8>& es, PictureQueue& queue, size_t piece = 777) {
  // One decoder takes all the pieces, so a picture cut by a feed boundary is completed by the next
  // feed. No piece carries a time stamp.
  MpegVideoDecoder decoder;
  for (size_t at = 0; at < es.size(); at += piece) {
    // The last piece may be short: 2000 bytes go in as 777, 777 and 446. A failed feed ends the
    // run without a flush.
    if (!decoder.feed(es.data() + at, std::min(piece, es.size() - at), queue, -1, -1)) return false;
  }
  // Without the drain, pictures still held when the input ends would be missing from the count.
  return decoder.flush(queue);
}

// The reference pixels are one flat run of frames back to back. The offset therefore advances by
// each picture's own byte count, not by a fixed frame size.
void expectMatchesReference(const PictureQueue& queue, const std::string& file) {
  const auto frames = testing::probeFrames(file);
  const std::vector<u8> rgba = testing::referenceRgba(file);
  // Must be fatal, since the loop indexes frames by the queue's size.
  ASSERT_EQ(queue.size(), frames.size());
  size_t offset = 0;
  for (size_t i = 0; i < queue.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(queue[i].width, frames[i].width);
    EXPECT_EQ(queue[i].height, frames[i].height);
    const size_t bytes = queue[i].pixels.size();
    // Four bytes per pixel without row gaps: 48 × 32 gives 6144 bytes.
    ASSERT_EQ(bytes, size_t(frames[i].width) * size_t(frames[i].height) * 4);
    // std::equal reads as many reference bytes as the picture has and does not check the end
    // itself.
    ASSERT_LE(offset + bytes, rgba.size());
    EXPECT_TRUE(std::equal(queue[i].pixels.begin(), queue[i].pixels.end(), rgba.begin() + long(offset)));
    offset += bytes;
  }
  // Catches reference data left over after the last picture.
  EXPECT_EQ(offset, rgba.size());
}

// Also used by the TEST_F cases below, which have no parameter and so must not call GetParam.
class DecoderVsFfmpeg : public ::testing::TestWithParam<StreamSpec> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the bodies can rely on the tools.
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  }
  MediaDir dir;
};

TEST_P(DecoderVsFfmpeg, PicturesEqualFfmpegFrames) {
  const std::string file = dir.path("s.m2v");
  ASSERT_TRUE(testing::makeElementaryStream(GetParam(), file));
  PictureQueue queue;
  ASSERT_TRUE(decodeAll(testing::readFile(file), queue));
  expectMatchesReference(queue, file);
}

// Every rate code 1..8, with and without B-frames, odd macroblock counts.
INSTANTIATE_TEST_SUITE_P(RateCodes, DecoderVsFfmpeg,
                         ::testing::Values(StreamSpec{48, 32, "24000/1001", 7, 2}, StreamSpec{48, 32, "24", 7, 0},
                                           StreamSpec{48, 32, "25", 7, 1}, StreamSpec{64, 48, "30000/1001", 10, 2},
                                           StreamSpec{80, 16, "30", 7, 2}, StreamSpec{32, 32, "50", 7, 2},
                                           StreamSpec{100, 20, "60000/1001", 7, 2},
                                           StreamSpec{32, 48, "60", 7, 0}),
                         [](const auto& info) { return "code" + std::to_string(info.index + 1); });

// The second stream's sequence header arrives in the middle of the input, so one decoder has to
// switch from 64 × 48 to 96 × 32 without losing pictures of the old size.
TEST_F(DecoderVsFfmpeg, SizeChangeKeepsPicturesOfBothSizes) {
  const std::string first = dir.path("a.m2v");
  const std::string second = dir.path("b.m2v");
  const std::string both = dir.path("ab.m2v");
  ASSERT_TRUE(testing::makeElementaryStream({64, 48, "30000/1001", 8, 2}, first));
  ASSERT_TRUE(testing::makeElementaryStream({96, 32, "30000/1001", 5, 2}, second));
  std::vector<u8> es = testing::readFile(first);
  const std::vector<u8> tail = testing::readFile(second);
  es.insert(es.end(), tail.begin(), tail.end());
  // ffprobe gets exactly the bytes the decoder is fed, so both see the same size change.
  testing::writeFile(both, es);

  PictureQueue queue;
  ASSERT_TRUE(decodeAll(es, queue, 1000));
  const auto frames = testing::probeFrames(both);
  ASSERT_EQ(queue.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(queue[i].width, frames[i].width) << i;
    EXPECT_EQ(queue[i].height, frames[i].height) << i;
  }
  // Pixels of each size run equal that stream's own frames from its start.
  for (const std::string& file : {first, second}) {
    // The runs are told apart by width alone, so the two streams need different widths, here 64
    // and 96.
    const int width = testing::probeFrames(file).front().width;
    const std::vector<u8> rgba = testing::referenceRgba(file);
    size_t offset = 0;
    for (const DecodedPicture& p : queue) {
      if (p.width != width) continue;
      ASSERT_LE(offset + p.pixels.size(), rgba.size());
      EXPECT_TRUE(std::equal(p.pixels.begin(), p.pixels.end(), rgba.begin() + long(offset)));
      offset += p.pixels.size();
    }
    // Proves that the width filter did not skip every picture, which would let the loop pass
    // without comparing anything.
    EXPECT_GT(offset, 0u);
  }
}

TEST_F(DecoderVsFfmpeg, FeedEdgesAndTimestamps) {
  const std::string file = dir.path("one.m2v");
  ASSERT_TRUE(testing::makeElementaryStream({32, 32, "30000/1001", 3, 0}, file));
  const std::vector<u8> es = testing::readFile(file);

  MpegVideoDecoder decoder;
  PictureQueue queue;
  // A null pointer with a length and a valid pointer with length 0 both count as empty input: they
  // succeed and leave the decoder unopened.
  EXPECT_TRUE(decoder.feed(nullptr, 16, queue, -1, -1));
  EXPECT_TRUE(decoder.feed(es.data(), 0, queue, -1, -1));
  EXPECT_FALSE(decoder.isOpen());

  // Half a stream: the picture still in the parser comes out by flush.
  const size_t half = es.size() / 2;
  // Only this feed carries time stamps, which belong to the first packet completed from it.
  ASSERT_TRUE(decoder.feed(es.data(), half, queue, 9000, 6000));
  EXPECT_TRUE(decoder.isOpen());
  EXPECT_LT(queue.size(), 3u);
  ASSERT_TRUE(decoder.feed(es.data() + half, es.size() - half, queue, -1, -1));
  ASSERT_TRUE(decoder.flush(queue));
  ASSERT_EQ(queue.size(), 3u);
  // The picture reports the pts 9000, not the dts 6000.
  EXPECT_EQ(queue.front().pts, 9000);
  EXPECT_EQ(queue.front().repeatCount, 0);

  // The second drain must succeed and add no picture again.
  EXPECT_TRUE(decoder.flush(queue));
  EXPECT_EQ(queue.size(), 3u);

  PictureQueue untimed;
  ASSERT_TRUE(decodeAll(es, untimed));
  ASSERT_FALSE(untimed.empty());
  // Pictures of an untimed stream keep -1; no time is made up for them.
  for (const DecodedPicture& p : untimed) EXPECT_EQ(p.pts, -1);
}

TEST(PictureDuration, RateCodeTable) {
  struct Case {
    u32 code;
    u8 n, d;
    u64 fields;
  };
  // With code 4, an extension n of 1 doubles the rate and halves two fields to one, while a d of 1
  // doubles the duration to four fields.
  const Case cases[] = {
      {0, 0, 0, 0},
      {9, 0, 0, 0},
      {15, 0, 0, 0},
      {1, 0, 0, 0x280000000},  // 23.976: 2.5 fields
      {2, 0, 0, 0x27F5C52DC},  // 24: 2.4975
      {4, 0, 0, 0x200000000},
      {5, 0, 0, 0x1FF7D0F17},  // 30: 1.998
      {7, 0, 0, 0x100000000},
      {8, 0, 0, 0x100000000},  // 0.999 clamps up to one field
      {4, 1, 0, 0x100000000},  // 59.94 through the extension
      {4, 0, 1, 0x400000000},
      {7, 0, 255, u64(256) << 32},  // whole-byte extensions do not overflow
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(pictureFieldsForRateCode(c.code, c.n, c.d), c.fields);
  }
  // Code 3 has no exact 32.32 value, so its ratio is compared: 60000 / 25025 is about 2.3976
  // fields.
  const u64 pal = pictureFieldsForRateCode(3, 0, 0);
  EXPECT_NEAR(double(pal) / double(kFieldPeriod), 2.3976, 1e-4);
}

}  // namespace
}  // namespace mpeg
