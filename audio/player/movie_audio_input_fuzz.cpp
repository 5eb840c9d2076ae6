// Arbitrary movie audio payloads, cut where the first byte says, through
// the header search and the deinterleaver.
#include <cstddef>
#include <cstdint>

#include "audio/player/movie_audio_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = size_t(data[0]) * 13 + 1;
  audio::MovieAudioInput in;
  std::vector<s16> sub;
  for (size_t at = 1; at < size; at += piece) {
    in.submit(data + at, std::min(piece, size - at));
    while (in.takeSubBuffer(sub)) {}
    if (in.unsupported()) in.reset();
  }
  return 0;
}
