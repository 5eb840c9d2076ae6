// Pacing by time stamp, the audio-sync drop and the strip layout.
#include "mpeg/picture_delivery.h"

#include <cstring>

#include <gtest/gtest.h>

namespace mpeg {
namespace {

constexpr u64 kTick = u64(1) << 32;

// The pixel buffer is zero-filled and matches the size, as encodeStripRow reads it by width and
// row.
DecodedPicture picture(s64 pts, s32 repeat = 0, s32 width = 16, s32 height = 16) {
  DecodedPicture p;
  p.width = width;
  p.height = height;
  p.pts = pts;
  p.repeatCount = repeat;
  p.pixels.resize(size_t(width) * size_t(height) * 4);
  return p;
}

// Time stamp 0 lies at baseTick, so the two pictures are due 2 and 4 ticks after it.
MpegStreamState pacedStream(u64 baseTick) {
  MpegStreamState s;
  s.basePts = 0;
  s.baseTick = baseTick;
  s.pictures.push_back(picture(3003));
  s.pictures.push_back(picture(6006));
  return s;
}

TEST(Pacing, DueByPtsBlocksOrCatchesUp) {
  MpegStreamState early = pacedStream(10 * kTick);
  const PacedPicture wait = paceFrontPicture(early, 11 * kTick);
  EXPECT_TRUE(wait.wait);
  EXPECT_EQ(wait.due, 12 * kTick);
  EXPECT_EQ(wait.waitCount, 12u);
  // A pass that only waits leaves the base alone, so the same state can be paced again once the
  // tick is reached.
  const PacedPicture ready = paceFrontPicture(early, 12 * kTick);
  EXPECT_FALSE(ready.wait);

  // At 15 the picture is 3 fields late, more than its 2: shown at once and
  // the base moves so the next picture keeps its spacing.
  MpegStreamState late = pacedStream(10 * kTick);
  const PacedPicture now = paceFrontPicture(late, 15 * kTick);
  EXPECT_FALSE(now.wait);
  EXPECT_EQ(now.due, 15 * kTick);
  // Due at 12 and shown at 15, so the base moves by 3, from 10 to 13.
  EXPECT_EQ(late.baseTick, 13 * kTick);
  u32 index = 0;
  takeFrontPicture(late, -1, now, index);
  EXPECT_EQ(late.lastDue, s64(17 * kTick));
  // The second picture is due 4 ticks after the moved base, 13 + 4 = 17, exactly when the first
  // one ends.
  EXPECT_EQ(paceFrontPicture(late, 16 * kTick).due, 17 * kTick);

  // Less than a whole duration late: shown at once, due kept.
  MpegStreamState slightly = pacedStream(10 * kTick);
  // One tick late is less than the duration of 2, so the schedule stays.
  EXPECT_EQ(paceFrontPicture(slightly, 13 * kTick).due, 12 * kTick);
}

TEST(Pacing, FirstPtsSetsTheBaseAndUntimedPicturesFollowNextDue) {
  MpegStreamState s;
  s.pictures.push_back(picture(90000));
  // The first stamp is only an anchor; its size does not delay the picture.
  EXPECT_EQ(paceFrontPicture(s, 7 * kTick).due, 7 * kTick);
  EXPECT_EQ(s.basePts, 90000);
  EXPECT_EQ(s.baseTick, 7 * kTick);

  MpegStreamState untimed;
  untimed.pictures.push_back(picture(-1));
  EXPECT_EQ(paceFrontPicture(untimed, 5 * kTick).due, 5 * kTick);
  EXPECT_EQ(untimed.nextDue, s64(5 * kTick));

  // A pts that wrapped past 2^33 is a small step forward.
  MpegStreamState wrapped;
  wrapped.basePts = (s64(1) << 33) - 1001;
  wrapped.baseTick = 10 * kTick;
  wrapped.pictures.push_back(picture(2002));
  // 1001 units up to the wrap and 2002 after it make 3003, or two ticks.
  EXPECT_EQ(paceFrontPicture(wrapped, 10 * kTick).due, 12 * kTick);
}

TEST(Pacing, DisplayTicks) {
  EXPECT_EQ(pictureDisplayTicks(2 * kTick, 1), 3 * kTick);
  EXPECT_EQ(pictureDisplayTicks(kTick, 0), kTick);
  EXPECT_EQ(pictureDisplayTicks(0, 0), 2 * kTick);
  // A negative repeat count is treated as 0.
  EXPECT_EQ(pictureDisplayTicks(2 * kTick, -4), 2 * kTick);
  EXPECT_EQ(ptsToTicks(3003), 2 * kTick);
  // Below 3003 the whole part is 0, so this checks the rounded remainder alone.
  EXPECT_EQ(ptsToTicks(1501), (1501 * (kTick << 1) + 1501) / 3003);
}

TEST(AudioSync, DropsBehindTheClockButKeepsTheLastPicture) {
  // After one second 30 pictures are expected and the front is number 2, so 28 are dropped. With
  // 10 queued, the rule that one must stay limits it to 9.
  for (const auto& [queued, drops] : {std::pair{40, 28}, std::pair{10, 9}}) {
    SCOPED_TRACE(queued);
    MpegStreamState s;
    s.syncArmed = true;
    s.audioBase = 0;
    s.sourceBase = 1;
    s.served = 1;
    for (int i = 0; i < queued; ++i) s.pictures.push_back(picture(i * 3003));
    PacedPicture paced{false, 0, 20 * kTick, 2 * kTick};
    EXPECT_EQ(dropLatePictures(s, 1.0, paced), size_t(drops));
    EXPECT_EQ(s.dropped, u64(drops));
    EXPECT_EQ(s.pictures.size(), size_t(queued - drops));
    // The base moves to the new front, whose index equals the number dropped.
    EXPECT_EQ(s.basePts, s64(drops) * 3003);
    EXPECT_EQ(s.baseTick, 20 * kTick);
  }
  MpegStreamState unarmed;
  unarmed.pictures.push_back(picture(0));
  unarmed.pictures.push_back(picture(3003));
  PacedPicture paced;
  // An unarmed sync returns before the clock or the paced values matter.
  EXPECT_EQ(dropLatePictures(unarmed, 10.0, paced), 0u);
}

TEST(AudioSync, ArmsOnTheFirstPictureWithAClock) {
  MpegStreamState s;
  s.pictures.push_back(picture(0, 0, 32, 16));
  s.pictures.push_back(picture(3003));
  u32 index = 9;
  // Without a clock the picture is still counted, but the sync stays unarmed. The 9 in index shows
  // that it is overwritten.
  const DecodedPicture first = takeFrontPicture(s, -1, {false, 0, 0, 2 * kTick}, index);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(s.width, 32);
  EXPECT_FALSE(s.syncArmed);
  takeFrontPicture(s, 0.5, {false, 0, 2 * kTick, 2 * kTick}, index);
  EXPECT_EQ(index, 1u);
  EXPECT_TRUE(s.syncArmed);
  EXPECT_EQ(s.audioBase, 0.5);
  // Both delivered pictures count, including the one that armed the sync.
  EXPECT_EQ(s.sourceBase, 2u);
  EXPECT_EQ(s.nextDue, s64(4 * kTick));
}

TEST(StripLayout, PadsColumnsAndRowsPastThePicture) {
  DecodedPicture p = picture(0, 0, 100, 20);
  for (size_t i = 0; i < p.pixels.size(); i += 4) {
    p.pixels[i] = 1, p.pixels[i + 1] = 2, p.pixels[i + 2] = 3, p.pixels[i + 3] = 0xFF;
  }
  // 100 pixels need 7 strips and 20 rows round up to 32.
  EXPECT_EQ(stripLayoutBytes(100, 20), 7u * 32 * 64);
  EXPECT_EQ(stripLayoutBytes(0, 0), 0u);
  const u8 inside[4] = {1, 2, 3, 0x80};
  const u8 pad[4] = {0, 0, 0, 0x80};
  u8 row[kStripRowBytes];
  // Strip 6 starts at column 96, so only its first 4 pixels lie inside the picture. Row 19 is the
  // last real row.
  encodeStripRow(p, 6, 19, row);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(std::memcmp(row + i * 4, i < 4 ? inside : pad, 4), 0) << i;
  // Row 20 is the first padding row, so even strip 0 is blank there.
  encodeStripRow(p, 0, 20, row);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(std::memcmp(row + i * 4, pad, 4), 0) << i;
  // Each pixel lands at ((x / 16) × align16(h) + y) × 64 + (x % 16) × 4.
  p.pixels[(7 * 100 + 37) * 4] = 0x5A;
  encodeStripRow(p, 2, 7, row);
  // Column 37 is pixel 5 of strip 2.
  EXPECT_EQ(row[5 * 4], 0x5A);
}

}  // namespace
}  // namespace mpeg
