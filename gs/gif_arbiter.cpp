/*
 * Queues GIF packets by value and delivers them in priority order. push copies a packet and marks
 * the two cases that affect ordering. flush sorts the queue, passes the bytes to the sink and
 * recycles the buffers through freeBuffers, which push draws on first. saveState and loadState
 * carry packets still waiting between flushes, and loadState replaces the queue only after the
 * whole chunk has parsed.
 */
#include "gs/gif_arbiter.h"

#include "savestate/state_bytes.h"

#include <algorithm>

namespace {

constexpr u32 kMaxFreeBuffers = 64;
constexpr u32 kMaxPackets = 0x10000;

// Path order, except that a path-3 image transfer overtakes a DIRECTHL packet.
bool goesBefore(const GifQueuedPacket& x, const GifQueuedPacket& y) {
  if (x.directHl == y.directHl && x.path3Image == y.path3Image) return x.path < y.path;
  if (x.path3Image && y.directHl) return true;
  if (x.directHl && y.path3Image) return false;
  return x.path < y.path;
}

}  // namespace

void GifArbiter::push(u8 path, const u8* data, u32 size, bool directHl) {
  if (!data || size < 16 || !sink) return;
  GifQueuedPacket packet;
  packet.path = path;
  packet.directHl = (path == 2 && directHl) ? 1 : 0;
  if (path == 3) {
    // FLG is bits 58-59 of the tag, so it sits in byte 7: 0x08 there gives (8 >> 2) & 3 = 2,
    // IMAGE.
    const u32 flg = (data[7] >> 2) & 3;
    packet.path3Image = (flg == 2 || flg == 3) ? 1 : 0;
  }
  if (!freeBuffers.empty()) {
    size_t pick = freeBuffers.size() - 1;
    // Searches from the back for a buffer that already fits; otherwise the last one is taken and
    // assign grows it.
    for (size_t i = freeBuffers.size(); i-- > 0;)
      if (freeBuffers[i].capacity() >= size) {
        pick = i;
        break;
      }
    packet.bytes = std::move(freeBuffers[pick]);
    if (pick != freeBuffers.size() - 1) freeBuffers[pick] = std::move(freeBuffers.back());
    freeBuffers.pop_back();
  }
  packet.bytes.assign(data, data + size);
  queue.push_back(std::move(packet));
}

void GifArbiter::flush() {
  if (!sink || queue.empty()) {
    queue.clear();
    return;
  }
  std::stable_sort(queue.begin(), queue.end(), goesBefore);
  for (GifQueuedPacket& packet : queue) {
    // The sink must not push to this arbiter, since growing the queue would invalidate the loop's
    // reference.
    if (!packet.bytes.empty()) sink(packet.bytes.data(), u32(packet.bytes.size()));
    if (freeBuffers.size() < kMaxFreeBuffers) {
      packet.bytes.clear();
      freeBuffers.push_back(std::move(packet.bytes));
    }
  }
  queue.clear();
}

void GifArbiter::saveState(std::vector<u8>& out) const {
  savestate::ByteWriter w(out);
  w.tag("GIFA");
  w.put<u32>(1);
  w.put<u32>(u32(queue.size()));
  for (const GifQueuedPacket& p : queue) {
    w.put<u8>(p.path);
    w.flag(p.directHl);
    w.flag(p.path3Image);
    w.put<u8>(0);
    w.put<u32>(u32(p.bytes.size()));
    w.bytes(p.bytes.data(), p.bytes.size());
  }
}

bool GifArbiter::loadState(const u8* data, u64 size, u64& position) {
  savestate::ByteReader r(data, size_t(size), size_t(position));
  if (!r.tag("GIFA") || r.get<u32>() != 1) return false;
  const u32 count = r.get<u32>();
  if (!r.ok() || count > kMaxPackets) return false;
  std::vector<GifQueuedPacket> loaded;
  // A record takes at least 8 bytes, so a count of 1000 with 80 bytes left reserves 10 entries.
  loaded.reserve(std::min<size_t>(count, r.remaining() / 8));
  for (u32 i = 0; i < count; ++i) {
    GifQueuedPacket p;
    p.path = r.get<u8>();
    p.directHl = r.flag();
    p.path3Image = r.flag();
    (void)r.get<u8>();
    const u32 bytes = r.get<u32>();
    if (!r.ok() || p.path < 1 || p.path > 3) return false;
    const u8* payload = r.skip(bytes);
    if (!payload) return false;
    p.bytes.assign(payload, payload + bytes);
    loaded.push_back(std::move(p));
  }
  queue = std::move(loaded);
  position = r.position();
  return true;
}
