/*
 * Decides when the front picture of a stream is shown, which pictures are skipped and how one is
 * laid out in strips. paceFrontPicture works out the due tick, dropLatePictures may replace the
 * front and correct that result, and takeFrontPicture removes the picture and advances the
 * schedule from it. They share basePts and baseTick, which tie a time stamp to a tick, and
 * nextDue, which times pictures without one.
 */
#include "mpeg/picture_delivery.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mpeg {
namespace {

constexpr u64 kPtsWrap = u64(1) << 33;
constexpr u64 kTick = kFieldPeriod;
constexpr u8 kAlpha = 0x80;

u64 effectiveFields(u64 pictureFields) { return pictureFields ? pictureFields : kDefaultPictureFields; }

// Signed pts step from the base; a wrapped step of 2^32 or more is negative.
s64 ptsDelta(s64 pts, s64 base) {
  // Unsigned subtraction keeps a wrap harmless: from 2^33 - 1001 to 2002 is a step of 3003.
  const u64 d = (u64(pts) - u64(base)) % kPtsWrap;
  return d >= (u64(1) << 32) ? s64(d) - s64(kPtsWrap) : s64(d);
}

u64 dueForPts(const MpegStreamState& s, s64 pts) {
  const s64 delta = ptsDelta(pts, s.basePts);
  if (delta >= 0) return s.baseTick + ptsToTicks(u64(delta));
  const u64 back = ptsToTicks(u64(-delta));
  return s.baseTick > back ? s.baseTick - back : 0;
}

}  // namespace

u64 pictureDisplayTicks(u64 pictureFields, s32 repeatCount) {
  const u64 pf = effectiveFields(pictureFields);
  // Half a field pair per repeat, rounded: 2 fields with a repeat of 1 last 2 × 3 / 2 = 3 ticks.
  return std::max(kTick, (pf * (u64(std::max(repeatCount, 0)) + 2) + 1) / 2);
}

// Splitting off whole multiples of 3003 keeps the product within 64 bits; x × 2^33 would overflow
// for large x.
u64 ptsToTicks(u64 x) { return (x / 3003) * kPtsWrap + ((x % 3003) * kPtsWrap + 1501) / 3003; }

PacedPicture paceFrontPicture(MpegStreamState& s, u64 now) {
  const DecodedPicture& front = s.pictures.front();
  PacedPicture p;
  p.duration = pictureDisplayTicks(s.pictureFields, front.repeatCount);
  if (front.pts < 0) {
    if (s.nextDue < 0) s.nextDue = s64(now);
    p.due = u64(s.nextDue);
  } else if (s.basePts < 0) {
    s.basePts = front.pts;
    s.baseTick = now;
    p.due = now;
    return p;
  } else {
    p.due = dueForPts(s, front.pts);
  }
  if (now > p.due && now - p.due >= p.duration) {
    // Moving the base by the lateness keeps the spacing of later pictures; otherwise each would be
    // late too.
    if (front.pts >= 0 && s.basePts >= 0) s.baseTick += now - p.due;
    s.nextDue = s64(now);
    p.due = now;
  } else if (now < p.due) {
    p.wait = true;
    // Rounded up, so the wait never ends before a due time that falls inside a tick.
    p.waitCount = (p.due + kTick - 1) / kTick;
  }
  return p;
}

size_t dropLatePictures(MpegStreamState& s, double audioClock, PacedPicture& paced) {
  if (!s.syncArmed || audioClock < s.audioBase || s.pictures.size() <= 1) return 0;
  const double frameSeconds = double(effectiveFields(s.pictureFields)) * 1001.0 / 60000.0 / double(kTick);
  if (frameSeconds <= 0) return 0;
  // One second at 1001/30000 s per picture is 29 whole pictures; with a sourceBase of 1, 30 are
  // expected. If progress is 2, 28 are dropped.
  const u64 expected = u64(std::trunc((audioClock - s.audioBase) / frameSeconds)) + s.sourceBase;
  const u64 progress = s.dropped + s.served + 1;
  if (expected <= progress) return 0;
  const size_t n = size_t(std::min<u64>(s.pictures.size() - 1, expected - progress));
  s.pictures.erase(s.pictures.begin(), s.pictures.begin() + long(n));
  s.dropped += n;
  const DecodedPicture& front = s.pictures.front();
  s.basePts = front.pts;
  // The new front takes over the due tick of the picture it replaces.
  s.baseTick = front.pts >= 0 ? paced.due : 0;
  s.nextDue = s64(paced.due);
  paced.duration = pictureDisplayTicks(s.pictureFields, front.repeatCount);
  return n;
}

DecodedPicture takeFrontPicture(MpegStreamState& s, double audioClock, const PacedPicture& paced, u32& frameIndex) {
  DecodedPicture picture = std::move(s.pictures.front());
  s.pictures.pop_front();
  s.width = picture.width;
  s.height = picture.height;
  frameIndex = s.served++;
  if (!s.syncArmed && audioClock >= 0) {
    s.syncArmed = true;
    s.audioBase = audioClock;
    // Taken after served was incremented, so it includes this picture.
    s.sourceBase = s.dropped + s.served;
  }
  s.nextDue = s.lastDue = s64(paced.due + paced.duration);
  return picture;
}

size_t stripLayoutBytes(s32 width, s32 height) {
  const size_t strips = (size_t(std::max(width, 0)) + 15) / 16;
  const size_t rows = (size_t(std::max(height, 0)) + 15) / 16 * 16;
  return strips * rows * kStripRowBytes;
}

void encodeStripRow(const DecodedPicture& p, u32 strip, u32 row, u8 out[kStripRowBytes]) {
  for (u32 i = 0; i < 16; ++i) {
    u8* px = out + i * 4;
    const u32 x = strip * 16 + i;
    if (x < u32(p.width) && row < u32(p.height)) {
      std::memcpy(px, p.pixels.data() + (size_t(row) * size_t(p.width) + x) * 4, 3);
    } else {
      px[0] = px[1] = px[2] = 0;
    }
    px[3] = kAlpha;
  }
}

}  // namespace mpeg
