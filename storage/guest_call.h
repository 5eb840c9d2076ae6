// What the disc and card entries see of a guest call: its argument words
// and guest memory through a view whose address rule the caller picks.
#pragma once

#include <cstdint>
#include <string>

namespace storage {

class GuestMemoryView {
 public:
  virtual ~GuestMemoryView() = default;
  // Host bytes of [addr, addr + size), or null unless the range lies whole
  // in one guest memory.
  virtual uint8_t* span(uint32_t addr, uint32_t size) = 0;

  // Up to the first NUL or unreadable byte, at most `max` bytes; 0 gives "".
  std::string text(uint32_t addr, size_t max = 1024);
  // Skipped when the word does not fit.
  void writeWord(uint32_t addr, int32_t value);
};

// The low words of a0, a1, a2, a3, t0, t1, and where the call came from (for logs).
struct GuestCall {
  uint32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0, t0 = 0, t1 = 0;
  uint32_t pc = 0, ra = 0;
};

}  // namespace storage
