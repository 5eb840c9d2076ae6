/*
 * Turns packet bytes, cut at arbitrary points, into interleaved stereo PCM. submit appends to
 * bytes_ and, until a header is accepted, calls findHeader, which may leave the bytes waiting;
 * once one is accepted, the same call goes on to deinterleave whole blocks into pcm_.
 * takeSubBuffer drains pcm_ from the front. A refused format sets unsupported_, and further
 * submissions are ignored until reset.
 */
#include "audio/player/movie_audio_input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/env_flags.h"

namespace audio {
namespace {

constexpr size_t kHeaderSearchBytes = 4096;
constexpr size_t kHeaderWaitCap = 0x100000;

// Built byte by byte, so the address needs no alignment and the host's byte order doesn't matter.
u32 le32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

size_t find(const std::vector<u8>& b, const char (&tag)[5], size_t from) {
  if (b.size() < 4) return size_t(-1);
  for (size_t i = from; i + 4 <= b.size(); ++i) {
    if (std::memcmp(b.data() + i, tag, 4) == 0) return i;
  }
  return size_t(-1);
}

void logFormat(const char* stage, u32 type, u32 rate, u32 channels, u32 interleave, u32 body) {
  if (!platform::verboseLogsEnabled()) return;
  std::fprintf(stderr, "[velquor:boot162-movie-audio] stage=%s type=%u rate=%u channels=%u interleave=%u body=%u\n",
               stage, type, rate, channels, interleave, body);
}

}  // namespace

void MovieAudioInput::reset() { *this = MovieAudioInput{}; }

void MovieAudioInput::submit(const u8* data, size_t size) {
  // One submission may hold at most 32 MiB (0x2000000 bytes); a larger one is dropped whole and
  // not counted.
  if (!data || size == 0 || size > 0x2000000 || unsupported_) return;
  bytesSubmitted_ += size;
  bytes_.insert(bytes_.end(), data, data + size);
  if (!headerAccepted_) findHeader();
  if (headerAccepted_) deinterleave();
}

void MovieAudioInput::findHeader() {
  const size_t i = find(bytes_, "SShd", 0);
  if (i == size_t(-1)) {
    // The last 3 bytes may be the start of a tag, such as "SSh" with its "d" still to come.
    if (bytes_.size() > kHeaderSearchBytes) bytes_.erase(bytes_.begin(), bytes_.end() - 3);
    return;
  }
  if (bytes_.size() < i + 32) return;
  const u8* h = bytes_.data() + i;
  const u32 headerSize = le32(h + 4);
  if (headerSize < 24) {
    unsupported_ = true;
    if (platform::verboseLogsEnabled()) std::fprintf(stderr, "[velquor:boot162-movie-audio] stage=unsupported-header structSize=%u\n", headerSize);
    return;
  }
  const u32 type = le32(h + 8), rate = le32(h + 12), channels = le32(h + 16), interleave = le32(h + 20);
  // The body tag is looked for only past the header, so equal bytes inside the header are not
  // taken for it. For i = 0 and headerSize 24 the search starts at 32. The clamp covers a header
  // not yet fully buffered: the search then finds nothing and waits.
  const size_t from = std::min(bytes_.size(), i + 8 + size_t(headerSize));
  const size_t b = find(bytes_, "SSbd", from);
  if (b == size_t(-1) || b + 8 > bytes_.size()) {
    // A header whose body never comes: search afresh.
    if (bytes_.size() > i + kHeaderWaitCap) bytes_.erase(bytes_.begin(), bytes_.end() - 3);
    return;
  }
  const u32 body = le32(bytes_.data() + b + 4);
  bodySeen_ = true;
  // An odd interleave would end each channel's run in the middle of a 16-bit sample.
  if (type != 1 || rate == 0 || channels != 2 || interleave < 2 || interleave % 2 != 0) {
    unsupported_ = true;
    bytes_.clear();
    logFormat("unsupported-format", type, rate, channels, interleave, body);
    return;
  }
  rate_ = rate;
  interleave_ = interleave;
  bodyRemaining_ = body;
  headerAccepted_ = true;
  // From here on bytes_ starts at the first body byte, which deinterleave relies on.
  bytes_.erase(bytes_.begin(), bytes_.begin() + long(b + 8));
  logFormat("header", type, rate, channels, interleave, body);
}

void MovieAudioInput::deinterleave() {
  // A block is a run of left samples, then a run of right ones. Interleave 512 gives 1024 bytes,
  // or 256 frames. A partial block stays in bytes_ for the next submission.
  const size_t block = size_t(interleave_) * 2;
  const size_t half = interleave_ / 2;
  size_t at = 0;
  while (bodyRemaining_ >= block && bytes_.size() - at >= block) {
    const u8* left = bytes_.data() + at;
    const u8* right = left + interleave_;
    for (size_t k = 0; k < half; ++k) {
      pcm_.push_back(s16(u16(left[2 * k] | left[2 * k + 1] << 8)));
      pcm_.push_back(s16(u16(right[2 * k] | right[2 * k + 1] << 8)));
    }
    at += block;
    bodyRemaining_ -= u32(block);
  }
  bytes_.erase(bytes_.begin(), bytes_.begin() + long(at));
  // Past the body nothing more becomes samples.
  if (bodyRemaining_ < block) bytes_.clear();
  capPcm();
}

void MovieAudioInput::capPcm() {
  if (pcm_.size() <= kMaxPendingSamples) return;
  // Rounded up to an even count so that left and right never swap. For 4500 blocks of interleave
  // 512, 2304000 samples exceed the cap by 206848, and that many are dropped.
  const size_t drop = (pcm_.size() - kMaxPendingSamples + 1) & ~size_t(1);
  pcm_.erase(pcm_.begin(), pcm_.begin() + long(drop));
}

// A tail shorter than a block counts as done: a 1500-byte body at interleave 512 yields one block,
// and its last 476 bytes are dropped.
bool MovieAudioInput::bodyComplete() const { return headerAccepted_ && bodyRemaining_ < size_t(interleave_) * 2; }

bool MovieAudioInput::hasSubBuffer() const {
  return pcm_.size() >= kMovieSubBufferFrames * 2 || (bodyComplete() && !pcm_.empty());
}

bool MovieAudioInput::takeSubBuffer(std::vector<s16>& out) {
  if (!hasSubBuffer()) return false;
  const size_t samples = kMovieSubBufferFrames * 2;
  // For a movie of 25600 frames the second call takes the remaining 9216 and pads them with 7168
  // frames of silence.
  const size_t taken = std::min(samples, pcm_.size());
  out.assign(pcm_.begin(), pcm_.begin() + long(taken));
  out.resize(samples, 0);  // the movie's last samples, padded with silence
  pcm_.erase(pcm_.begin(), pcm_.begin() + long(taken));
  return true;
}

}  // namespace audio
