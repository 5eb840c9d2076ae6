// The test a word loop makes before it runs its accesses untested.
#include "tools/ee_translate/ee_prelude.h"

#include <gtest/gtest.h>

#include <vector>

namespace ee_prelude {
namespace {

// The head test: the bounds of every access and of every value the base
// takes, and alignment.
TEST(WordLoops, SpanBoundsEveryAccessAndStep) {
  struct Case {
    u64 base, trips;
    u32 steps;
    s32 step, low, high;
    bool holds;
  };
  const std::vector<Case> cases = {
      {0x1000, 16, 0, 16, 0, 12, true},
      {0x1002, 16, 0, 16, 0, 12, false},                             // unaligned base
      {0x10, 1, 1, 16, -48, -8, false},                              // the first access below 0
      {0x10, 1, 1, 16, -32, -8, true},                               // exactly at 0
      {kPlainRdramLimit - 8, 1, 0, 16, -8, -8, false},               // the step lands past the limit
      {kPlainRdramLimit - 20, 1, 0, 16, 0, 12, true},                // and just below it
      {kPlainRdramLimit - 0x400, 0x40, 0, 16, 0, 12, false},         // the last access's end past it
      {kPlainRdramLimit - 0x410, 0x40, 0, 16, 0, 12, true},          // its end at the limit
      {0x40, 4, 0, -16, 0, 12, true},                                // stepping down to 0
      {0x40, 5, 0, -16, 0, 12, false},                               // and below
      {u64{0xFFFFFFFF80001000ull}, 4, 0, 16, 0, 12, false},          // a negative word
      {0x1000, 4, 0, 0, -4096, 4092, true},                          // a base left alone, down to 0
      {0x1000, 4, 0, 0, -4100, 0, false},                            // and below
  };
  for (const Case& k : cases)
    EXPECT_EQ(wordSpan(k.base, k.trips, k.steps, k.step, k.low, k.high), k.holds)
        << std::hex << k.base << " trips " << k.trips << " step " << k.step;
}

}  // namespace
}  // namespace ee_prelude
