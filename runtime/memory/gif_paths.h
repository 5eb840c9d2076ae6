// The three GIF paths into the GS: path 1 (VU1 XGKICK), path 2 (VIF1 DIRECT
// and DIRECTHL) and path 3 (GIF DMA). Every packet goes through the arbiter,
// which orders the packets of one flush; path 3 is held while MSKPATH3 is
// set. Game thread only.
#pragma once

#include <functional>
#include <vector>

#include "gs/gif_arbiter.h"
#include "platform/int_types.h"

class GifPaths {
 public:
  using Sink = std::function<void(const u8* data, u32 size)>;

  // The GS front end's packet entry. Unbound, every packet is dropped and
  // GIF DMA stays queued.
  void connect(Sink sink) { arbiter_.sink = std::move(sink); }
  bool connected() const { return bool(arbiter_.sink); }
  const Sink& sink() const { return arbiter_.sink; }
  // Initial state; the sink stays bound.
  void reset();

  // One packet of at least 16 bytes. With deliverNow and nothing queued it
  // goes straight to the sink; otherwise it is queued and, with deliverNow,
  // the queue is flushed in path order.
  void submit(u8 path, const u8* data, u32 size, bool deliverNow, bool directHl);
  // A path-3 packet of a DMA flush: held while masked, else queued behind
  // the older held packets until the next flush.
  void queuePath3(const u8* data, u32 size);
  // Queues the held path-3 packets unless masked; flush delivers them.
  void releaseHeldPath3(bool flush);
  void flush() { arbiter_.flush(); }

  GifArbiter& arbiter() { return arbiter_; }
  const GifArbiter& arbiter() const { return arbiter_; }

  u8 path3Active = 0;
  u8 path3Masked = 0;    // MSKPATH3; the VIF1 interpreter writes it
  u32 directQwords = 0;  // VIF1 DIRECT image quadwords still expected
  u8 directHl = 0;
  std::vector<std::vector<u8>> heldPath3Packets;
  std::vector<u8> directImage;  // DIRECT image split across VIF packets

 private:
  GifArbiter arbiter_;
};
