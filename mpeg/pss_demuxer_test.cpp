// The demultiplexer over streams from the test muxer: packs of both MPEG
// versions, PES headers, packets split across feeds, audio events and the
// sequence-header resynchronisation.
#include "mpeg/pss_demuxer.h"

#include <gtest/gtest.h>

#include "mpeg/mpeg_test_support.h"
#include "mpeg/pes_header.h"
#include "mpeg/pss_test_support.h"

namespace mpeg {
namespace {

using testing::PesSpec;

constexpr u32 kHandle = 0x1000;

// Gives each piece the address base + at, so addresses stay contiguous across feeds. The last
// piece may be shorter; piece must not be 0, or the loop never advances.
void feedInPieces(const DemuxContext& ctx, MpegStreamState& s, const std::vector<u8>& bytes, size_t piece,
                  StreamEvents& events, u32 base = 0, bool withAddresses = false) {
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    appendStreamData(ctx, s, bytes.data() + at, n, base + u32(at), events, withAddresses);
  }
}

TEST(PesHeader, Mpeg1AndMpeg2Fields) {
  const u8 payload[4] = {0xAA, 0xBB, 0xCC, 0xDD};
  struct Case {
    const char* name;
    PesSpec spec;
    size_t offset;
  };
  // Each offset is the 6 bytes of start code, id and length plus the header the muxer writes.
  // MPEG-2 adds 3 fixed bytes and 5 per time stamp: 9, 14, 19. The stuffed MPEG-1 case is 6 + 3
  // stuffing + 2 buffer-size + 10 time-stamp bytes = 21.
  const Case cases[] = {
      {"mpeg2 none", {0xE0, true, -1, -1}, 9},
      {"mpeg2 pts", {0xE0, true, 0x1FFFFFFFF, -1}, 14},
      {"mpeg2 pts dts", {0xE0, true, 0x123456789, 0x0ABCDEF01}, 19},
      {"mpeg1 marker", {0xE0, false, -1, -1}, 7},
      {"mpeg1 pts", {0xE0, false, 6006, -1}, 11},
      {"mpeg1 pts dts stuffed", {0xC0, false, 90000, 87000, false, 3, true}, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> packet;
    testing::appendPes(packet, c.spec, payload, sizeof(payload));
    const PesHeader h = parsePesHeader(packet.data(), packet.size());
    EXPECT_EQ(h.payloadOffset, c.offset);
    EXPECT_EQ(h.pts, c.spec.pts);
    EXPECT_EQ(h.dts, c.spec.pts < 0 ? -1 : c.spec.dts);
    EXPECT_EQ(packet[h.payloadOffset], 0xAA);
  }
  // Nothing follows the length field here, so the offset has to stop at the packet's end, 6,
  // rather than point past it.
  const u8 tiny[6] = {0, 0, 1, 0xE0, 0, 0};
  EXPECT_EQ(parsePesHeader(tiny, 6).payloadOffset, 6u);
}

class DemuxVideo : public ::testing::TestWithParam<std::tuple<bool, size_t>> {
 protected:
  void SetUp() override {
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  }
  testing::MediaDir dir;
};

// Pictures out of the muxed stream equal those of the bare elementary stream.
TEST_P(DemuxVideo, PicturesSurviveMuxingAndSplitFeeds) {
  const auto [mpeg2Packs, piece] = GetParam();
  const std::string file = dir.path("v.m2v");
  ASSERT_TRUE(testing::makeElementaryStream({48, 32, "30000/1001", 9, 2}, file));
  const std::vector<u8> es = testing::readFile(file);
  PesSpec spec;
  spec.mpeg2 = mpeg2Packs;
  spec.pts = 3003;
  const std::vector<u8> pss = testing::muxVideo(es, 600, spec, mpeg2Packs);

  // The reference is the bare stream decoded in one call; the flush brings out pictures the
  // decoder still holds back, which the demultiplexed side gets when its stream ends.
  PictureQueue direct;
  MpegVideoDecoder decoder;
  ASSERT_TRUE(decoder.feed(es.data(), es.size(), direct, -1, -1));
  ASSERT_TRUE(decoder.flush(direct));

  DemuxContext ctx{kHandle, 1, nullptr};
  MpegStreamState s;
  StreamEvents events;
  feedInPieces(ctx, s, pss, piece, events);
  // muxVideo closes with the program end code, and that alone has to end the stream, as no final
  // demuxPssBuffer call is made.
  EXPECT_TRUE(s.ended);
  EXPECT_TRUE(s.demuxBuffer.empty());
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(s.pictureFields, 0x200000000u);
  ASSERT_EQ(s.pictures.size(), direct.size());
  // Only pixels are compared: the direct decode was fed without time stamps, so pts would differ.
  for (size_t i = 0; i < direct.size(); ++i) EXPECT_EQ(s.pictures[i].pixels, direct[i].pixels) << i;
  // The stamp comes from the first packet, the only one in which muxVideo leaves a pts.
  EXPECT_EQ(s.pictures.front().pts, 3003);
}

// One byte at a time splits every start code and header, 13 drifts across packet borders, 4096
// holds several 600-byte chunks, and 1 MiB passes the whole stream at once.
INSTANTIATE_TEST_SUITE_P(Packs, DemuxVideo,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(size_t(1), size_t(13), size_t(4096),
                                                                                   size_t(1) << 20)));

// The second pack header marks where a length-0 packet ends, since such a packet runs to the next
// start code.
std::vector<u8> audioStream(const PesSpec& spec, const std::vector<u8>& payload) {
  std::vector<u8> out;
  testing::appendPackHeader(out, spec.mpeg2);
  testing::appendPes(out, spec, payload.data(), payload.size());
  testing::appendPackHeader(out, spec.mpeg2);
  return out;
}

TEST(Demux, AudioEventsByFeedAndCallbacks) {
  const std::vector<u8> payload = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<MpegRegisteredCallback> audioOnly = {{1, 0, 0x2000, 7, 1, true},
                                                         {2, 0, 0x3000, 8, 2, false}};
  struct Case {
    const char* name;
    PesSpec spec;
    bool guest;
    const std::vector<MpegRegisteredCallback>* callbacks;
    std::vector<u32> types;
  };
  const PesSpec bd{0xBD, true, 9000, -1};
  const PesSpec zero{0xBD, false, 9000, -1, true};
  // Host-fed audio yields both types even with no callbacks, while guest-fed audio needs a
  // matching one; the type 2 entry, whose last flag is false, brings no event.
  const Case cases[] = {
      {"host fed", bd, false, nullptr, {1, 2}},
      {"host fed, length 0", zero, false, nullptr, {1, 2}},
      {"guest, no callback", bd, true, nullptr, {}},
      {"guest, type 1 stream callback", bd, true, &audioOnly, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemuxContext ctx{kHandle, 1, c.callbacks};
    MpegStreamState s;
    StreamEvents events;
    const std::vector<u8> bytes = audioStream(c.spec, payload);
    // Pieces of 5 cut the headers and the 9-byte payload, so an event must describe the joined
    // packet, not a single feed.
    feedInPieces(ctx, s, bytes, 5, events, 0x100000, c.guest);
    ASSERT_EQ(events.size(), c.types.size());
    for (size_t i = 0; i < events.size(); ++i) {
      const MpegStreamCallbackEvent& e = events[i];
      EXPECT_EQ(e.type, c.types[i]);
      EXPECT_EQ(e.mpeg, kHandle);
      EXPECT_EQ(e.length, payload.size());
      EXPECT_EQ(e.pts, 9000);
      if (c.guest) {
        // The payload sits just before the closing pack header, 14 bytes for MPEG-2 or 12 for
        // MPEG-1. For bd the stream is 14 + 14 + 9 + 14 = 51 bytes, so data is 0x100000 + 51 - 9 -
        // 14 = 0x10001C.
        EXPECT_EQ(e.data, 0x100000u + u32(bytes.size() - payload.size() - (c.spec.mpeg2 ? 14 : 12)));
        EXPECT_EQ(e.callbacks.size(), 1u);
        EXPECT_TRUE(e.payload.empty());
      } else {
        EXPECT_EQ(e.data, 0u);
        EXPECT_EQ(e.payload, payload);
      }
    }
  }
}

TEST(Demux, SplitPackHeaderWaitsUnlessFinal) {
  std::vector<u8> pack;
  testing::appendPackHeader(pack, true, 3);
  DemuxContext ctx{kHandle, 1, nullptr};
  StreamEvents events;
  MpegStreamState s;
  appendStreamData(ctx, s, pack.data(), 9, 0, events, false);
  EXPECT_EQ(s.demuxBuffer.size(), 9u);
  appendStreamData(ctx, s, pack.data() + 9, pack.size() - 9, 0, events, false);
  EXPECT_TRUE(s.demuxBuffer.empty());

  // One byte short of the 14 fixed bytes, so the header cannot be complete and stays buffered
  // until the final call drops it.
  appendStreamData(ctx, s, pack.data(), 13, 0, events, false);
  EXPECT_EQ(s.demuxBuffer.size(), 13u);
  demuxPssBuffer(ctx, s, events, true);
  EXPECT_TRUE(s.demuxBuffer.empty());
}

TEST(Demux, EndedStreamDropsBytesOfItsGenerationAndRestartsForANewOne) {
  std::vector<u8> end;
  testing::appendProgramEnd(end);
  DemuxContext ctx{kHandle, 1, nullptr};
  StreamEvents events;
  MpegStreamState s;
  s.width = 640;
  appendStreamData(ctx, s, end.data(), end.size(), 0, events, false);
  EXPECT_TRUE(s.ended);
  // An unfinished pack header: accepted bytes would stay in demuxBuffer, so its size tells dropped
  // from taken.
  const u8 junk[8] = {0, 0, 1, 0xBA, 0, 0, 0, 0};
  appendStreamData(ctx, s, junk, sizeof(junk), 0, events, false);
  EXPECT_TRUE(s.demuxBuffer.empty());
  ctx.generation = 2;
  appendStreamData(ctx, s, junk, sizeof(junk), 0, events, false);
  EXPECT_FALSE(s.ended);
  EXPECT_EQ(s.generation, 2u);
  EXPECT_EQ(s.demuxBuffer.size(), sizeof(junk));
}

// Sequence header bytes: 00 00 01 B3, 12-bit width, 12-bit height, aspect
// and rate code, then the rest of a header.
std::vector<u8> sequenceHeader(u32 width, u32 height, u8 rateCode) {
  // Both sizes share the middle byte: 48 x 32 is 0x030 and 0x020, giving 03 00 20.
  return {0x00, 0x00, 0x01, 0xB3, u8(width >> 4), u8((width & 0xF) << 4 | height >> 8), u8(height),
          u8(0x10 | rateCode), 0xFF, 0xFF, 0xE0, 0x00};
}

TEST(VideoFeeder, SequenceHeaderGatesDecodingAndSetsTheRate) {
  MpegStreamState s;
  const std::vector<u8> zeroWidth = sequenceHeader(0, 32, 4);
  feedVideoElementaryData(s, 1, zeroWidth.data(), zeroWidth.size(), -1, -1);
  EXPECT_TRUE(s.needSequenceHeader);
  EXPECT_EQ(s.decoder, nullptr);

  // The padding pushes this header out of the 4096-byte window, while decoding still starts at it:
  // 5022 bytes arrive in all, so only the later header with code 8 is left to set the rate.
  std::vector<u8> two = sequenceHeader(48, 32, 3);
  two.resize(5000, 0xAA);
  const std::vector<u8> later = sequenceHeader(48, 32, 8);
  two.insert(two.end(), later.begin(), later.end());
  // A sequence extension naming frame_rate_extension_d = 1.
  two.insert(two.end(), {0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x01});
  feedVideoElementaryData(s, 1, two.data(), two.size(), -1, -1);
  EXPECT_FALSE(s.needSequenceHeader);
  EXPECT_NE(s.decoder, nullptr);
  EXPECT_EQ(s.frameRateCode, 8);
  EXPECT_TRUE(s.hasExtension);
  EXPECT_EQ(s.extensionD, 1);
  EXPECT_EQ(s.pictureFields, pictureFieldsForRateCode(8, 0, 1));
  EXPECT_LE(s.headerWindow.size(), 4096u);
}

}  // namespace
}  // namespace mpeg
