/*
 * Checks the guest heap through exact addresses and the full block list, since first-fit placement
 * is deterministic on one thread. Tests build their own GuestHeap and mostly start from the
 * default base 0x100000, where the first allocation also creates the list. Table cases cover
 * configuration, placement and merge order, and the last test runs four threads against one heap.
 */
#include "runtime/memory/guest_heap.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct Span {
  uint32_t address, size;
  bool free;
  bool operator==(const Span&) const = default;
};
// Copies the list into a type with equality, so that one comparison covers order, sizes and free
// state together. It takes no lock, so no other thread may be using the heap.
std::vector<Span> blocks(const GuestHeap& h) {
  std::vector<Span> out;
  for (const GuestHeapBlock& b : h.heapBlocks) out.push_back({b.address, b.size, b.free != 0});
  return out;
}

TEST(GuestHeap, AlignmentRule) {
  const uint32_t cases[][2] = {{0, 16}, {1, 16}, {8, 16}, {16, 16}, {24, 16}, {64, 64}, {0x80000000u, 0x80000000u}};
  for (const auto& c : cases) EXPECT_EQ(normalizeGuestAlignment(c[0]), c[1]) << c[0];
}

TEST(GuestHeap, FirstFitSplitsAndRounds) {
  GuestHeap h;
  EXPECT_EQ(h.guestHeapEnd(), 0x100000u);  // configured base until first use
  EXPECT_EQ(h.guestMalloc(1, 0), 0x100000u);
  EXPECT_EQ(h.guestMalloc(16, 24), 0x100010u);  // 24 is not a power of two
  EXPECT_EQ(h.guestMalloc(4, 64), 0x100040u);   // leaves a free gap in front
  EXPECT_EQ(blocks(h), (std::vector<Span>{{0x100000, 16, false},
                                          {0x100010, 16, false},
                                          {0x100020, 0x20, true},
                                          {0x100040, 16, false},
                                          {0x100050, 0x1FF8000 - 0x100050, true}}));
  // The 0x20 bytes fit the gap exactly and end at 0x100040, below the tail already handed out, so
  // the high water mark stays at 0x100050.
  EXPECT_EQ(h.guestMalloc(0x20, 16), 0x100020u);  // the gap is found first
  EXPECT_EQ(h.heapHighWater, 0x100050u);
  EXPECT_EQ(h.guestHeapEnd(), 0x1FF8000u);
  // Zero is refused, 0xFFFFFFF1 would wrap when rounded up, and 0x1FF8000 is larger than the tail
  // that is left.
  const uint32_t rejected[] = {0, 0xFFFFFFF1u, 0x1FF8000u};
  for (uint32_t size : rejected) EXPECT_EQ(h.guestMalloc(size, 16), 0u) << size;
}

TEST(GuestHeap, ReleaseMergesFreeNeighbours) {
  struct Case {
    const char* what;
    std::vector<int> freeOrder;  // indices of a, b, c
    size_t blocksAfter;
  } cases[] = {
      {"middle then first", {1, 0}, 3},
      {"first then middle", {0, 1}, 3},
      {"middle then last joins the tail", {1, 2}, 2},
      {"all three", {0, 2, 1}, 1},
      {"only middle", {1}, 4},
  };
  for (const Case& c : cases) {
    GuestHeap h;
    uint32_t addr[3];
    for (uint32_t& a : addr) a = h.guestMalloc(0x100, 16);
    for (int i : c.freeOrder) h.guestFree(addr[i]);
    EXPECT_EQ(h.heapBlocks.size(), c.blocksAfter) << c.what;
    // Two adjacent free blocks would mean a missed merge, which would hide space from larger
    // requests.
    for (size_t i = 1; i < h.heapBlocks.size(); ++i)
      EXPECT_FALSE(h.heapBlocks[i - 1].free && h.heapBlocks[i].free) << c.what;
  }
}

TEST(GuestHeap, FreeTakesKernelSegmentAddressesAndIgnoresUnknown) {
  GuestHeap h;
  h.configureGuestHeap(0x200000, 0);
  const uint32_t a = h.guestMalloc(0x40, 16);
  ASSERT_EQ(a, 0x200000u);
  // This folds to 0x345670, inside the free tail, where no used block starts.
  h.guestFree(0x12345670);
  h.guestFree(0);
  EXPECT_FALSE(h.heapBlocks[0].free);
  h.guestFree(0x80200000);
  EXPECT_EQ(blocks(h), (std::vector<Span>{{0x200000, 0x1FF8000 - 0x200000, true}}));
  h.guestFree(0x80200000);  // already free
  EXPECT_EQ(h.heapBlocks.size(), 1u);
}

TEST(GuestHeap, ConfigureTable) {
  struct Case {
    const char* what;
    uint32_t base, end;
    uint32_t start, heapEnd;
  } cases[] = {
      {"zero keeps previous base", 0, 0, 0x300000, 0x1FF8000},
      {"kernel segment base folds", 0x80400008, 0x1000000, 0x400010, 0x1000000},
      {"end beyond limit is capped", 0x400000, 0x1FFFFFF, 0x400000, 0x1FF8000},
      {"base above limit gives an empty heap", 0x1FF9000, 0, 0, 0},
      {"end below base falls back to the limit", 0x500000, 0x400000, 0x500000, 0x1FF8000},
  };
  for (const Case& c : cases) {
    GuestHeap h;
    // A first configuration gives the zero base case a previous value to keep, different from the
    // default.
    h.configureGuestHeap(0x300000, 0);
    h.configureGuestHeap(c.base, c.end);
    EXPECT_EQ(h.guestHeapStart(), c.start) << c.what;
    EXPECT_EQ(h.guestHeapEnd(), c.heapEnd) << c.what;
    if (c.heapEnd == 0) {
      // The base was capped to the limit, so not even the smallest block is available.
      EXPECT_EQ(h.guestMalloc(16, 16), 0u) << c.what;
    }
  }
}

TEST(GuestHeap, CallocZeroesAndRejectsOverflow) {
  std::vector<uint8_t> rdram(GuestHeap::kRdramEnd, 0xCC);
  GuestHeap h;
  // The product is exactly 2^32, which would become 0 in 32 bits.
  EXPECT_EQ(h.guestCalloc(rdram.data(), 0x10000, 0x10000, 16), 0u);
  EXPECT_EQ(h.guestCalloc(rdram.data(), 0, 4, 16), 0u);
  const uint32_t a = h.guestCalloc(rdram.data(), 4, 8, 16);
  ASSERT_NE(a, 0u);
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(rdram[a + i], 0) << i;
  // The byte just past the 32 requested ones must keep its fill value.
  EXPECT_EQ(rdram[a + 32], 0xCC);
}

TEST(GuestHeap, AlignedRegionGrowsDownToItsFloor) {
  GuestHeap h;
  EXPECT_EQ(h.guestAllocAligned(0x2800, 16), 0x1FFFFF0u);
  EXPECT_EQ(h.alignedRegionCursor, 0x1FFD800u);
  EXPECT_NE(h.guestAllocAligned(0x2800, 16), 0u);
  EXPECT_NE(h.guestAllocAligned(0x2800, 16), 0u);
  // The region spans 0x8000 bytes and three blocks take 0x7800; a fourth would start at 0x1FF6000,
  // below the floor at 0x1FF8000.
  EXPECT_EQ(h.guestAllocAligned(0x2800, 16), 0u);
  EXPECT_EQ(h.guestAllocAligned(0, 16), 0u);
  GuestHeap big;
  EXPECT_EQ(big.guestAllocAligned(0xFFFFFFFFu, 16), 0u);
  // The bottom is rounded down from 0x1FFFF00 to 0x1FFF000, while the returned stack top does not
  // depend on the alignment.
  EXPECT_EQ(big.guestAllocAligned(0x100, 0x1000), 0x1FFFFF0u);
  EXPECT_EQ(big.alignedRegionCursor, 0x1FFF000u);
}

TEST(GuestHeap, PlacementAboveTheImage) {
  struct Case {
    uint32_t imageEnd, heapStart, floor;
  } cases[] = {
      {0x3A0000, 0x3A1000, 0x1FF8000},
      {0x3A0001, 0x3A1010, 0x1FF8000},
      {0x1FF9000, 0x1FF8000, 0x1FFA000},
      {0x1FFF001, 0x1FF8000, 0x2000000},
  };
  for (const Case& c : cases) {
    GuestHeap h;
    h.placeAboveImage(c.imageEnd);
    EXPECT_EQ(h.guestHeapStart(), c.heapStart) << std::hex << c.imageEnd;
    EXPECT_EQ(h.heapConfiguredBase, c.heapStart);
    EXPECT_EQ(h.alignedRegionFloor, c.floor) << std::hex << c.imageEnd;
    // A start at the limit leaves an empty heap, so the allocation must fail.
    EXPECT_EQ(h.guestMalloc(16, 16), c.heapStart < 0x1FF8000 ? c.heapStart : 0u);
  }
  // An initialised heap is left alone.
  GuestHeap h;
  h.guestMalloc(16, 16);
  h.placeAboveImage(0x400000);
  EXPECT_EQ(h.guestHeapStart(), 0x100000u);
}

TEST(GuestHeap, ConcurrentAllocationsNeverOverlap) {
  GuestHeap h;
  // Each thread appends only to its own vector, so these need no lock.
  std::vector<std::vector<uint32_t>> got(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const uint32_t a = h.guestMalloc(32, 16);
        got[t].push_back(a);
        if (i % 3 == 0) h.guestFree(a);
      }
    });
  for (auto& th : threads) th.join();
  uint32_t used = 0;
  for (const GuestHeapBlock& b : h.heapBlocks)
    if (!b.free) used += b.size;
  // Each thread frees the rounds 0, 3, up to 498, which is 167 of its 500, and keeps 333 blocks of
  // 32 bytes. A lost update to the list would change this total.
  EXPECT_EQ(used, 4u * (500 - 167) * 32);
}

}  // namespace
