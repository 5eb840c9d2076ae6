// Planned runs of the interpreter loops against the stepping executor on
// loops written to reach their paths: divider and EFU ops inside a run,
// results still in flight when a run ends, a lower half that must see the
// register its upper half writes as it was, flag slots and a division
// started before the run that land inside it. Each program runs whole and
// in short slices of odd lengths that cut runs at every point; after every
// slice both executors must hold the same state.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <tuple>

#include "vu/jit/vu_jit_differential.h"
#include "vu/vu_asm.h"

namespace halx::vu {
namespace {

struct LoopCase {
  const char* name;
  const char* source;
};

// VI6 walks the vertices from quadword 0, VI3 the output from 64.
const LoopCase kCases[] = {
    {"divide and square root inside the run, the divider busy when it loops back", R"(
      nop | iaddiu vi2, vi0, 20
      nop | iaddiu vi3, vi0, 64
loop: nop | lqi.xyzw vf1, (vi6++)
      nop | div vf0.w, vf1.x
      add.xyzw vf2, vf1, vf1 | isubiu vi2, vi2, 1
      nop | waitq
      mulq.xyzw vf3, vf2 | sqrt vf1.y
      nop | sqi.xyzw vf3, (vi3++)
      nop | ibgtz vi2, loop
      nop
      nop | waitq
      addq.x vf4, vf0
      nop | sq.xyzw vf4, 0(vi3)
      nop | nop [e]
      nop
)"},
    {"EFU ops back to back, P read before and after WAITP, one started in a delay slot", R"(
      nop | iaddiu vi2, vi0, 12
      nop | iaddiu vi3, vi0, 64
loop: nop | lqi.xyzw vf1, (vi6++)
      nop | esum vf1
      nop | ercpr vf1.x
      nop | mfp.x vf5
      nop | waitp
      nop | mfp.w vf5
      nop | isubiu vi2, vi2, 1
      nop | sqi.xyzw vf5, (vi3++)
      nop | ibgtz vi2, loop
      nop | esqrt vf1.y
      nop | waitp
      nop | mfp.x vf6
      nop | sq.xyzw vf6, 0(vi3)
      nop | nop [e]
      nop
)"},
    {"results in flight at the run's end, a store of what the same pair overwrites", R"(
      nop | iaddiu vi2, vi0, 10
      nop | iaddiu vi3, vi0, 64
      nop | lq.xyzw vf2, 1(vi0)
loop: nop | lqi.xyzw vf1, (vi6++)
      add.xyzw vf2, vf1, vf2 | isubiu vi2, vi2, 1
      mul.xyzw vf3, vf2, vf1 | sq.xyzw vf2, 0(vi3)
      add.xyzw vf4, vf2, vf1 | sq.xyzw vf4, 1(vi3)
      nop | iaddiu vi3, vi3, 2
      nop | ibgtz vi2, loop
      mul.xyzw vf5, vf3, vf3 | lq.xyzw vf6, 0(vi6)
      add.xyzw vf7, vf5, vf6
      nop | sq.xyzw vf7, 0(vi3)
      nop | nop [e]
      nop
)"},
    {"clip judgements and MAC values read inside the run", R"(
      nop | iaddiu vi2, vi0, 16
      nop | iaddiu vi3, vi0, 64
      nop | iaddiu vi5, vi0, 0x7fff
loop: nop | lqi.xyzw vf1, (vi6++)
      clipw.xyz vf1, vf1
      mul.xyzw vf2, vf1, vf1 | isubiu vi2, vi2, 1
      madd.xyzw vf3, vf2, vf1
      nop | fcand 0x3f
      nop | fmand vi4, vi5
      nop | isw.x vi4, 0(vi3)
      nop | iaddiu vi3, vi3, 1
      nop | ibgtz vi2, loop
      nop | sq.xyzw vf3, 1(vi3)
      nop | fsand vi5, 0xfff
      nop | isw.x vi5, 0(vi3)
      nop | nop [e]
      nop
)"},
    // A division's sticky flags and an FSSET land in one wait: the tick
    // before the wait lands the division first, the wait the FSSET after.
    {"a division and an FSSET landing inside one wait", R"(
      nop | lq.xyzw vf1, 2(vi0)
      nop | iaddiu vi2, vi0, 6
      nop | iaddiu vi3, vi0, 64
loop: nop | div vf0.w, vf0.x
      nop | nop
      nop | nop
      nop | nop
      nop | fsset 0
      add.xyzw vf3, vf1, vf1 | isubiu vi2, vi2, 1
      nop | nop
      add.xyzw vf4, vf3, vf3 | nop
      nop | fsand vi5, 0xfff
      nop | isw.x vi5, 0(vi3)
      nop | ibgtz vi2, loop
      nop | iaddiu vi3, vi3, 1
      nop | nop [e]
      nop
)"},
    {"a reciprocal root started before the loop lands inside a run", R"(
      nop | lq.xyzw vf1, 2(vi0)
      nop | iaddiu vi2, vi0, 8
      nop | iaddiu vi3, vi0, 64
      nop | rsqrt vf1.x, vf1.y
loop: mulq.xyzw vf2, vf1 | isubiu vi2, vi2, 1
      nop | sqi.xyzw vf2, (vi3++)
      nop | ibgtz vi2, loop
      nop
      nop | nop [e]
      nop
)"},
};

// The unit's saved state with the write queues in one form: only the lanes
// a queued write still lands (its stamp is the lane's latest), in due
// order, stamps dropped. The loops hand their in-flight results back to
// the queues in due order with no dead lanes; the stepping executor queues
// in issue order and leaves overwritten lanes behind.
std::vector<u8> canonicalState(const VectorUnit& u) {
  std::vector<u8> blob;
  u.saveState(blob);
  auto t = std::make_unique<VectorUnit>(u.unit);
  size_t at = 0;
  EXPECT_TRUE(t->loadState(blob.data(), blob.size(), at));
  for (VfWriteSlot& s : t->vfWriteSlots)
    for (int k = 0; k < 4; ++k)
      if (t->vfStamp[s.reg][k] != s.stamp) s.mask &= ~laneBit(k);
  for (ViWriteSlot& s : t->viWriteSlots)
    if (t->viStamp[s.reg] != s.stamp) s.busy = false;
  for (AccWriteSlot& s : t->accWriteSlots)
    for (int k = 0; k < 4; ++k)
      if (t->accStamp[k] != s.stamp) s.mask &= ~laneBit(k);
  auto order = [](auto& slots, u32& busy, auto key) {
    for (auto& s : slots) {
      if (!s.busy || key(s).mask == 0) s = {};
      s.stamp = 0;
    }
    std::sort(std::begin(slots), std::end(slots), [&](const auto& a, const auto& b) {
      return std::make_tuple(!a.busy, key(a).due, key(a).reg, key(a).mask, key(a).value) <
             std::make_tuple(!b.busy, key(b).due, key(b).reg, key(b).mask, key(b).value);
    });
    busy = 0;
    for (size_t k = 0; k < std::size(slots); ++k)
      if (slots[k].busy) busy |= 1u << k;
  };
  struct Key {
    u64 due;
    u8 reg, mask;
    std::array<u32, 4> value;
  };
  order(t->vfWriteSlots, t->vfWriteSlotsBusy, [](const VfWriteSlot& s) {
    return Key{s.due, s.reg, s.mask, {s.value[0], s.value[1], s.value[2], s.value[3]}};
  });
  order(t->viWriteSlots, t->viWriteSlotsBusy,
        [](const ViWriteSlot& s) { return Key{s.due, s.reg, 1, {s.value, 0, 0, 0}}; });
  order(t->accWriteSlots, t->accWriteSlotsBusy, [](const AccWriteSlot& s) {
    return Key{s.due, 0, s.mask, {s.value[0], s.value[1], s.value[2], s.value[3]}};
  });
  std::memset(t->vfStamp, 0, sizeof(t->vfStamp));
  std::memset(t->viStamp, 0, sizeof(t->viStamp));
  std::memset(t->accStamp, 0, sizeof(t->accStamp));
  t->writeStamp = 0;
  blob.clear();
  t->saveState(blob);
  return blob;
}

jit::RandomProgram program(const LoopCase& c) {
  jit::RandomProgram p;
  p.micro.assign(16384, 0);
  const VuAsmResult r = assembleVu(c.source);
  EXPECT_TRUE(r.error.empty()) << c.name << ": " << r.error;
  std::copy(r.bytes.begin(), r.bytes.end(), p.micro.begin());
  p.data.assign(16384, 0);
  for (u32 n = 0; n < 64 * 4; ++n) {
    const float v = static_cast<float>(n % 7) * 1.5f - 4.0f + static_cast<float>(n) / 64.0f;
    std::memcpy(p.data.data() + 4 * n, &v, 4);
  }
  return p;
}

// The loops alone, and where translated code is allowed but cannot take
// over: with stop bits enabled (the programs have none), or under 4096
// cycles of budget.
struct Setting {
  const char* name;
  bool translation, stopBits;
  u64 budgetBelow;
};
const Setting kSettings[] = {{"loops alone", false, false, ~0ull},
                             {"translation allowed, stop bits enabled", true, true, ~0ull},
                             {"translation allowed, short budgets", true, false, 4096}};

TEST(VuLoopRuns, SlicedRunsMatchTheSteppingExecutorAfterEverySlice) {
  const u64 kBudgets[] = {65536, 3, 5, 7, 11, 13, 29, 41, 64, 97, 150};
  for (const Setting& set : kSettings)
    for (const LoopCase& c : kCases)
      for (u64 budget : kBudgets) {
        if (budget >= set.budgetBelow) continue;
        jit::RandomProgram prog = program(c);
        prog.dEnable = prog.tEnable = set.stopBits;
        jit::DiffUnit ref(1, prog), got(1, prog);
        ref.vu.jit().forceStepping = ref.vu.jit().forceInterpreter = true;
        got.vu.jit().forceInterpreter = !set.translation;
        const u32 size = static_cast<u32>(prog.micro.size());
        ref.vu.startMicroprogram(ref.micro.data(), size, ref.data.data(), size, &ref.host, 0, 0, 0, budget);
        got.vu.startMicroprogram(got.micro.data(), size, got.data.data(), size, &got.host, 0, 0, 0, budget);
        for (u32 slice = 0; slice < 20000; ++slice) {
          const std::string where =
              std::string(c.name) + ", " + set.name + ", budget " + std::to_string(budget) + ", slice " +
              std::to_string(slice);
          ASSERT_EQ(ref.vu.cycle, got.vu.cycle) << where;
          ASSERT_EQ(canonicalState(ref.vu), canonicalState(got.vu)) << where;
          ASSERT_EQ(ref.data, got.data) << where;
          if (!ref.vu.programCut() || !got.vu.programCut()) break;
          ref.vu.continueMicroprogram(ref.micro.data(), size, ref.data.data(), size, &ref.host, 0, 0, budget);
          got.vu.continueMicroprogram(got.micro.data(), size, got.data.data(), size, &got.host, 0, 0, budget);
        }
        EXPECT_FALSE(ref.vu.faulted || got.vu.faulted) << c.name;
        EXPECT_FALSE(ref.vu.programCut() || got.vu.programCut()) << c.name << ", budget " << budget;
        // The loop ran: it wrote its output.
        EXPECT_TRUE(std::any_of(got.data.begin() + 64 * 16, got.data.begin() + 128 * 16, [](u8 b) { return b; }))
            << c.name;
      }
}

}  // namespace
}  // namespace halx::vu
