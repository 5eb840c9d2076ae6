// The PCM of a movie's audio packets: finds the "SShd" header and the
// "SSbd" body, deinterleaves blocks of left and right samples into stereo
// frames and hands them out in sub-buffers of 16384 frames.
//
// Buffers are bounded: bytes wait only while they can still become samples
// (header search keeps the last 3 bytes past 4096, bytes past the body are
// dropped, a header wait gives up past 1 MiB), and the PCM keeps at most
// kMaxPendingSamples, dropping the oldest, when nothing consumes it.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/int_types.h"

namespace audio {

inline constexpr size_t kMovieSubBufferFrames = 16384;
inline constexpr size_t kMaxPendingSamples = size_t(1) << 21;  // 2^20 frames, ~21.8 s at 48 kHz

class MovieAudioInput {
 public:
  // Back to the header search for the next movie; keeps nothing.
  void reset();
  void submit(const u8* data, size_t size);
  // A sub-buffer is ready: 16384 frames, or the rest of a movie whose body
  // has been read whole.
  bool hasSubBuffer() const;
  // Moves the oldest 16384 frames (interleaved L, R) into out, the movie's
  // last ones padded with silence; false while none is ready.
  bool takeSubBuffer(std::vector<s16>& out);
  // Every byte of the accepted header's body has become samples.
  bool bodyComplete() const;

  bool headerAccepted() const { return headerAccepted_; }
  bool unsupported() const { return unsupported_; }
  u32 rate() const { return rate_; }
  u32 interleave() const { return interleave_; }
  size_t pendingSamples() const { return pcm_.size(); }
  u64 bytesSubmitted() const { return bytesSubmitted_; }

 private:
  void findHeader();
  void deinterleave();
  void capPcm();

  std::vector<u8> bytes_;
  std::vector<s16> pcm_;
  u32 rate_ = 48000;
  u32 interleave_ = 512;
  u32 bodyRemaining_ = 0;
  bool bodySeen_ = false;
  bool headerAccepted_ = false;
  bool unsupported_ = false;
  u64 bytesSubmitted_ = 0;
};

}  // namespace audio
