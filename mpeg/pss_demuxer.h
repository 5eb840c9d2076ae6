// MPEG program-stream (PSS) demultiplexer of one movie stream: splits the
// buffered bytes into packs and PES packets, feeds the video to the stream's
// decoder and turns audio (and, for guest-fed bytes, video) packets into
// events for the title's stream callbacks.
#pragma once

#include <cstddef>
#include <vector>

#include "mpeg/mpeg_stream.h"

namespace mpeg {

struct DemuxContext {
  u32 mpeg = 0;         // guest address of the sceMpeg handle
  u64 generation = 0;   // current CD-stream generation
  const std::vector<MpegRegisteredCallback>* callbacks = nullptr;  // the handle's, may be null
};

// Stream callbacks of the given type, in registration order.
std::vector<MpegRegisteredCallback> findStreamCallbacks(const DemuxContext& ctx, u32 type);

// Appends bytes (with the guest address of each when withAddresses) and
// demultiplexes what is complete. Bytes for an ended stream of the current
// generation are dropped; a state of an older generation starts afresh.
void appendStreamData(const DemuxContext& ctx, MpegStreamState& state, const u8* bytes, size_t length,
                      u32 baseAddress, StreamEvents& events, bool withAddresses);

// With final set, incomplete packets at the end are taken as they are or
// dropped; otherwise they wait for more bytes.
void demuxPssBuffer(const DemuxContext& ctx, MpegStreamState& state, StreamEvents& events, bool final);

// Video elementary bytes: held until a valid sequence header, then decoded.
void feedVideoElementaryData(MpegStreamState& state, u64 generation, const u8* bytes, size_t length, s64 pts,
                             s64 dts);

// Marks the stream over and drains its decoder into its pictures.
void endStream(MpegStreamState& state, u64 generation);

}  // namespace mpeg
