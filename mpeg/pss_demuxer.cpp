/*
 * Splits a program stream, fed in arbitrary chunks, into packets. appendStreamData restarts the
 * state when the generation has changed, buffers the bytes and runs a Splitter over them. Video
 * payloads go on to feedVideoElementaryData, and audio payloads become events for the caller. An
 * unfinished unit stays buffered for the next call, while a final pass leaves nothing behind.
 * addressMap runs parallel to demuxBuffer from the front, so the two must be cut together.
 */
#include "mpeg/pss_demuxer.h"

#include <algorithm>

#include "mpeg/pes_header.h"

namespace mpeg {
namespace {

constexpr size_t kNone = size_t(-1);

// First 00 00 01 at or after `from` with at least `tail` bytes after it.
size_t findPrefix(const std::vector<u8>& b, size_t from, size_t tail) {
  // The bound makes b[i + 2 + tail] readable for every hit.
  for (size_t i = from; i + 2 + tail < b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) return i;
  }
  return kNone;
}

bool isSkippedStream(u8 id) {
  switch (id) {
    case 0xBB: case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF:
      return true;
    default:
      return false;
  }
}

bool isAudioStream(u8 id) { return id == 0xBD || (id >= 0xC0 && id <= 0xDF); }
bool isVideoStream(u8 id) { return id >= 0xE0 && id <= 0xEF; }

void dropFront(MpegStreamState& s, size_t n) {
  n = std::min(n, s.demuxBuffer.size());
  s.demuxBuffer.erase(s.demuxBuffer.begin(), s.demuxBuffer.begin() + long(n));
  // The map may be shorter than the buffer, because bytes can be appended without addresses.
  if (s.addressMap.size() < n) {
    s.addressMap.clear();
  } else {
    s.addressMap.erase(s.addressMap.begin(), s.addressMap.begin() + long(n));
  }
}

// One packet splitter pass; works on a read cursor and drops consumed
// bytes once at the end.
class Splitter {
 public:
  Splitter(const DemuxContext& ctx, MpegStreamState& s, StreamEvents& events, bool final)
      : ctx_(ctx), s_(s), b_(s.demuxBuffer), events_(events), final_(final) {}

  void run() {
    while (step()) {}
    // Erasing only after the loop also keeps the payload pointers taken by packet() valid while it
    // runs.
    dropFront(s_, pos_);
  }

 private:
  size_t avail() const { return b_.size() - pos_; }

  // An incomplete unit: the final pass discards it, otherwise it waits.
  bool incomplete() {
    // Returning false ends the loop in run() in both cases.
    if (final_) pos_ = b_.size();
    return false;
  }

  bool step() {
    // A tail of 1 guarantees that the id byte after the prefix can be read.
    const size_t at = findPrefix(b_, pos_, 1);
    if (at == kNone) {
      if (final_) {
        pos_ = b_.size();
      } else if (avail() >= 4) {
        // The last three bytes may be a prefix, or part of one, whose id has not arrived yet.
        pos_ = b_.size() - 3;
      }
      return false;
    }
    pos_ = at;
    const u8 id = b_[pos_ + 3];
    if (id == 0xB9) {
      endStream(s_, ctx_.generation);
      // Whatever follows the end code is discarded with it.
      pos_ = b_.size();
      return false;
    }
    if (id == 0xBA) return packHeader();
    if (avail() < 6) return incomplete();
    const size_t length = size_t(b_[pos_ + 4]) << 8 | b_[pos_ + 5];
    if (isSkippedStream(id)) {
      // The length field does not count the 6 bytes of prefix, id and length.
      if (avail() < length + 6) return incomplete();
      pos_ += length + 6;
      return true;
    }
    const size_t end = packetEnd(length);
    if (end == 0) return incomplete();
    packet(id, end);
    pos_ += end;
    return true;
  }

  bool packHeader() {
    if (avail() < 12) return incomplete();
    size_t need = 12;
    // This form has 14 fixed bytes, and the low three bits of byte 13 add up to 7 stuffing bytes.
    // The other form is 12 bytes long.
    if ((b_[pos_ + 4] >> 6) == 1) {
      if (avail() < 14) return incomplete();
      need = 14 + (b_[pos_ + 13] & 0x07);
    }
    if (avail() < need) return incomplete();
    pos_ += need;
    return true;
  }

  // Packet size from the cursor, 0 while it is still incomplete. A length of
  // 0 runs to the next start code.
  size_t packetEnd(size_t length) const {
    if (length != 0) {
      if (avail() >= length + 6) return length + 6;
      // Unlike a skipped unit, a cut-off packet is still delivered in the final pass, with the
      // bytes that are there.
      return final_ ? avail() : 0;
    }
    if (avail() > 9) {
      // Starting past the packet's own 6 bytes avoids finding its own prefix again.
      const size_t next = findPrefix(b_, pos_ + 6, 0);
      if (next != kNone) return next - pos_;
    }
    return final_ ? avail() : 0;
  }

  void packet(u8 id, size_t end) {
    if (!isVideoStream(id) && !isAudioStream(id)) return;
    const u8* p = b_.data() + pos_;
    const PesHeader h = parsePesHeader(p, end);
    // A header that fills the packet leaves no payload to deliver.
    if (h.payloadOffset >= end) return;
    const u8* payload = p + h.payloadOffset;
    const size_t size = end - h.payloadOffset;
    const size_t mapIndex = pos_ + h.payloadOffset;
    // An event carries only the address of the first payload byte, so that one entry decides.
    const bool mapped = mapIndex < s_.addressMap.size();
    if (isVideoStream(id)) {
      if (mapped) guestEvent(0, s_.addressMap[mapIndex], size, h);
      feedVideoElementaryData(s_, ctx_.generation, payload, size, h.pts, h.dts);
      return;
    }
    // Each audio payload is reported under both types. With an address it needs a registered
    // callback; without one the event carries a copy of the bytes.
    for (u32 type : {1u, 2u}) {
      if (mapped) {
        guestEvent(type, s_.addressMap[mapIndex], size, h);
      } else {
        payloadEvent(type, payload, size, h);
      }
    }
  }

  void guestEvent(u32 type, u32 address, size_t size, const PesHeader& h) {
    std::vector<MpegRegisteredCallback> callbacks = findStreamCallbacks(ctx_, type);
    if (callbacks.empty()) return;
    // The event owns its callback list, so later changes to the registered ones do not alter it.
    events_.push_back({ctx_.mpeg, type, address, u32(size), h.pts, h.dts, std::move(callbacks), {}});
  }

  void payloadEvent(u32 type, const u8* payload, size_t size, const PesHeader& h) {
    events_.push_back({ctx_.mpeg, type, 0, u32(size), h.pts, h.dts, {}, {payload, payload + size}});
  }

  const DemuxContext& ctx_;
  MpegStreamState& s_;
  std::vector<u8>& b_;
  StreamEvents& events_;
  bool final_;
  size_t pos_ = 0;
};

}  // namespace

std::vector<MpegRegisteredCallback> findStreamCallbacks(const DemuxContext& ctx, u32 type) {
  std::vector<MpegRegisteredCallback> found;
  if (!ctx.callbacks) return found;
  for (const MpegRegisteredCallback& cb : *ctx.callbacks) {
    if (cb.isStream && u32(cb.type) == type) found.push_back(cb);
  }
  return found;
}

void demuxPssBuffer(const DemuxContext& ctx, MpegStreamState& state, StreamEvents& events, bool final) {
  if (state.ended) {
    // An ended stream accepts no more data, so leftovers are dropped unparsed.
    dropFront(state, state.demuxBuffer.size());
    return;
  }
  Splitter(ctx, state, events, final).run();
}

void appendStreamData(const DemuxContext& ctx, MpegStreamState& state, const u8* bytes, size_t length,
                      u32 baseAddress, StreamEvents& events, bool withAddresses) {
  if (!bytes || length == 0) return;
  // Must come before the insert, or new bytes would join leftovers of the old generation.
  if (state.sawInput && state.generation != ctx.generation) state = restartedState(MpegStreamState{}, ctx.generation);
  if (state.ended) {
    if (state.generation == ctx.generation) {
      // Input after the end is ignored but still noted, so a later generation change restarts the
      // state.
      state.sawInput = true;
      return;
    }
    state = restartedState(MpegStreamState{}, ctx.generation);
  }
  if (!state.sawInput) state.generation = ctx.generation;
  state.sawInput = true;
  state.demuxBuffer.insert(state.demuxBuffer.end(), bytes, bytes + length);
  if (withAddresses) {
    // One entry per byte, so the address of any payload start can be looked up by its buffer
    // index.
    for (size_t i = 0; i < length; ++i) state.addressMap.push_back(baseAddress + u32(i));
  }
  demuxPssBuffer(ctx, state, events, false);
}

}  // namespace mpeg
