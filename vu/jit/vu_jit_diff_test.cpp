// Translated code against the interpreter over thousands of seeded random
// programs: the whole state, data memory and GIF packets must match.
#include <gtest/gtest.h>

#include <cstdlib>

#include "vu/jit/vu_jit_differential.h"

namespace halx::vu {
namespace {

struct SeedRun {
  u32 compared = 0;
  u64 blocks = 0;
  bool single = false;
};

// Seeds 1..runs, or only the one `env` names (to reproduce a failure).
SeedRun runSeeds(u32 runs, const char* env, jit::Mix mix, jit::Against against = jit::Against::Interpreter) {
  SeedRun r;
  const char* only = std::getenv(env);
  r.single = only != nullptr;
  const u32 first = only ? static_cast<u32>(std::atoi(only)) : 1, last = only ? first : runs;
  for (u32 seed = first; seed <= last; ++seed) {
    jit::DiffOutcome o = jit::runDifferential(seed, seed % 4 == 0 ? 0 : 1, mix, against);
    EXPECT_TRUE(o.error.empty()) << o.error;
    if (!o.error.empty()) break;
    r.compared += o.compared;
    r.blocks += o.blocks;
  }
  return r;
}

// Seeds beyond the range that once differed.
void expectSeeds(std::initializer_list<u32> seeds, jit::Mix mix) {
  for (u32 seed : seeds) {
    jit::DiffOutcome o = jit::runDifferential(seed, seed % 4 == 0 ? 0 : 1, mix);
    EXPECT_TRUE(o.error.empty()) << o.error;
  }
}

TEST(VuJitDifferential, RandomProgramsMatchTheInterpreter) {
  const u32 runs = 3000;
  const SeedRun r = runSeeds(runs, "VU_JIT_SEED", jit::Mix::Plain);
  if (r.single || HasFailure()) return;
  // Fast-mode MINI with a broadcast operand whose other lanes were still
  // being written.
  expectSeeds({12209u}, jit::Mix::Plain);
  EXPECT_GT(r.compared, runs * 3 / 4);
  EXPECT_GT(r.blocks, runs);  // translated code did run
}

// CLIP judgements and E-bit pairs that start the divider, the EFU or a
// transfer.
TEST(VuJitDifferential, WideRandomProgramsMatchTheInterpreter) {
  const u32 runs = 3000;
  const SeedRun r = runSeeds(runs, "VU_JIT_WIDE_SEED", jit::Mix::Wide);
  if (r.single || HasFailure()) return;
  // A stall in the delay slot of an E-bit XGKICK credits the transfer.
  expectSeeds({22258u}, jit::Mix::Wide);
  EXPECT_GT(r.compared, runs * 3 / 4);
}

// XGKICKs anywhere in long loops, stores into the packet being sent, waits
// for the previous transfer or a division, and budgets that cut them.
TEST(VuJitDifferential, KickingProgramsMatchTheInterpreter) {
  const u32 runs = 2000;
  const SeedRun r = runSeeds(runs, "VU_JIT_KICK_SEED", jit::Mix::Kicks);
  if (r.single || HasFailure()) return;
  // A transfer that faults while an XGKICK waits for it: the XGKICK runs.
  expectSeeds({28506u}, jit::Mix::Kicks);
  EXPECT_GT(r.compared, runs / 2);
}

// The interpreter loops against the stepping executor, pair for pair the
// same state, cycle count and flags, over every generator (budgets that cut
// programs, stalls, transfers and stop bits included).
TEST(VuInterpreterDifferential, LoopsMatchTheSteppingExecutor) {
  const struct {
    jit::Mix mix;
    const char* env;
  } kMixes[] = {{jit::Mix::Plain, "VU_LOOP_SEED"}, {jit::Mix::Wide, "VU_LOOP_WIDE_SEED"},
                {jit::Mix::Kicks, "VU_LOOP_KICK_SEED"}};
  for (const auto& m : kMixes) {
    const SeedRun r = runSeeds(1500, m.env, m.mix, jit::Against::Stepping);
    if (r.single || HasFailure()) return;
    EXPECT_GT(r.compared, 1500u / 2);
  }
}

}  // namespace
}  // namespace halx::vu

namespace halx::vu {
namespace {

// Slices of a few cycles, cut while the loops still hold results in
// flight: each slice runs in the loops or in the stepping executor, and
// between slices the state moves into a fresh unit. The outcome must be
// that of the stepping executor over the same slices.
TEST(VuInterpreterDifferential, ShortSlicesHandOverMidFlight) {
  const struct {
    jit::Mix mix;
    u32 budget;
  } kCases[] = {{jit::Mix::Plain, 3}, {jit::Mix::Plain, 7}, {jit::Mix::Wide, 5}, {jit::Mix::Kicks, 11},
                // Long enough for whole straight runs, cut between and inside them.
                {jit::Mix::Plain, 29}, {jit::Mix::Kicks, 37}};
  for (const auto& c : kCases)
    for (u32 seed = 1; seed <= 60; ++seed) {
      std::mt19937 rng(seed);
      jit::RandomProgram prog = jit::generateProgram(rng, 1, c.mix);
      jit::DiffUnit ref(1, prog), got(1, prog);
      ref.vu.jit().forceStepping = ref.vu.jit().forceInterpreter = true;
      got.vu.jit().forceInterpreter = true;
      const u32 size = static_cast<u32>(got.micro.size());
      ref.vu.startMicroprogram(ref.micro.data(), size, ref.data.data(), size, &ref.host, 0, prog.top, prog.itop,
                               c.budget);
      for (u32 slice = 0; ref.vu.programCut() && slice < 40000; ++slice)
        ref.vu.continueMicroprogram(ref.micro.data(), size, ref.data.data(), size, &ref.host, prog.top, prog.itop,
                                    c.budget);
      got.vu.startMicroprogram(got.micro.data(), size, got.data.data(), size, &got.host, 0, prog.top, prog.itop,
                               c.budget);
      for (u32 slice = 0; got.vu.programCut() && slice < 40000; ++slice) {
        got.vu.jit().forceStepping = slice % 3 == 1;
        if (slice % 64 == 5) {  // through a fresh unit
          std::vector<u8> state, again;
          got.vu.saveState(state);
          auto fresh = std::make_unique<VectorUnit>(1);
          size_t at = 0;
          ASSERT_TRUE(fresh->loadState(state.data(), state.size(), at));
          fresh->saveState(again);
          ASSERT_EQ(state, again) << "seed " << seed;
          at = 0;
          ASSERT_TRUE(got.vu.loadState(again.data(), again.size(), at));
        }
        got.vu.continueMicroprogram(got.micro.data(), size, got.data.data(), size, &got.host, prog.top, prog.itop,
                                    c.budget);
      }
      if (ref.vu.faulted || got.vu.faulted || ref.vu.programCut()) continue;
      EXPECT_EQ(ref.data, got.data) << "seed " << seed << "\n" << prog.listing;
      EXPECT_EQ(ref.packets, got.packets) << "seed " << seed;
      EXPECT_EQ(ref.comparablePayload(), got.comparablePayload()) << "seed " << seed << "\n" << prog.listing;
      if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace halx::vu
