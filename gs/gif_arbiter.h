// Orders the packets of GIF paths 1 (XGKICK), 2 (VIF1 DIRECT/DIRECTHL) and 3
// (GIF DMA) and hands them to the sink at each flush. Game thread only; no
// lock. The sink takes the front end's own lock.
#pragma once

#include "gs/gs_types.h"

#include <functional>
#include <vector>

struct GifQueuedPacket {
  u8 path = 0;        // 1..3
  u8 directHl = 0;    // path-2 packet sent by DIRECTHL
  u8 path3Image = 0;  // path-3 packet whose first tag is IMAGE
  std::vector<u8> bytes;
};

class GifArbiter {
 public:
  void push(u8 path, const u8* data, u32 size, bool directHl);
  void flush();
  void saveState(std::vector<u8>& out) const;
  bool loadState(const u8* data, u64 size, u64& position);

  std::function<void(const u8* data, u32 size)> sink;
  std::vector<GifQueuedPacket> queue;
  std::vector<std::vector<u8>> freeBuffers;  // at most 64
};
