/*
 * Hands GIF packets to the arbiter or straight to the sink, and keeps copies of path 3 packets
 * while that path is masked.
 */
#include "runtime/memory/gif_paths.h"

void GifPaths::reset() {
  path3Active = 0;
  path3Masked = 0;
  directQwords = 0;
  directHl = 0;
  heldPath3Packets.clear();
  directImage.clear();
  arbiter_.queue.clear();
}

void GifPaths::submit(u8 path, const u8* data, u32 size, bool deliverNow, bool directHl) {
  if (!data || size < 16) return;
  if (path == 3) {
    if (path3Masked) {
      heldPath3Packets.emplace_back(data, data + size);
      return;
    }
    // Older held packets go into the queue first. The queue is then not empty, so the new packet
    // cannot overtake them through the direct route below.
    releaseHeldPath3(false);
  }
  if (deliverNow && connected() && arbiter_.queue.empty()) {
    arbiter_.sink(data, size);
    return;
  }
  arbiter_.push(path, data, size, directHl);
  if (deliverNow) arbiter_.flush();
}

void GifPaths::queuePath3(const u8* data, u32 size) {
  if (path3Masked) {
    heldPath3Packets.emplace_back(data, data + size);
    return;
  }
  releaseHeldPath3(false);
  arbiter_.push(3, data, size, false);
}

void GifPaths::releaseHeldPath3(bool flush) {
  if (path3Masked || heldPath3Packets.empty()) return;
  std::vector<std::vector<u8>> held;
  // The member list is emptied before flush runs the sink.
  held.swap(heldPath3Packets);
  for (const std::vector<u8>& p : held)
    if (p.size() >= 16) arbiter_.push(3, p.data(), u32(p.size()), false);
  if (flush) arbiter_.flush();
}
