/*
 * Manages guest memory as offsets and never stores its bookkeeping in guest RAM. The heap is an
 * address-ordered list of adjoining free and used blocks: allocation splits the first free block
 * that fits, and release joins free neighbours again. It is built on first use from the configured
 * base, or at once by configureGuestHeap. The aligned region is separate, with its own lock and a
 * cursor that only moves down until placeAboveImage resets it.
 */
#include "runtime/memory/guest_heap.h"

#include <algorithm>
#include <cstring>

namespace {

// A base as the heap takes it: folded into 32 MiB, capped at the heap limit,
// rounded up to 16.
uint32_t foldBase(uint32_t base) {
  // A kernel segment address such as 0x80400008 folds to 0x400008 and is then rounded up to
  // 0x400010. The limit is itself a multiple of 16, so rounding cannot pass it.
  uint64_t s = base >= GuestHeap::kRdramEnd ? (base & 0x1FFFFFF) : base;
  s = std::min<uint64_t>(s, GuestHeap::kHeapLimit);
  return static_cast<uint32_t>((s + 15) & ~uint64_t(15));
}

}  // namespace

uint32_t normalizeGuestAlignment(uint32_t alignment) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return 16;
  return alignment < 16 ? 16 : alignment;
}

void GuestHeap::initGuestHeap(uint32_t start, uint32_t end) {
  uint32_t s = foldBase(start);
  uint32_t e = (end >= 1 && end <= kHeapLimit) ? end : kHeapLimit;
  if (s == 0) s = heapConfiguredBase ? foldBase(heapConfiguredBase) : kDefaultBase;
  // An end at or below the start falls back to the configured base and the full limit. If that
  // base is the limit itself, nothing remains and the heap becomes empty.
  if (e <= s) {
    s = foldBase(heapConfiguredBase);
    e = kHeapLimit;
  }
  heapBlocks.clear();
  if (e > s) {
    heapBlocks.push_back(GuestHeapBlock{s, e - s, 1});
    heapStart = heapHighWater = s;
    heapEnd = e;
  } else {
    heapStart = heapHighWater = heapEnd = 0;
  }
  // An empty heap is marked ready too, so later allocations return 0 instead of building the heap
  // again.
  heapReady = 1;
}

uint32_t GuestHeap::allocateLocked(uint32_t size, uint32_t alignment) {
  // Sizes above 0xFFFFFFF0 would wrap to zero when rounded up to 16.
  if (size == 0 || size > 0xFFFFFFF0u) return 0;
  size = (size + 15) & ~15u;
  alignment = normalizeGuestAlignment(alignment);
  for (size_t i = 0; i < heapBlocks.size(); ++i) {
    // A copy, because the erase and insert below invalidate references into the vector.
    const GuestHeapBlock b = heapBlocks[i];
    if (!b.free) continue;
    // Computed in 64 bits, since rounding up to a large alignment can pass 32 bits; the fit test
    // then rejects such a block.
    const uint64_t rounded = (uint64_t(b.address) + alignment - 1) & ~uint64_t(alignment - 1);
    const uint32_t aligned = rounded > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(rounded);
    if (aligned < b.address || uint64_t(aligned) + size > uint64_t(b.address) + b.size) continue;
    std::vector<GuestHeapBlock> parts;
    // The gap before the aligned address stays free. From a free block at 0x100020, 16 bytes
    // aligned to 64 leave 0x20 free in front, use 0x100040 and leave the tail at 0x100050.
    if (aligned > b.address) parts.push_back({b.address, aligned - b.address, 1});
    parts.push_back({aligned, size, 0});
    const uint32_t tail = b.address + b.size - (aligned + size);
    if (tail) parts.push_back({aligned + size, tail, 1});
    heapBlocks.erase(heapBlocks.begin() + static_cast<std::ptrdiff_t>(i));
    heapBlocks.insert(heapBlocks.begin() + static_cast<std::ptrdiff_t>(i), parts.begin(), parts.end());
    heapHighWater = std::max(heapHighWater, aligned + size);
    return aligned;
  }
  return 0;
}

void GuestHeap::releaseLocked(uint32_t address) {
  // Folding lets 0x80200000 release the block at 0x200000. Only the exact start of a used block
  // matches; a second release or an address inside a block is ignored.
  const uint32_t target = address & 0x1FFFFFF;
  auto it = std::find_if(heapBlocks.begin(), heapBlocks.end(),
                         [&](const GuestHeapBlock& b) { return !b.free && b.address == target; });
  if (it == heapBlocks.end()) return;
  it->free = 1;
  // The index stays put after a merge, so the grown block is compared with its next neighbour as
  // well.
  for (size_t i = 1; i < heapBlocks.size();) {
    GuestHeapBlock& prev = heapBlocks[i - 1];
    const GuestHeapBlock& cur = heapBlocks[i];
    if (prev.free && cur.free && uint64_t(prev.address) + prev.size == cur.address) {
      prev.size += cur.size;
      heapBlocks.erase(heapBlocks.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

uint32_t GuestHeap::guestMalloc(uint32_t size, uint32_t alignment) {
  std::lock_guard<std::mutex> lock(heapMutex);
  if (!heapReady) initGuestHeap(heapConfiguredBase ? heapConfiguredBase : kDefaultBase, kHeapLimit);
  return allocateLocked(size, alignment);
}

uint32_t GuestHeap::guestCalloc(uint8_t* rdram, uint32_t count, uint32_t size, uint32_t alignment) {
  if (count == 0 || size == 0) return 0;
  const uint64_t total = uint64_t(count) * size;
  if (total > 0xFFFFFFFFu) return 0;
  const uint32_t address = guestMalloc(uint32_t(total), alignment);
  // Zeroing happens after guestMalloc has released the lock and covers only the requested bytes.
  // The address is returned even when zeroing is skipped.
  if (address && rdram && uint64_t(address & 0x1FFFFFF) + total <= kRdramEnd)
    std::memset(rdram + (address & 0x1FFFFFF), 0, static_cast<size_t>(total));
  return address;
}

void GuestHeap::guestFree(uint32_t address) {
  if (address == 0) return;
  std::lock_guard<std::mutex> lock(heapMutex);
  if (!heapReady) initGuestHeap(heapConfiguredBase ? heapConfiguredBase : kDefaultBase, kHeapLimit);
  releaseLocked(address);
}

void GuestHeap::configureGuestHeap(uint32_t base, uint32_t end) {
  std::lock_guard<std::mutex> lock(heapMutex);
  uint32_t b = foldBase(base);
  if (b == 0) b = heapConfiguredBase ? heapConfiguredBase : kDefaultBase;
  // Stored before the heap is built, because initGuestHeap falls back to it when end is not above
  // the base.
  heapConfiguredBase = b;
  initGuestHeap(b, end);
}

uint32_t GuestHeap::guestHeapStart() {
  std::lock_guard<std::mutex> lock(heapMutex);
  return heapReady ? heapStart : heapConfiguredBase;
}

uint32_t GuestHeap::guestHeapEnd() {
  std::lock_guard<std::mutex> lock(heapMutex);
  return heapReady ? heapEnd : heapConfiguredBase;
}

uint32_t GuestHeap::guestAllocAligned(uint32_t size, uint32_t alignment) {
  if (size == 0 || size > 0xFFFFFFF0u) return 0;
  size = (size + 15) & ~15u;
  alignment = normalizeGuestAlignment(alignment);
  std::lock_guard<std::mutex> lock(alignedRegionMutex);
  // Blocks are cut from the top down, and the alignment applies to the block's bottom, not to the
  // returned stack top. The first 0x2800 bytes move the cursor from 0x2000000 to 0x1FFD800 and
  // return 0x1FFFFF0. On failure the cursor stays where it was.
  const uint32_t top = std::min(alignedRegionCursor, kRdramEnd) & ~15u;
  if (size >= top) return 0;
  const uint32_t next = (top - size) & ~(alignment - 1);
  if (next < alignedRegionFloor || next >= top) return 0;
  alignedRegionCursor = next;
  return top - 16;
}

void GuestHeap::placeAboveImage(uint32_t imageEnd) {
  uint64_t heapBase = imageEnd <= 0x1FFF000 ? uint64_t(imageEnd) + 4096 : kRdramEnd;
  heapBase = (heapBase + 15) & ~uint64_t(15);
  {
    std::lock_guard<std::mutex> lock(heapMutex);
    // Only a heap not yet in use is moved. The aligned region below is reset in either case, which
    // forgets the stacks handed out so far.
    if (!heapReady) {
      heapConfiguredBase = heapStart = heapHighWater = uint32_t(std::min<uint64_t>(heapBase, kHeapLimit));
      heapEnd = kHeapLimit;
    }
  }
  std::lock_guard<std::mutex> lock(alignedRegionMutex);
  // The floor is never below the heap limit, so the two regions cannot overlap. An image ending at
  // 0x1FF9000 raises it to 0x1FFA000.
  alignedRegionFloor = uint32_t(std::min<uint64_t>(std::max<uint64_t>(heapBase, kHeapLimit), kRdramEnd));
  alignedRegionCursor = kRdramEnd;
}
