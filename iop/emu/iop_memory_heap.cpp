// The sysmem heap over RAM [0x120000, 0x1F0000): first fit in address order,
// 16-byte granules, one sorted list shared by sysmem, heaplib and the host.
#include <algorithm>

#include "iop/emu/iop_memory.h"

namespace halx::iop {
namespace {

// Hands out, releases and looks up blocks of IOP RAM through allocations_, which stays sorted by
// start and free of overlaps so that one forward walk finds the gaps. allocate picks an address,
// and insertAllocation records it and marks its bytes as defined; free clears those marks again.
// Both paths end in refreshHeapTop, which reads the top from the last entry. The two free-space
// queries walk the same list and add nothing to it.
uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// 0 when the alignment cannot be used.
uint32_t effectiveAlignment(uint32_t alignment) {
  if (alignment < 4) alignment = 4;
  if (alignment & (alignment - 1)) {
    // The mask in alignUp works only for powers of two, so other values round up: 24 goes through
    // 4, 8 and 16 to 32. The cap keeps the shift from wrapping to 0 and looping forever on
    // alignments above 0x80000000.
    uint32_t a = 4;
    while (a < alignment && a < 0x40000000) a <<= 1;
    alignment = a;
  }
  return alignment > kIopHeapEnd ? 0 : alignment;
}

bool fitsInHeap(uint64_t candidate, uint32_t size) {
  return candidate >= kIopHeapStart && candidate - kIopHeapStart <= kIopHeapBytes && size <= kIopHeapEnd - candidate;
}

}  // namespace

uint32_t IopMemory::allocate(uint32_t size, uint32_t alignment, std::optional<uint32_t> fixedAddress) {
  // The heap size is itself a multiple of 16, so a size that passes here still fits after
  // rounding. A size of 0 becomes one 16-byte granule.
  if (size > kIopHeapBytes) return 0;
  size = static_cast<uint32_t>(alignUp(size ? size : 1, 16));
  alignment = effectiveAlignment(alignment);
  if (!alignment) return 0;
  uint64_t address;
  if (fixedAddress) {
    const uint32_t f = *fixedAddress;
    // The subtraction wraps for addresses below the heap: 0x11FFF0 gives 0xFFFFFFF0, which fails
    // the first test and keeps the second from being reached.
    if (f - kIopHeapStart > kIopHeapBytes || size > kIopHeapEnd - f) return 0;
    for (const IopAllocation& entry : allocations_) {
      if (entry.start >= static_cast<uint64_t>(f) + size) break;
      if (f < static_cast<uint64_t>(entry.start) + entry.size) return 0;
    }
    address = f;
  } else {
    address = alignUp(kIopHeapStart, alignment);
    for (const IopAllocation& entry : allocations_) {
      if (!fitsInHeap(address, size)) return 0;
      // The candidate fits before this entry. With blocks at 0x120000 and 0x120200, each 0x100
      // long, a request of 0x101 rounds to 0x110, misses the gap at 0x120100 and lands at
      // 0x120300.
      if (address + size <= entry.start) break;
      const uint64_t end = static_cast<uint64_t>(entry.start) + entry.size;
      if (address < end) address = alignUp(end, alignment);
    }
    if (!fitsInHeap(address, size)) return 0;
  }
  insertAllocation(static_cast<uint32_t>(address), size);
  return static_cast<uint32_t>(address);
}

void IopMemory::insertAllocation(uint32_t address, uint32_t size) {
  const auto at = std::find_if(allocations_.begin(), allocations_.end(),
                               [&](const IopAllocation& e) { return e.start >= address; });
  allocations_.insert(at, {address, size});
  std::memset(defined_.get() + address, 1, size);
  refreshHeapTop();
}

void IopMemory::refreshHeapTop() {
  heapTop_ = allocations_.empty() ? kIopHeapStart : allocations_.back().start + allocations_.back().size;
}

bool IopMemory::free(uint32_t address) {
  // Masking lets a mirror address release the block, so 0x80120000 frees 0x120000. An address
  // inside a block but not at its start is refused.
  const uint32_t a = address & kIopAddressMask;
  const auto it = std::find_if(allocations_.begin(), allocations_.end(),
                               [&](const IopAllocation& e) { return e.start == a; });
  if (it == allocations_.end()) return false;
  std::memset(defined_.get() + it->start, 0, it->size);
  allocations_.erase(it);
  refreshHeapTop();
  return true;
}

std::optional<IopAllocation> IopMemory::findAllocation(uint32_t address) const {
  for (const IopAllocation& e : allocations_) {
    if (e.start <= address && address - e.start < e.size) return e;
  }
  return std::nullopt;
}

uint32_t IopMemory::largestFreeBlock() const {
  uint32_t cursor = kIopHeapStart, largest = 0;
  for (const IopAllocation& e : allocations_) {
    if (e.start > cursor) largest = std::max(largest, e.start - cursor);
    cursor = std::max(cursor, e.start + e.size);
  }
  if (cursor < kIopHeapEnd) largest = std::max(largest, kIopHeapEnd - cursor);
  return largest;
}

uint32_t IopMemory::totalFreeBytes() const {
  uint32_t cursor = kIopHeapStart, total = 0;
  for (const IopAllocation& e : allocations_) {
    if (e.start > cursor) total += e.start - cursor;
    cursor = std::max(cursor, e.start + e.size);
  }
  if (cursor < kIopHeapEnd) total += kIopHeapEnd - cursor;
  return total;
}

}  // namespace halx::iop
