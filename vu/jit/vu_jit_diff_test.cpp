// Translated code against the interpreter over thousands of seeded random
// programs: the whole state, data memory and GIF packets must match.
#include <gtest/gtest.h>

#include <cstdlib>

#include "vu/jit/vu_jit_differential.h"

namespace velquor::vu {
namespace {

TEST(VuJitDifferential, RandomProgramsMatchTheInterpreter) {
  const u32 runs = 3000;
  const char* only = std::getenv("VU_JIT_SEED");  // reproduces one seed
  const u32 first = only ? static_cast<u32>(std::atoi(only)) : 1, last = only ? first : runs;
  u32 compared = 0;
  u64 blocks = 0;
  for (u32 seed = first; seed <= last; ++seed) {
    jit::DiffOutcome o = jit::runDifferential(seed, seed % 4 == 0 ? 0 : 1);
    ASSERT_TRUE(o.error.empty()) << o.error;
    compared += o.compared;
    blocks += o.blocks;
  }
  if (only) return;
  // Seeds beyond the range that once differed: fast-mode MINI with a
  // broadcast operand whose other lanes were still being written.
  for (u32 seed : {12209u}) {
    jit::DiffOutcome o = jit::runDifferential(seed, seed % 4 == 0 ? 0 : 1);
    ASSERT_TRUE(o.error.empty()) << "seed " << seed << ": " << o.error;
  }
  EXPECT_GT(compared, runs * 3 / 4);
  EXPECT_GT(blocks, runs);  // translated code did run
}

}  // namespace
}  // namespace velquor::vu
