/*
 * Turns MPEG video bytes into RGBA pictures with FFmpeg. feed opens the decoder on first use, the
 * parser cuts the bytes into packets, sendParsed hands them to the codec, and receiveFrames
 * converts each finished frame and appends it to the caller's queue. After the last bytes, flush
 * brings out the pictures still held by the parser and the codec. A false result means the decoder
 * cannot go on, while a rejected packet is only logged and dropped.
 */
#include "mpeg/mpeg_video_decoder.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace mpeg {
namespace {

// Rejections (feed and flush share one cap) and receive failures are not
// failures of the stream; each kind is logged at most this often per process.
constexpr int kDropLogCap = 32;
// Shared by all decoders of the process, hence atomic.
std::atomic<int> rejectedLogged{0};
std::atomic<int> receiveFailedLogged{0};

// fetch_add returns the old count, so 0 to 31 pass and the 33rd call is the first to be refused.
bool underCap(std::atomic<int>& counter) { return counter.fetch_add(1) < kDropLogCap; }

void logError(const char* what, int code) {
  std::fprintf(stderr, "[MPEG] %s%s\n", what, ffmpegErrorText(code).c_str());
}

void quietFfmpegOnce() {
  static std::once_flag once;
  // The FFmpeg log level is global to the process, so setting it once is enough.
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

}  // namespace

std::string ffmpegErrorText(int code) {
  char text[64] = {};
  if (av_strerror(code, text, sizeof(text)) < 0) return "unknown FFmpeg error";
  return text;
}

MpegVideoDecoder::~MpegVideoDecoder() { close(); }

bool MpegVideoDecoder::open() {
  if (opened_) return true;
  quietFfmpegOnce();
  const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
  if (!decoder) {
    std::fprintf(stderr, "[MPEG] FFmpeg MPEG-2 decoder not found.\n");
    return false;
  }
  // Members are created only when null, and the failure paths after the allocations call close, so
  // a later open can start again.
  if (!parser_) parser_ = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
  if (!parser_) {
    std::fprintf(stderr, "[MPEG] FFmpeg MPEG-video parser not found.\n");
    return false;
  }
  if (!codec_) codec_ = avcodec_alloc_context3(decoder);
  if (!frame_) frame_ = av_frame_alloc();
  if (!packet_) packet_ = av_packet_alloc();
  if (!codec_ || !frame_ || !packet_) {
    std::fprintf(stderr, "[MPEG] failed to allocate FFmpeg decoder state.\n");
    close();
    return false;
  }
  codec_->thread_count = 1;
  // Timestamps count in 1/90000 s: a pts of 90000 is one second.
  codec_->pkt_timebase = AVRational{1, 90000};
  codec_->skip_frame = AVDISCARD_DEFAULT;
  codec_->err_recognition = 0;
  if (const int rc = avcodec_open2(codec_, decoder, nullptr); rc < 0) {
    logError("failed to open MPEG decoder: ", rc);
    close();
    return false;
  }
  opened_ = true;
  flushed_ = false;
  return true;
}

bool MpegVideoDecoder::feed(const u8* bytes, size_t length, PictureQueue& queue, s64 pts, s64 dts) {
  if (!bytes || length == 0) return true;
  if (!open()) return false;
  // Callers mark a missing timestamp with a negative number, FFmpeg with its own constant;
  // convertFrame maps it back to -1.
  if (pts < 0) pts = AV_NOPTS_VALUE;
  if (dts < 0) dts = AV_NOPTS_VALUE;
  // The parser reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes past its
  // input; the caller's bytes carry no such padding.
  padded_.assign(bytes, bytes + length);
  // The tail is zeroed, and length stays as it was, so the padding is never parsed as stream data.
  padded_.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  bytes = padded_.data();
  while (true) {
    u8* out = nullptr;
    int outSize = 0;
    // The parser takes an int size, so longer input goes through in several rounds.
    const int chunk = int(std::min<size_t>(length, 0x7FFFFFFF));
    const int used = av_parser_parse2(parser_, codec_, &out, &outSize, bytes, chunk, pts, dts, 0);
    if (used < 0) {
      logError("parser failed: ", used);
      return false;
    }
    // Nothing consumed and nothing produced: another round would loop forever.
    if (used == 0 && outSize == 0) return true;
    // The timestamps belong to the start of this input. Left in place, they would be given again
    // to later pictures of the same feed.
    if (used > 0) pts = dts = AV_NOPTS_VALUE;
    if (outSize > 0 && out && !sendParsed(out, outSize, queue)) return false;
    // Leaves before length can reach 0, because the parser takes an empty input as the end of the
    // stream.
    if (size_t(used) >= length) return true;
    bytes += used;
    length -= size_t(used);
  }
}

// Sends one parsed packet, taking ready pictures first when the decoder is
// full. False only for failures that end the stream's decoder.
bool MpegVideoDecoder::sendParsed(const u8* data, int size, PictureQueue& queue) {
  av_packet_unref(packet_);
  if (const int rc = av_new_packet(packet_, size); rc < 0) {
    logError("failed to allocate packet: ", rc);
    return false;
  }
  // The output still belongs to the parser or to the padded input, so the packet gets its own
  // copy.
  std::memcpy(packet_->data, data, size_t(size));
  // The parser knows which timestamp goes with the picture it cut out; the arguments of the
  // current feed may belong to a later one.
  packet_->pts = parser_->pts;
  packet_->dts = parser_->dts;
  int rc = avcodec_send_packet(codec_, packet_);
  if (rc == AVERROR(EAGAIN)) {
    if (!receiveFrames(queue)) {
      av_packet_unref(packet_);
      return false;
    }
    rc = avcodec_send_packet(codec_, packet_);
  }
  av_packet_unref(packet_);
  if (rc >= 0 || rc == AVERROR(EAGAIN)) return receiveFrames(queue);
  if (underCap(rejectedLogged)) logError("decoder rejected packet, dropping: ", rc);
  return true;
}

bool MpegVideoDecoder::flush(PictureQueue& queue) {
  // Nothing was fed, or the decoder is already drained, so a repeated flush is harmless.
  if (!opened_ || flushed_) return true;
  if (parser_) {
    u8* out = nullptr;
    int outSize = 0;
    // The parser sees the end of a picture only when the next one starts. Empty input makes it
    // release the last one.
    av_parser_parse2(parser_, codec_, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (outSize > 0 && out && !sendParsed(out, outSize, queue)) return false;
  }
  // A null packet starts draining, which gives out the pictures held back for reordering;
  // AVERROR_EOF only says that draining had already begun.
  const int rc = avcodec_send_packet(codec_, nullptr);
  if (rc < 0 && rc != AVERROR_EOF) {
    logError("decoder flush failed: ", rc);
    return false;
  }
  flushed_ = true;
  return receiveFrames(queue);
}

bool MpegVideoDecoder::receiveFrames(PictureQueue& queue) {
  while (true) {
    const int rc = avcodec_receive_frame(codec_, frame_);
    // The codec wants more input or is fully drained; both are the normal way out of the loop.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) {
      if (underCap(receiveFailedLogged)) logError("decoder receive failed, dropping: ", rc);
      return true;
    }
    const bool converted = convertFrame(queue);
    // Released before the result is checked, so the frame is freed on both paths.
    av_frame_unref(frame_);
    if (!converted) return false;
  }
}

bool MpegVideoDecoder::ensureScaler() {
  // The scaler is kept between pictures and rebuilt only when the size or pixel format changes, as
  // it can at a new sequence header.
  if (scaler_ && (scalerWidth_ != frame_->width || scalerHeight_ != frame_->height ||
                  scalerFormat_ != frame_->format)) {
    sws_freeContext(scaler_);
    scaler_ = nullptr;
  }
  if (scaler_) return true;
  scaler_ = sws_getContext(frame_->width, frame_->height, AVPixelFormat(frame_->format), frame_->width,
                           frame_->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!scaler_) {
    std::fprintf(stderr, "[MPEG] failed to create FFmpeg scaler.\n");
    return false;
  }
  scalerWidth_ = frame_->width;
  scalerHeight_ = frame_->height;
  scalerFormat_ = frame_->format;
  return true;
}

bool MpegVideoDecoder::convertFrame(PictureQueue& queue) {
  // False here travels up through receiveFrames and makes feed or flush fail.
  if (frame_->width <= 0 || frame_->height <= 0 || frame_->format == AV_PIX_FMT_NONE) return false;
  if (!ensureScaler()) return false;
  DecodedPicture picture;
  picture.width = frame_->width;
  picture.height = frame_->height;
  picture.repeatCount = std::max(frame_->repeat_pict, 0);
  picture.pts = frame_->best_effort_timestamp == AV_NOPTS_VALUE ? -1 : frame_->best_effort_timestamp;
  const size_t rowBytes = size_t(picture.width) * 4;
  // A 640 x 448 picture has rows of 2560 bytes and takes 1146880 bytes in all.
  picture.pixels.resize(rowBytes * size_t(picture.height));
  if (!scaleInto(picture.pixels.data(), rowBytes, size_t(picture.height))) {
    std::fprintf(stderr, "[MPEG] FFmpeg scaler produced no rows.\n");
    return false;
  }
  queue.push_back(std::move(picture));
  return true;
}

// The scaler's vector paths need aligned rows and round differently from its
// plain path; a picture whose rows are not aligned goes through an aligned
// scratch so every width converts exactly as FFmpeg's own tools do.
bool MpegVideoDecoder::scaleInto(u8* out, size_t rowBytes, size_t rows) {
  constexpr size_t kAlign = 64;
  const bool aligned = rowBytes % kAlign == 0 && reinterpret_cast<uintptr_t>(out) % kAlign == 0;
  // Width 640 gives 2560 bytes, a multiple of 64, and is written directly if the pointer is
  // aligned too. Width 100 gives 400 bytes, rounded up to a stride of 448.
  const size_t stride = aligned ? rowBytes : (rowBytes + kAlign - 1) / kAlign * kAlign;
  u8* target = out;
  if (!aligned) {
    scratch_.resize(stride * rows + kAlign);
    const uintptr_t base = reinterpret_cast<uintptr_t>(scratch_.data());
    // The 64 spare bytes leave room for this shift: a base 16 past a boundary moves by 48. The
    // outer remainder turns a shift of 64 into 0 when the base is already aligned.
    target = scratch_.data() + ((kAlign - base % kAlign) % kAlign);
  }
  u8* planes[1] = {target};
  const int strides[1] = {int(stride)};
  if (sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides) <= 0) return false;
  if (!aligned) {
    // Copying row by row drops the padding, so the picture is packed again.
    for (size_t y = 0; y < rows; ++y) std::memcpy(out + y * rowBytes, target + y * stride, rowBytes);
  }
  return true;
}

// Works from any half-built state, since open calls it after a failure. The FFmpeg calls that take
// an address null the pointer themselves; the scaler and parser must be nulled here, or a second
// close would free them twice.
void MpegVideoDecoder::close() {
  if (scaler_) sws_freeContext(scaler_);
  if (frame_) av_frame_free(&frame_);
  if (packet_) av_packet_free(&packet_);
  if (codec_) avcodec_free_context(&codec_);
  if (parser_) av_parser_close(parser_);
  scaler_ = nullptr;
  parser_ = nullptr;
  scalerWidth_ = scalerHeight_ = 0;
  scalerFormat_ = -1;
  opened_ = false;
  flushed_ = false;
}

}  // namespace mpeg
