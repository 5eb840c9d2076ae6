// The libmpeg entries that never block: create, the demultiplexer's hold,
// guest ranges clipped at the end of their memory, the end test, the
// playback test and picture delivery into the macroblock strips.
#include "stubs/libmpeg.h"

#include <gtest/gtest.h>

#include "mpeg/mpeg_module.h"
#include "stubs/stub_test_support.h"

namespace ps2_stubs {
namespace {

constexpr u32 kHandle = 0x300000;
constexpr u32 kImage = 0x400000;

// The pixel bytes follow from their index (i * 7 + 1), so a test can rebuild the same picture and
// compare; neighbouring bytes differ, which makes a shifted copy show up.
mpeg::DecodedPicture gradient(s32 width, s32 height, s64 pts = -1) {
  mpeg::DecodedPicture p;
  p.width = width;
  p.height = height;
  p.pts = pts;
  p.pixels.resize(size_t(width) * size_t(height) * 4);
  for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = u8(i * 7 + 1);
  return p;
}

class MpegEntryTest : public StubFixture {
 protected:
  void SetUp() override {
    StubFixture::SetUp();
    resetMpegState(&runtime);
  }
  void create(u32 work = 0x310000, u32 size = 0x1000) {
    reg(GPR_A0, kHandle);
    reg(GPR_A1, work);
    reg(GPR_A2, size);
    call(sceMpegCreate);
  }
  // Loads just a0 to a2; a3, t0 and the stack keep what an earlier call left.
  u32 entry(void (*body)(u8*, R5900Context*, PS2Runtime*), u32 a1 = 0, u32 a2 = 0) {
    reg(GPR_A0, kHandle);
    reg(GPR_A1, a1);
    reg(GPR_A2, a2);
    call(body);
    return v0u();
  }
  template <typename Fn>
  auto stream(Fn fn) {
    // Keep library entries out of fn, since they take this same mutex. The result comes back by
    // value, so it does not refer into the stream after release.
    mpeg::MpegModule& m = movieModule(&runtime);
    std::lock_guard lock(m.mutex());
    return fn(m.streamLocked(kHandle));
  }
  void queuePictures(size_t n, s32 width = 16, s32 height = 16) {
    stream([&](mpeg::MpegStreamState& s) {
      for (size_t i = 0; i < n; ++i) s.pictures.push_back(gradient(width, height));
      return 0;
    });
  }
};

TEST_F(MpegEntryTest, CreateNeedsTheHeaderAfterAligningTheWorkArea) {
  // The area 0x310001 is aligned to 0x310004 at a cost of 3 bytes, so 283 is the smallest size
  // that leaves the 280-byte header. It must run last, because the checks after the loop read what
  // it stored.
  for (const auto& [size, result] : {std::pair{282u, 0u}, std::pair{283u, 0x310004u + 280}}) {
    putWord(kHandle + 64, 0xDEAD);
    create(0x310001, size);
    EXPECT_EQ(v0u(), result) << size;
  }
  EXPECT_EQ(word(kHandle + 64), 0x310004u);
  EXPECT_EQ(word(0x310004 + 0x10C), 0u);  // 283 - 3 - 280
  EXPECT_EQ(word(0x310004 + 0x114), 0x310004u + 280);
  EXPECT_EQ(dword(kHandle + 16), ~u64{0});
  EXPECT_EQ(word(0x310004 + 0xB0), 1u);
  EXPECT_EQ(word(0x310004 + 0x80), ~0u);
  EXPECT_NE(word(0x310004 + 0x44), 0u);
  reg(GPR_A0, kHandle);
  call(sceMpegDispWidth);
  EXPECT_EQ(v0(), 320);
}

TEST_F(MpegEntryTest, DemuxTakesNothingWhileEightPicturesWaitUnlessTheStreamStopped) {
  create();
  queuePictures(8);
  EXPECT_EQ(entry(sceMpegDemuxPss, 0x320000, 0x100), 0u);
  mpegOnStreamStart(&runtime);
  // The stream start made a fresh stream, so the queue has to be filled again before the hold can
  // be seen.
  queuePictures(8);
  EXPECT_EQ(entry(sceMpegDemuxPss, 0x320000, 0x100), 0u);
  mpegOnStreamEnd(&runtime);
  queuePictures(8);
  EXPECT_EQ(entry(sceMpegDemuxPss, 0x320000, 0x100), 0x100u);
}

// A range is cut at the end of the memory it starts in, never read past it.
TEST_F(MpegEntryTest, GuestRangesStopAtTheEndOfTheirMemory) {
  struct Case {
    void (*body)(u8*, R5900Context*, PS2Runtime*);
    u32 address;
    u32 length;
    u32 taken;
  } cases[] = {
      {sceMpegDemuxPss, 0x1FFFF00, 0x1000, 0x100},  {sceMpegDemuxPss, 0x70003F80, 0x1000, 0x80},
      {sceMpegAddBs, 0x1FFFFF0, 0x1000, 0x10},      {sceMpegAddBs, 0x70003FFF, 0x10, 1},
      {sceMpegDemuxPss, 0x50000000, 0x100, 0},       {sceMpegAddBs, 0x200000, 0x40, 0x40},
  };
  create();
  // RDRAM ends at 0x2000000 and the scratchpad at 0x70004000, so 0x1FFFF00 has 0x100 bytes left
  // and 0x70003F80 has 0x80. 0x50000000 belongs to neither and yields 0.
  for (const Case& c : cases) EXPECT_EQ(entry(c.body, c.address, c.length), c.taken) << std::hex << c.address;
}

TEST_F(MpegEntryTest, RingDemuxTakesTheTailThenTheRingStart) {
  create();
  reg(GPR_A0, kHandle);
  // Offset 0xF00 in a 0x1000-byte ring leaves a tail of 0x100; the other 0x80 bytes come from
  // 0x330000 to 0x33007F, and the last three of those addresses are checked below.
  reg(GPR_A1, 0x330F00);
  reg(GPR_A2, 0x180);
  reg(GPR_A3, 0x330000);
  reg(GPR_T0, 0);
  putWord(0x1F00000 + 16, 0x1000);  // the ring size from the caller's stack
  call(sceMpegDemuxPssRing);
  EXPECT_EQ(v0u(), 0x180u);
  mpeg::MpegModule& m = movieModule(&runtime);
  std::lock_guard lock(m.mutex());
  EXPECT_EQ(m.stateLocked().bytesDemuxed, 0x180u);
  // No start code: the demultiplexer keeps the last three bytes, which came
  // from the ring start.
  const std::vector<u32>& map = m.streamLocked(kHandle).addressMap;
  EXPECT_EQ(map, (std::vector<u32>{0x33007D, 0x33007E, 0x33007F}));
}

TEST_F(MpegEntryTest, StreamCallbackUserDataComesFromTheStackWhenT0IsZero) {
  create();
  putWord(0x1F00000 + 16, 0x12345678);
  reg(GPR_A0, kHandle);
  reg(GPR_A1, 1);
  reg(GPR_A2, 0);
  reg(GPR_A3, 0x100400);
  reg(GPR_T0, 0);
  call(sceMpegAddStrCallback);
  EXPECT_EQ(v0(), 0);
  reg(GPR_A1, 7);
  reg(GPR_A2, 0x100800);
  reg(GPR_A3, 9);
  call(sceMpegAddCallback);
  EXPECT_EQ(v0(), 2);  // the second id handed out
  mpeg::MpegModule& m = movieModule(&runtime);
  std::lock_guard lock(m.mutex());
  const auto& cbs = m.stateLocked().callbacks.at(kHandle);
  ASSERT_EQ(cbs.size(), 2u);
  EXPECT_EQ(cbs[0].userData, 0x12345678u);
  EXPECT_TRUE(cbs[0].isStream);
  EXPECT_FALSE(cbs[1].isStream);
}

TEST_F(MpegEntryTest, EndTestAndPlaybackTestFollowTheStream) {
  EXPECT_FALSE(isMoviePlaybackActive(&runtime));
  mpegOnStreamStart(&runtime);
  create();
  EXPECT_TRUE(isMoviePlaybackActive(&runtime));
  queuePictures(1);
  // The picture was queued past the demultiplexer, so the input flag has to be set by hand.
  stream([](mpeg::MpegStreamState& s) { return s.sawInput = true; });
  mpegOnStreamEnd(&runtime);
  EXPECT_EQ(entry(sceMpegIsEnd), 0u) << "a picture is still queued";
  EXPECT_TRUE(isMoviePlaybackActive(&runtime));
  EXPECT_EQ(entry(sceMpegGetPicture, kImage, 0), 0u);
  // Delivered at VBlank 0 with a 2-field duration: not over before count 2.
  EXPECT_EQ(entry(sceMpegIsEnd), 0u);
  // Pulling lastDue back to 0 stands for the two fields having passed, without moving the VBlank
  // count.
  stream([](mpeg::MpegStreamState& s) { return s.lastDue = 0; });
  EXPECT_EQ(entry(sceMpegIsEnd), 1u);
  EXPECT_FALSE(isMoviePlaybackActive(&runtime));
  EXPECT_EQ(entry(sceMpegIsRefBuffEmpty), 1u);
}

// A CD stream that reached its end finalises every stream once the title
// has demultiplexed all the bytes the reads delivered.
TEST_F(MpegEntryTest, DemuxOfTheLastStreamedBytesFinalisesTheStreams) {
  mpegOnStreamStart(&runtime);
  create();
  mpegOnStreamRead(&runtime, 0x80, false);
  mpegOnStreamRead(&runtime, 0x80, true);
  // Half of the 0x100 bytes read are through, so the stream must stay open; the next 0x80 reach
  // the total and end it.
  EXPECT_EQ(entry(sceMpegDemuxPss, 0x320000, 0x80), 0x80u);
  EXPECT_FALSE(stream([](mpeg::MpegStreamState& s) { return s.ended; }));
  EXPECT_EQ(entry(sceMpegDemuxPss, 0x320080, 0x80), 0x80u);
  EXPECT_TRUE(stream([](mpeg::MpegStreamState& s) { return s.ended; }));
  // No sequence end was fed; the ended flag is enough because the stop belongs to this stream's
  // generation.
  EXPECT_EQ(entry(sceMpegIsEnd), 1u) << "stopped here, ended and drained";
  // Bytes of the stopped generation are no longer taken from the disc.
  const u8 bytes[4] = {0, 0, 1, 0xBA};
  // The four bytes are a pack header start code, and the same bytes are accepted after the next
  // start, so the refusal comes from the stopped stream and not from the data.
  EXPECT_EQ(mpegFeedStreamData(bytes, sizeof bytes, &runtime), 0u);
  // A new stream start makes a fresh stream of the next generation.
  mpegOnStreamStart(&runtime);
  EXPECT_EQ(entry(sceMpegIsEnd), 0u);
  EXPECT_EQ(mpegFeedStreamData(bytes, sizeof bytes, &runtime), 4u);
}

TEST_F(MpegEntryTest, ResetKeepsSizeAndSettingsAndAnEndedStreamStaysEnded) {
  create();
  entry(sceMpegSetDecodeMode, 3);
  stream([](mpeg::MpegStreamState& s) {
    s.width = 100;
    s.ended = true;
    return 0;
  });
  putWord(kHandle, 55);
  entry(sceMpegReset);
  EXPECT_EQ(word(kHandle), 0u);
  EXPECT_EQ(entry(sceMpegGetDecodeMode), 3u);
  EXPECT_EQ(entry(sceMpegDispWidth), 100u);
  // sawInput was not set above; reset raises it together with ended.
  EXPECT_TRUE(stream([](mpeg::MpegStreamState& s) { return s.ended && s.sawInput; }));
}

TEST_F(MpegEntryTest, PictureIsWrittenAsStripsPaddedWithOpaqueBlack) {
  create();
  stream([](mpeg::MpegStreamState& s) {
    s.pictures.push_back(gradient(100, 20));
    return 0;
  });
  // A 100 x 20 picture fills 7 strips 16 pixels wide and, rounded up, 32 lines high, at 64 bytes a
  // line: 14336 bytes. The 64 bytes after them must keep 0xEE.
  std::vector<u8> sentinel(7 * 32 * 64 + 64, 0xEE);
  put(kImage, sentinel.data(), sentinel.size());
  EXPECT_EQ(entry(sceMpegGetPicture, kImage, 0x77), 0u);
  EXPECT_EQ(word(kHandle), 100u);
  EXPECT_EQ(word(kHandle + 4), 20u);
  EXPECT_EQ(word(kHandle + 8), 0u);
  const u32 work = word(kHandle + 64);
  EXPECT_EQ(word(work + 0xD8), kImage | 0x20000000);
  EXPECT_EQ(word(work + 0xE4), 0x77u);
  const mpeg::DecodedPicture ref = gradient(100, 20);
  // Strips lie one after another, 2048 bytes apart: pixel (16, 0) opens strip 1 at offset 2048,
  // and (15, 19) is at 19 * 64 + 60 = 1276.
  auto pixel = [&](u32 x, u32 y) { return word(kImage + ((x / 16) * 32 + y) * 64 + (x % 16) * 4); };
  auto refPixel = [&](u32 x, u32 y) {
    // Colour bytes pass through unchanged, while the alpha byte is replaced by 0x80.
    const u8* p = ref.pixels.data() + (y * 100 + x) * 4;
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | 0x80000000u;
  };
  for (const auto& [x, y] : {std::pair{0u, 0u}, {15u, 19u}, {16u, 0u}, {99u, 19u}, {50u, 7u}})
    EXPECT_EQ(pixel(x, y), refPixel(x, y)) << x << "," << y;
  for (const auto& [x, y] : {std::pair{100u, 0u}, {111u, 19u}, {0u, 20u}, {99u, 31u}, {111u, 31u}})
    EXPECT_EQ(pixel(x, y), 0x80000000u) << x << "," << y;
  EXPECT_EQ(word(kImage + 7 * 32 * 64), 0xEEEEEEEEu) << "nothing past the layout";
}

TEST_F(MpegEntryTest, PictureRowsStopAtTheEndOfTheirMemory) {
  create();
  // Both addresses leave 0x100 bytes, which is four 64-byte rows; +0xFC is the last word that
  // fits.
  for (u32 image : {0x1FFFF00u, 0x70003F00u}) {
    queuePictures(1, 100, 20);
    stream([](mpeg::MpegStreamState& s) { return s.nextDue = -1; });  // due at once
    EXPECT_EQ(entry(sceMpegGetPicture, image, 0), 0u);
    // The four rows that fit are written; the rest of the picture is not.
    EXPECT_EQ(word(image + 0xFC) >> 24, 0x80u) << std::hex << image;
  }
  // The word at +8 is 0 after the first delivered picture, so two deliveries leave 1.
  EXPECT_EQ(word(kHandle + 8), 1u);
}

TEST_F(MpegEntryTest, NoPictureEverFillsOpaqueBlackAndReportsTheDefaultSize) {
  create();
  mpegOnStreamStart(&runtime);
  mpegOnStreamEnd(&runtime);
  // 20 strips of 240 lines at 64 bytes cover 320 x 240, and this marks the last word, so the fill
  // must reach the very end.
  putWord(kImage + 20 * 240 * 64 - 4, 0x1234);
  EXPECT_EQ(entry(sceMpegGetPicture, kImage, 0), 0u);
  EXPECT_EQ(word(kHandle), 320u);
  EXPECT_EQ(word(kHandle + 4), 240u);
  EXPECT_EQ(word(kImage), 0x80000000u);
  EXPECT_EQ(word(kImage + 20 * 240 * 64 - 4), 0x80000000u);
}

// The title's own library words are written only where its profile names
// them; a guest program's data at those addresses stays as it is.
TEST_F(MpegEntryTest, TitleWordsAreWrittenOnlyWhereTheProfileNamesThem) {
  constexpr u32 kSlot = 0x1717BC, kTable = 0x171800, kResetWord = 0x171904, kBuffer = 0x171A50;
  // The marker must survive create, reset and clear while the profile is still empty.
  for (u32 a : {kSlot, kTable, kResetWord, kBuffer + 40}) putWord(a, 0xCAFE);
  create();
  entry(sceMpegReset);
  call(sceMpegClearRefBuff);
  EXPECT_EQ(v0(), 1);
  for (u32 a : {kSlot, kTable, kResetWord, kBuffer + 40}) EXPECT_EQ(word(a), 0xCAFEu) << std::hex << a;

  MpegTitleWords words;
  words.handleSlot = kSlot;
  words.refBufferTable = kTable;
  words.refBuffers = {kBuffer, 0x171C58, 0x171CC0, 0x171D28, 0x171D90, 0x171AB8, 0x171B20, 0x171B88, 0x171BF0};
  words.resetWord = kResetWord;
  words.workDecodeTable = 0x1209F8;
  words.workDecodeTableEnd = 0x120A08;
  setMpegTitleWords(&runtime, words);
  // A second create is needed, since that is when the slot and table words are written.
  create();
  EXPECT_EQ(word(kSlot), kHandle);
  EXPECT_EQ(word(kTable), kBuffer);
  EXPECT_EQ(word(kTable + 32), 0x171BF0u);
  EXPECT_EQ(word(word(kHandle + 64) + 0x1C), 0x1209F8u);
  EXPECT_EQ(word(word(kHandle + 64) + 0x24), 0x120A08u);
  entry(sceMpegReset);
  EXPECT_EQ(word(kResetWord), 0u);
  call(sceMpegClearRefBuff);
  // kBuffer sits in table slot 0, one of the slots the clear visits, so its word at +40 goes to 0.
  EXPECT_EQ(word(kBuffer + 40), 0u);
}

TEST_F(MpegEntryTest, RawPictureEntriesAreReportedUnimplemented) {
  // The stubs stop with an exception, so a title that needs them fails visibly.
  EXPECT_THROW(call(sceMpegGetPictureRAW8), std::runtime_error);
  EXPECT_THROW(call(sceMpegGetPictureRAW8xy), std::runtime_error);
}

}  // namespace
}  // namespace ps2_stubs
