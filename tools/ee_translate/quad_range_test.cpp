// The tests a quadword loop makes before it runs its accesses untested,
// against the loop run step by step as the guest runs it.
#include "tools/ee_translate/ee_prelude.h"

#include <gtest/gtest.h>

#include <vector>

namespace ee_prelude {
namespace {

u64 addiu(u64 r, s32 step) { return static_cast<u64>(s64{static_cast<s32>(static_cast<u32>(r) + static_cast<u32>(step))}); }

// Trips until the stepped counter equals end on all 64 bits; 0 past cap.
u64 simulatedTrips(u64 counter, u64 end, s32 step, u64 cap) {
  for (u64 n = 1; n <= cap; ++n) {
    counter = addiu(counter, step);
    if (counter == end) return n;
  }
  return 0;
}

TEST(QuadTrips, CountsWhatTheBackEdgeRunsAndRefusesWhatNoCountBounds) {
  struct Case {
    u64 counter, end;
    s32 step;
    u64 trips;
  };
  const Case cases[] = {
      {0x100, 0x200, 16, 16},
      {0x200, 0x100, -16, 16},
      {0, 30, 3, 10},
      {5, 0, -1, 5},
      {0xDEAD000000000100ull, 0x200, 16, 16},          // upper bits of the counter: the first step drops them
      {0x7FFFFFF0u, 0xFFFFFFFF80000000ull, 16, 1},      // the step crosses into negative words
      {0x100, 0x100, 16, 0},                            // a distance of 0 wraps all of 32 bits
      {0x100, 0x108, 16, 0},                            // the step jumps over the end
      {0, 0x100000000ull, 16, 0},                        // an end no word step reaches
      {0, 0x0000000080000000ull, 16, 0},                 // not sign-extended: never equal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.counter << " to " << c.end << " by " << std::dec << c.step);
    EXPECT_EQ(quadTrips(c.counter, c.end, c.step), c.trips);
    if (c.trips) EXPECT_EQ(simulatedTrips(c.counter, c.end, c.step, 1u << 20), c.trips);
  }
}

// A true answer must hold for every value the loop's accesses see; a false
// one only costs the tested body.
TEST(QuadSpan, BoundsEveryValueTheAccessesSee) {
  struct Case {
    u64 base, trips;
    u32 first, last;
    s32 step;
    u32 offset;
    bool plain;
  };
  constexpr u64 kLimit = kPlainBaseLimit;
  const Case cases[] = {
      {0x1000, 16, 0, 0, 16, 0, true},
      {0x1008, 16, 0, 0, 16, 0, true},                      // the accesses drop the low bits
      {kLimit - 16 * 16, 16, 0, 0, 16, 0, true},            // the last value just below the limit
      {kLimit - 16 * 16, 17, 0, 0, 16, 0, false},           // one trip more reaches it
      {kLimit - 16 * 16, 16, 0, 1, 16, 0, false},           // so does an access after the step
      {0x100, 17, 0, 0, -16, 0, true},                      // down to 0
      {0x100, 18, 0, 0, -16, 0, false},                     // below 0
      {0, 1, 1, 1, -16, 0, false},                          // the first step already below 0
      {kLimit - 16, 1000, 0, 0, 0, 0, true},                // a base the loop leaves alone
      {kLimit, 1, 0, 0, 0, 0, false},
      {kPlainRdramLimit - 0x1010, 1, 0, 0, 0, 0x1000, true},  // an offset past the shared bound has its own
      {kPlainRdramLimit - 0x1000, 1, 0, 0, 0, 0x1000, false},
      {0xFFFFFFFF80001000ull, 1, 0, 0, 16, 0, false},        // a sign-extended kernel address
      {0x1000, 0xFFFFFFFFull, 0, 0, 16, 0, false},           // the most trips a count gives
      {0x1000, 0xFFFFFFFFull, 0, 0, -16, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.base << " trips " << c.trips << " step " << std::dec << c.step);
    EXPECT_EQ(quadSpan(c.base, c.trips, c.first, c.last, c.step, c.offset), c.plain);
    if (!c.plain || c.trips > 4096) continue;
    u64 r = c.base;
    for (u64 j = 0; j < c.trips + 1; ++j, r = addiu(r, c.step))
      if (j >= c.first && j <= c.trips - 1 + c.last) EXPECT_LT(r, basedLimit(c.offset)) << j;
  }
}

// Inside a passed test the accesses are the based form's, and the funnel
// is QFSRV of the two quadwords it replaces, for every byte count, off
// bases with any low bits: a row pointer taken once serves every step.
TEST(QuadAccess, PlainFormsMatchTheTestedOnes) {
  std::vector<u8> ram(PS2_RAM_SIZE);
  for (u32 k = 0; k < 0x1000; ++k) ram[k] = static_cast<u8>(k * 13 + 5);
  SharedBudget budget;
  const auto same = [](__m128i a, __m128i b) { return _mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) == 0xFFFF; };
  for (u32 head : {0x0u, 0x10u, 0x7F3u, 0x40Fu}) {
    u8* const row = quadRow(ram.data(), head);
    for (u32 base = head; base < head + 64; base += 16)
      for (u32 offset : {0x0u, 0x20u}) {
        const __m128i low = loadVecBased(ram.data(), nullptr, nullptr, base, offset, 0, 0, budget);
        const __m128i high = loadVecBased(ram.data(), nullptr, nullptr, base, offset + 16, 0, 0, budget);
        EXPECT_TRUE(same(loadVecPlain(row, base, offset), low)) << base << " " << offset;
        for (u32 bytes = 0; bytes < 20; ++bytes)
          EXPECT_TRUE(same(loadVecFunnel(row, base, offset, bytes), mmi::v::qfsrv(high, low, bytes)))
              << base << " " << offset << " " << bytes;
      }
  }
  for (u32 base : {0x40u, 0x4Bu}) {
    std::vector<u8> other = ram;
    const __m128i v = _mm_set1_epi32(0x5A5AA5A5);
    storeVecPlain(quadRow(ram.data(), base), base, 0x10, v);
    storeVecBased(other.data(), nullptr, nullptr, base, 0x10, v, 0, 0, budget);
    EXPECT_EQ(ram, other) << base;
  }
}

}  // namespace
}  // namespace ee_prelude
