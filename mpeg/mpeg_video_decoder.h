// MPEG-2 video elementary-stream decoder on FFmpeg: parses fed bytes into
// packets, decodes them on the calling thread and appends every released
// picture, converted to RGBA, to the owner's picture queue.
//
// The owner (one movie stream) serialises every call; nothing here locks.
// A false result from feed/flush means the decoder is unusable for this
// stream and should be dropped until the next sequence header.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "platform/int_types.h"

struct AVCodecParserContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace mpeg {

// One decoded picture: width × height RGBA pixels, rows top to bottom with
// no gap. Moved into and out of the queue, never copied.
struct DecodedPicture {
  s32 width = 0;
  s32 height = 0;
  s32 repeatCount = 0;  // the frame's repeat_pict, never below 0
  s64 pts = -1;         // 90 kHz; -1 when the stream gives none
  std::vector<u8> pixels;

  DecodedPicture() = default;
  DecodedPicture(DecodedPicture&&) = default;
  DecodedPicture& operator=(DecodedPicture&&) = default;
  DecodedPicture(const DecodedPicture&) = delete;
  DecodedPicture& operator=(const DecodedPicture&) = delete;
};

using PictureQueue = std::deque<DecodedPicture>;

class MpegVideoDecoder {
 public:
  MpegVideoDecoder() = default;
  ~MpegVideoDecoder();
  MpegVideoDecoder(const MpegVideoDecoder&) = delete;
  MpegVideoDecoder& operator=(const MpegVideoDecoder&) = delete;

  // True at once when already open. A failed open leaves the decoder
  // unopened; the next feed tries again.
  bool open();
  // pts/dts (90 kHz, negative = none) attach to the first packet these bytes
  // complete. Empty input returns true without opening.
  bool feed(const u8* bytes, size_t length, PictureQueue& queue, s64 pts, s64 dts);
  // End-of-stream drain; once per decoder, later calls return true.
  bool flush(PictureQueue& queue);
  void close();

  bool isOpen() const { return opened_; }
  bool isFlushed() const { return flushed_; }

 private:
  bool sendParsed(const u8* data, int size, PictureQueue& queue);
  bool receiveFrames(PictureQueue& queue);
  bool convertFrame(PictureQueue& queue);
  bool ensureScaler();
  bool scaleInto(u8* out, size_t rowBytes, size_t rows);

  AVCodecParserContext* parser_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* scaler_ = nullptr;
  s32 scalerWidth_ = 0;
  s32 scalerHeight_ = 0;
  s32 scalerFormat_ = -1;
  std::vector<u8> padded_;   // fed bytes with the zero tail the parser may read
  std::vector<u8> scratch_;  // aligned rows for pictures whose own rows are not
  bool opened_ = false;
  bool flushed_ = false;
};

std::string ffmpegErrorText(int code);

// One NTSC field period (1001/60000 s) in the 32.32 fixed point that picture
// durations are counted in.
inline constexpr u64 kFieldPeriod = u64(1) << 32;
// Duration used where a stream has no valid frame-rate code.
inline constexpr u64 kDefaultPictureFields = 2 * kFieldPeriod;

// Picture duration for a sequence header's frame_rate_code with the sequence
// extension's frame_rate_extension_n/_d (0 when absent); never below one
// field period. 0 for a code outside 1..8 (an invalid header).
u64 pictureFieldsForRateCode(u32 code, u8 extensionN, u8 extensionD);

}  // namespace mpeg
