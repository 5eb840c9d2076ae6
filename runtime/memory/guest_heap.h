// Guest heap: a first-fit block list between the boot image and 0x1FF8000,
// and a downward bump region above it for invocation stacks. Addresses are
// RDRAM offsets. PS2Runtime owns one and forwards its guestMalloc family here.
// Every failure is a returned 0; both locks make it safe from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

struct GuestHeapBlock {
  uint32_t address = 0;
  uint32_t size = 0;
  uint8_t free = 0;
};

class GuestHeap {
 public:
  static constexpr uint32_t kDefaultBase = 0x100000;
  static constexpr uint32_t kHeapLimit = 0x1FF8000;
  static constexpr uint32_t kRdramEnd = 0x2000000;

  uint32_t guestMalloc(uint32_t size, uint32_t alignment);
  // Zeroes the block in rdram (when given) as long as it lies inside 32 MiB.
  uint32_t guestCalloc(uint8_t* rdram, uint32_t count, uint32_t size, uint32_t alignment);
  void guestFree(uint32_t address);
  // The kernel's SetupHeap: forgets every earlier allocation.
  void configureGuestHeap(uint32_t base, uint32_t end);
  uint32_t guestHeapStart();
  uint32_t guestHeapEnd();
  // Stack top (16 bytes below the block's end) of a new block, 0 when full.
  uint32_t guestAllocAligned(uint32_t size, uint32_t alignment);
  // Boot loader: heap and aligned region above an image ending at imageEnd.
  void placeAboveImage(uint32_t imageEnd);

  // Callers hold heapMutex.
  void initGuestHeap(uint32_t start, uint32_t end);
  uint32_t allocateLocked(uint32_t size, uint32_t alignment);
  void releaseLocked(uint32_t address);

  std::mutex heapMutex;
  std::mutex alignedRegionMutex;
  std::vector<GuestHeapBlock> heapBlocks;
  uint32_t heapStart = kDefaultBase;
  uint32_t heapHighWater = kDefaultBase;
  uint32_t heapEnd = kHeapLimit;
  uint32_t heapConfiguredBase = kDefaultBase;
  uint8_t heapReady = 0;
  uint32_t alignedRegionFloor = kHeapLimit;
  uint32_t alignedRegionCursor = kRdramEnd;
};

// 0 or non-power-of-two alignments become 16; powers of two below 16 become 16.
uint32_t normalizeGuestAlignment(uint32_t alignment);
