// Translated code against the interpreter: seeded random programs (loops,
// branches, E bits, special values, flag readers, XGKICKs, untranslatable
// pairs, cut budgets) run once with the interpreter forced and once with
// translated code; at the stop the state payloads, data memory and GIF
// packets must be equal.
#include <random>

#include "vu/jit/vu_jit.h"
#include "vu/jit/vu_jit_program_gen.h"
#include "vu/vu_test_rig.h"

namespace velquor::vu {
namespace {

// Queue slots and write stamps are bookkeeping: the interpreter queues
// writes that translated code makes at once, so idle slots keep different
// leftovers. Everything else of the payload must match.
std::vector<u8> comparablePayload(VectorUnit& vu) {
  auto clearIdle = [](auto& slots) {
    for (auto& s : slots)
      if (!s.busy) s = {};
  };
  clearIdle(vu.vfWriteSlots);
  clearIdle(vu.viWriteSlots);
  clearIdle(vu.accWriteSlots);
  clearIdle(vu.storeSlots);
  std::memset(vu.vfStamp, 0, sizeof(vu.vfStamp));
  std::memset(vu.viStamp, 0, sizeof(vu.viStamp));
  std::memset(vu.accStamp, 0, sizeof(vu.accStamp));
  vu.writeStamp = 0;
  std::vector<u8> out;
  vu.saveState(out);
  return out;
}

struct Outcome {
  bool stopped = false;
  u64 jitBlocks = 0;
};

Outcome runToStop(VuRig& rig, u64 budget) {
  rig.start(0, budget);
  for (int slice = 0; slice < 6 && rig.vu.programCut(); ++slice) rig.resume(budget);
  Outcome o;
  o.stopped = !rig.vu.programCut() || rig.vu.faulted;
  if (rig.vu.jitState && rig.vu.jitState->code()) o.jitBlocks = rig.vu.jitState->code()->blocksCompiled;
  return o;
}

void compareOne(u32 seed, u8 unit, int& stoppedRuns, u64& blocks) {
  std::mt19937 rng(seed);
  jit::RandomProgram prog = jit::generateProgram(rng, unit);
  VuRig ref(unit), got(unit);
  for (VuRig* r : {&ref, &got}) {
    std::copy(prog.micro.begin(), prog.micro.end(), r->micro.begin());
    r->generation += 1;
    std::copy(prog.data.begin(), prog.data.begin() + std::min(prog.data.size(), r->data.size()), r->data.begin());
    prog.applyRegisters(r->vu);
    r->top = prog.top;
    r->itop = prog.itop;
  }
  ref.vu.jit().forceInterpreter = true;
  const u64 budget = prog.budget;
  Outcome a = runToStop(ref, budget);
  Outcome b = runToStop(got, budget);
  ASSERT_EQ(a.stopped, b.stopped) << "seed " << seed;
  ASSERT_EQ(ref.vu.faulted, got.vu.faulted) << "seed " << seed;
  // A fault stops without draining: the interpreter's queues are not comparable.
  if (!a.stopped || ref.vu.faulted) return;
  stoppedRuns += 1;
  blocks += b.jitBlocks;
  ASSERT_EQ(ref.data, got.data) << "seed " << seed << " unit " << int(unit);
  ASSERT_EQ(ref.packets, got.packets) << "seed " << seed;
  std::vector<u8> pa = comparablePayload(ref.vu), pb = comparablePayload(got.vu);
  ASSERT_EQ(pa.size(), pb.size());
  if (pa != pb) {
    for (int n = 0; n < 32; ++n) EXPECT_EQ(ref.vu.vf[n], got.vu.vf[n]) << "vf" << n;
    for (int n = 0; n < 16; ++n) EXPECT_EQ(ref.vu.vi[n], got.vu.vi[n]) << "vi" << n;
    EXPECT_EQ(ref.vu.acc, got.vu.acc);
    EXPECT_EQ(ref.vu.cycle, got.vu.cycle);
    EXPECT_EQ(ref.vu.pc, got.vu.pc);
    EXPECT_EQ(ref.vu.mac, got.vu.mac);
    EXPECT_EQ(ref.vu.status, got.vu.status);
    EXPECT_EQ(ref.vu.clip, got.vu.clip);
    size_t at = 0;
    while (pa[at] == pb[at]) ++at;
    std::string bytes;
    for (size_t k = at; k < std::min(pa.size(), at + 8); ++k) bytes += std::to_string(pa[k]) + "/" + std::to_string(pb[k]) + " ";
    FAIL() << "seed " << seed << " unit " << int(unit) << ": payloads differ at byte " << at << " (" << bytes << ")\n"
           << prog.listing;
  }
}

TEST(VuJitDifferential, RandomProgramsMatchTheInterpreter) {
  int stopped = 0;
  u64 blocks = 0;
  const u32 runs = 3000;
  const char* only = std::getenv("VU_JIT_SEED");  // reproduces one seed
  for (u32 seed = only ? std::atoi(only) : 1; seed <= (only ? std::atoi(only) : runs); ++seed) {
    compareOne(seed, seed % 4 == 0 ? 0 : 1, stopped, blocks);
    if (HasFatalFailure() || HasFailure()) return;
  }
  if (only) return;
  EXPECT_GT(stopped, static_cast<int>(runs * 3 / 4));
  EXPECT_GT(blocks, runs);  // translated code did run
}

}  // namespace
}  // namespace velquor::vu
