/*
 * Reads NUL-ended text and writes little-endian words through the spans a view supplies, taking
 * address 0 as no pointer.
 */
#include "storage/guest_call.h"

namespace storage {

std::string GuestMemoryView::text(uint32_t addr, size_t max) {
  std::string out;
  if (addr == 0) return out;
  // Summed in 64 bits so the walk stops at 0xFFFFFFFF instead of wrapping to 0.
  for (size_t i = 0; i < max && uint64_t{addr} + i <= 0xFFFFFFFFu; ++i) {
    const uint8_t* p = span(addr + static_cast<uint32_t>(i), 1);
    if (!p || *p == 0) break;
    out.push_back(static_cast<char>(*p));
  }
  return out;
}

void GuestMemoryView::writeWord(uint32_t addr, int32_t value) {
  if (addr == 0) return;
  if (uint8_t* p = span(addr, 4)) {
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

}  // namespace storage
