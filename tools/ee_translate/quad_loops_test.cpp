/*
 * Checks the loop planner on small hand-encoded programs. Each word list is decoded from kStart on
 * and handed to planQuadLoops along with its labels and table cases, and the plan that comes back
 * is compared by address and register. Some tests pin the exact plan of a loop that qualifies; the
 * case tables hold variants that must lose the loop or just its funnel. Branch helpers take their
 * own address, so a word's position in its list has to match the at() index passed to it.
 */
#include "tools/ee_translate/quad_loops.h"

#include <gtest/gtest.h>

#include <vector>

namespace ee_translate {
namespace {

constexpr uint32_t kStart = 0x1000;
// One word in, so the planner has a word before the head to examine for a delay slot.
constexpr uint32_t kHead = kStart + 4;

// The immediate is 16 bits wide and unsigned, so a negative offset such as -16 goes in as 0xFFF0
// and cannot spill into the register fields.
uint32_t immediate(unsigned op, unsigned rs, unsigned rt, uint16_t imm) { return op << 26 | rs << 21 | rt << 16 | imm; }
uint32_t addiu(unsigned rt, unsigned rs, int16_t imm) { return immediate(0x09, rs, rt, static_cast<uint16_t>(imm)); }
uint32_t lq(unsigned rt, unsigned base, int16_t off) { return immediate(0x1E, base, rt, static_cast<uint16_t>(off)); }
uint32_t sq(unsigned rt, unsigned base, int16_t off) { return immediate(0x1F, base, rt, static_cast<uint16_t>(off)); }
uint32_t sw(unsigned rt, unsigned base, int16_t off) { return immediate(0x2B, base, rt, static_cast<uint16_t>(off)); }
uint32_t qfsrv(unsigned rd, unsigned rs, unsigned rt) { return 0x70000000u | rs << 21 | rt << 16 | rd << 11 | 0x6E8u; }
uint32_t jal(uint32_t target) { return 0x03u << 26 | (target >> 2 & 0x3FFFFFF); }
// Branches count in words from their delay slot. From word 9 at 0x1024 back to 0x1004 that is
// (0x1004 - 0x1028) / 4 = -9, or 0xFFF7. The subtraction is signed so that the division keeps the
// sign.
uint16_t back(uint32_t at, uint32_t to) {
  return static_cast<uint16_t>((static_cast<int32_t>(to) - static_cast<int32_t>(at + 4)) / 4);
}
uint32_t bne(unsigned rs, unsigned rt, uint32_t at, uint32_t to) { return immediate(0x05, rs, rt, back(at, to)); }
uint32_t bnel(unsigned rs, unsigned rt, uint32_t at, uint32_t to) { return immediate(0x15, rs, rt, back(at, to)); }
uint32_t beq(unsigned rs, unsigned rt, uint32_t at, uint32_t to) { return immediate(0x04, rs, rt, back(at, to)); }
// Register 0 is compared with zero, so the branch is taken every time and links.
uint32_t bal(uint32_t at, uint32_t to) { return immediate(0x01, 0, 0x11, back(at, to)); }
constexpr uint32_t kNop = 0;
constexpr uint32_t at(unsigned word) { return kStart + 4 * word; }

// The head is a label by default, which the planner must accept.
QuadLoopPlan planOf(const std::vector<uint32_t>& words, const std::set<uint32_t>& labels = {kHead},
                    const std::set<uint32_t>& tables = {}) {
  std::vector<Insn> code;
  for (size_t k = 0; k < words.size(); ++k) code.push_back(decode(words[k], at(static_cast<unsigned>(k))));
  return planQuadLoops(kStart, code, labels, tables);
}

// The row loop: rows off 2 (the counter) and 4, one quadword off 5 (left
// alone), the result stored off 3, which steps in the delay slot.
std::vector<uint32_t> rowLoop() {
  // The load off 5 stands between the funnel's loads and the qfsrv at word 5, so the backward walk
  // has to pass over it.
  return {kNop,           lq(8, 2, 0),   lq(9, 4, 0),   lq(10, 4, 16), lq(15, 5, 0), qfsrv(9, 10, 9),
          sq(9, 3, 0),    addiu(2, 2, 16), addiu(4, 4, 16), bne(2, 6, at(9), kHead), addiu(3, 3, 16)};
}

TEST(QuadLoops, FindsTheRowLoopItsBasesAndItsFunnel) {
  const QuadLoopPlan plan = planOf(rowLoop());
  ASSERT_EQ(plan.loops.size(), 1u);
  const QuadLoop& l = plan.loops.at(kHead);
  EXPECT_EQ(l.back, at(9));
  EXPECT_EQ(l.counter, 2u);
  EXPECT_EQ(l.end, 6u);
  EXPECT_EQ(l.step, 16);
  // Register 3 shows no step before its store, because its addiu runs in the delay slot after it.
  // Register 4 keeps the larger of its offsets, 16.
  const std::vector<QuadBase> bases = {{2, 16, 0, 0, 0}, {3, 16, 0, 0, 0}, {4, 16, 0, 0, 16}, {5, 0, 0, 0, 0}};
  EXPECT_EQ(l.bases, bases);
  EXPECT_EQ(plan.plain, (std::set<uint32_t>{at(1), at(2), at(3), at(4), at(6)}));
  // The counter's step at word 7 is listed because register 2 is also a base.
  EXPECT_EQ(plan.steps, (std::set<uint32_t>{at(7), at(8), at(10)}));
  ASSERT_EQ(plan.funnels.size(), 1u);
  EXPECT_EQ(plan.funnels.at(at(5)), (QuadFunnel{4, 0}));
}

// An access after its base's step sees one step more in every trip.
TEST(QuadLoops, CountsTheStepsBeforeEachAccess) {
  // The load at word 1 runs before the step at word 2, while the load at word 3 and the store in
  // the delay slot run after it. That makes the steps 0 to 1 and the largest offset 32.
  const QuadLoopPlan plan = planOf({kNop, lq(8, 4, 0), addiu(4, 4, -32), lq(9, 4, 32), addiu(2, 2, -1),
                                    bne(2, 0, at(5), kHead), sq(8, 4, 0)});
  ASSERT_EQ(plan.loops.size(), 1u);
  const QuadLoop& l = plan.loops.at(kHead);
  EXPECT_EQ(l.step, -1);
  EXPECT_EQ(l.end, 0u);
  EXPECT_EQ(l.bases, (std::vector<QuadBase>{{4, -32, 0, 1, 32}}));
  EXPECT_EQ(plan.steps, (std::set<uint32_t>{at(2)}));  // the counter is no base
}

// Loops no test may cover: each would let a trip see a value the test
// before the loop did not bound, or reach the body past the test.
TEST(QuadLoops, LeavesLoopsTheTestCannotBound) {
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    std::set<uint32_t> labels = {kHead}, tables = {};
  };
  // Most entries are a loop that would qualify with one thing changed. The two offset cases and
  // the half-quadword step lose only their single access, but with no base left the loop goes too.
  // In the branch-and-link case word 2 is both the head and the return point of the bal at word 0,
  // so it has two arrivals.
  const Case cases[] = {
      {"counter stepped in the delay slot", {kNop, lq(8, 4, 0), bne(2, 6, at(2), kHead), addiu(2, 2, 16)}},
      {"counter stepped twice", {kNop, lq(8, 4, 0), addiu(2, 2, 16), addiu(2, 2, 16), bne(2, 6, at(4), kHead), kNop}},
      {"counter set otherwise", {kNop, lq(8, 4, 0), addiu(2, 3, 16), bne(2, 6, at(3), kHead), kNop}},
      {"end register written", {kNop, lq(8, 4, 0), addiu(2, 2, 16), bne(2, 6, at(3), kHead), addiu(6, 6, 16)}},
      {"a likely back edge", {kNop, lq(8, 4, 0), addiu(2, 2, 16), bnel(2, 6, at(3), kHead), kNop}},
      {"a back edge on equality", {kNop, lq(8, 4, 0), addiu(2, 2, 16), beq(2, 6, at(3), kHead), kNop}},
      {"a call inside", {kNop, lq(8, 4, 0), jal(0x2000), kNop, addiu(2, 2, 16), bne(2, 6, at(5), kHead), kNop}},
      {"a second way into the head",
       {beq(0, 0, at(0), kHead + 4), kNop, lq(8, 4, 0), addiu(2, 2, 16), bne(2, 6, at(4), kHead + 4), kNop}},
      {"a resume point inside", {kNop, lq(8, 4, 0), addiu(2, 2, 16), bne(2, 6, at(3), kHead), kNop}, {kHead, at(2)}},
      {"a table case inside", {kNop, lq(8, 4, 0), addiu(2, 2, 16), bne(2, 6, at(3), kHead), kNop}, {kHead}, {at(2)}},
      {"a table case at the head", {kNop, lq(8, 4, 0), addiu(2, 2, 16), bne(2, 6, at(3), kHead), kNop}, {kHead}, {kHead}},
      {"a base loaded in the loop", {kNop, lq(4, 4, 0), addiu(2, 2, 16), bne(2, 6, at(3), kHead), kNop}},
      {"a base stepped by half a quadword", {kNop, lq(8, 4, 0), addiu(4, 4, 8), addiu(2, 2, 16), bne(2, 6, at(4), kHead), kNop}},
      {"an offset inside a quadword", {kNop, lq(8, 4, 8), addiu(2, 2, 16), bne(2, 6, at(3), kHead), kNop}},
      {"a negative offset", {kNop, lq(8, 4, -16), addiu(2, 2, 16), bne(2, 6, at(3), kHead), kNop}},
      {"no quadword access", {kNop, sw(8, 4, 0), addiu(2, 2, 16), bne(2, 6, at(3), kHead), kNop}},
      {"a branch-and-link returning to the head",
       {bal(at(0), 0x2000), kNop, lq(8, 4, 0), addiu(2, 2, 16), bne(2, 6, at(4), at(2)), kNop},
       {at(2)}},
      {"a head in a branch's delay slot",
       {beq(7, 0, at(0), at(5)), lq(8, 4, 0), addiu(2, 2, 16), bne(2, 6, at(3), kHead), kNop, kNop},
       {kHead, at(5)}},
  };
  for (const Case& k : cases) EXPECT_TRUE(planOf(k.words, k.labels, k.tables).loops.empty()) << k.name;
}

// A funnel needs both loads in the trip, adjacent and in order, with
// nothing between them and the QFSRV that writes memory or the registers.
TEST(QuadLoops, FunnelsOnlyAdjacentLoadsUntouchedUntilTheShift) {
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
  };
  // Wraps a body in a loop counted on register 2, leaving the body to vary only what concerns the
  // funnel.
  const auto loop = [](std::vector<uint32_t> body) {
    std::vector<uint32_t> w = {kNop};
    w.insert(w.end(), body.begin(), body.end());
    // Taken before the counter's step is added, hence the 1: a body of three words fills words 1
    // to 3, the step is word 4 and the branch word 5.
    const uint32_t b = at(static_cast<unsigned>(w.size()) + 1);
    w.push_back(addiu(2, 2, 16));
    w.push_back(bne(2, 6, b, kHead));
    w.push_back(kNop);
    return w;
  };
  const Case cases[] = {
      {"quadwords two apart", loop({lq(9, 4, 0), lq(10, 4, 32), qfsrv(9, 10, 9)})},
      {"halves swapped", loop({lq(9, 4, 16), lq(10, 4, 0), qfsrv(9, 10, 9)})},
      {"two bases", loop({lq(9, 4, 0), lq(10, 5, 16), qfsrv(9, 10, 9)})},
      {"a store between", loop({lq(9, 4, 0), lq(10, 4, 16), sq(8, 5, 0), qfsrv(9, 10, 9)})},
      {"a word store between", loop({lq(9, 4, 0), lq(10, 4, 16), sw(8, 5, 0), qfsrv(9, 10, 9)})},
      {"a source written between", loop({lq(9, 4, 0), lq(10, 4, 16), addiu(9, 9, 1), qfsrv(9, 10, 9)})},
      {"the base stepped between", loop({lq(9, 4, 0), lq(10, 4, 16), addiu(4, 4, 16), qfsrv(9, 10, 9)})},
      {"a rotation", loop({lq(9, 4, 0), qfsrv(9, 9, 9)})},
      {"a source from the trip before", loop({qfsrv(11, 10, 9), lq(9, 4, 0), lq(10, 4, 16)})},
  };
  for (const Case& k : cases) {
    const QuadLoopPlan plan = planOf(k.words);
    // The loop must still be found, so an empty funnel map shows that the funnel itself was
    // refused and not the loop around it.
    EXPECT_EQ(plan.loops.size(), 1u) << k.name;
    EXPECT_TRUE(plan.funnels.empty()) << k.name;
  }
  // The accepted counterpart: the addiu before the shift writes neither a source nor the base, and
  // the pair may start at any covered offset, here 32 and 48.
  EXPECT_EQ(planOf(loop({lq(9, 4, 32), lq(10, 4, 48), addiu(11, 0, 1), qfsrv(12, 10, 9)})).funnels.size(), 1u);
}

// Lane facts need no quadword access, only a trip that starts at its head.
TEST(QuadLoops, PlansLaneFormsInStraightLoopsEnteredAtTheirHead) {
  // Interleaving with r0 puts a zero above each byte of register 8, so every halfword of 11 lies
  // in 0 to 255. The maximum with zero then changes nothing, and the clamp is planned as a copy of
  // 11.
  const uint32_t widen = 0x70000000u | 8u << 16 | 11u << 11 | 0x1Au << 6 | 0x08u;  // pextlb $11,$0,$8
  const uint32_t clamp = 0x70000000u | 11u << 21 | 12u << 11 | 0x07u << 6 | 0x08u;  // pmaxh $12,$11,$0
  const std::vector<uint32_t> words = {kNop, sw(12, 4, 0), widen, clamp, addiu(2, 2, -1), bne(2, 0, at(5), kHead), kNop};
  const QuadLoopPlan plan = planOf(words);
  // The only access is a word store, so there is no base to test, yet the lane form is still
  // planned.
  EXPECT_TRUE(plan.loops.empty());
  EXPECT_EQ(plan.lanes, (std::map<uint32_t, LaneForm>{{at(3), {LaneForm::Copy, 11, 0, false}}}));
  // Control resumed at the clamp could bring any value in register 11, so the fact no longer
  // holds.
  EXPECT_TRUE(planOf(words, {kHead, at(3)}).lanes.empty()) << "a resume between the widening and the clamp";
}

}  // namespace
}  // namespace ee_translate
