// Picture delivery of a movie stream: pacing the front picture to the VBlank
// count by its time stamp, dropping pictures that fell behind the movie
// audio, and the title's 16×16 macroblock strip layout.
//
// Ticks are VBlank counts in 32.32 fixed point; one field period of a
// picture duration counts as one tick.
#pragma once

#include <cstddef>

#include "mpeg/mpeg_stream.h"

namespace mpeg {

struct PacedPicture {
  bool wait = false;   // not yet due: block until VBlank count waitCount
  u64 waitCount = 0;
  u64 due = 0;         // tick the front picture is shown at
  u64 duration = 0;    // its display duration, at least one tick
};

// Display duration of a picture of repeatCount in a stream of pictureFields.
u64 pictureDisplayTicks(u64 pictureFields, s32 repeatCount);
// 90 kHz units as ticks: 3003 units are two field periods, rounded.
u64 ptsToTicks(u64 units);

// Paces the front picture (the queue must not be empty) at `now`.
PacedPicture paceFrontPicture(MpegStreamState& s, u64 now);
// With the sync armed and the audio clock (seconds, negative = none) ahead,
// drops pictures from the front (never the last); returns how many.
size_t dropLatePictures(MpegStreamState& s, double audioClock, PacedPicture& paced);
// Takes the front picture; sets frameIndex and arms the sync on the first
// picture delivered while movie audio plays.
DecodedPicture takeFrontPicture(MpegStreamState& s, double audioClock, const PacedPicture& paced, u32& frameIndex);

// Bytes of a picture in the strip layout: ceil(width / 16) strips of
// align16(height) rows of 64 bytes.
size_t stripLayoutBytes(s32 width, s32 height);
inline constexpr size_t kStripRowBytes = 64;
// Row `row` (0 .. align16(height)) of strip `strip` in the output format:
// R, G, B, 0x80 per pixel; outside the picture 0, 0, 0, 0x80.
void encodeStripRow(const DecodedPicture& p, u32 strip, u32 row, u8 out[kStripRowBytes]);

}  // namespace mpeg
