// Arbitrary program-stream bytes through the demultiplexer and the module's
// host feed. The first byte picks the feed size and whether bytes carry
// guest addresses; the rest is the stream.
#include <cstddef>
#include <cstdint>

#include "mpeg/mpeg_module.h"

namespace {

struct NullAudio : mpeg::MovieAudioSink {
  void submitMovieAudio(const u8*, size_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = size_t(data[0] & 0x3F) * 37 + 1;
  const bool withAddresses = data[0] & 0x40;
  ++data;
  --size;

  const std::vector<mpeg::MpegRegisteredCallback> callbacks = {{0, 0, 0x1000, 1, 1, true},
                                                               {1, 0, 0x2000, 2, 2, true}};
  const mpeg::DemuxContext ctx{0x100, 1, &callbacks};
  mpeg::MpegStreamState state;
  mpeg::StreamEvents events;
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = std::min(piece, size - at);
    mpeg::appendStreamData(ctx, state, data + at, n, u32(0x100000 + at), events, withAddresses);
  }
  mpeg::demuxPssBuffer(ctx, state, events, true);

  NullAudio audio;
  mpeg::MpegModule module(audio);
  module.onStreamStart();
  module.createStream(0x200);
  for (size_t at = 0; at < size; at += piece) module.feedStreamData(data + at, std::min(piece, size - at));
  module.onStreamEnd();
  return 0;
}
