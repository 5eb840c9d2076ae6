/*
 * Checks which loops the word planner accepts and what it records for them. Small programs are
 * encoded word by word from kStart, decoded, and passed through the quadword planner and then
 * addWordLoops. One accepted vertex loop serves as the model; the refusal tests change a word of
 * it, add a label or append a branch, and expect no loop at all. Edits and branches refer to words
 * by index, so inserting a word into the model shifts what they mean.
 */
#include "tools/ee_translate/word_loops.h"

#include <gtest/gtest.h>

#include <vector>

namespace ee_translate {
namespace {

constexpr uint32_t kStart = 0x2000;
constexpr uint32_t kHead = kStart + 4;
constexpr uint32_t at(unsigned word) { return kStart + 4 * word; }

uint32_t immediate(unsigned op, unsigned rs, unsigned rt, uint16_t imm) { return op << 26 | rs << 21 | rt << 16 | imm; }
uint32_t addiu(unsigned rt, unsigned rs, int16_t imm) { return immediate(0x09, rs, rt, static_cast<uint16_t>(imm)); }
uint32_t lwc1(unsigned ft, unsigned base, int16_t off) { return immediate(0x31, base, ft, static_cast<uint16_t>(off)); }
uint32_t swc1(unsigned ft, unsigned base, int16_t off) { return immediate(0x39, base, ft, static_cast<uint16_t>(off)); }
uint32_t lw(unsigned rt, unsigned base, int16_t off) { return immediate(0x23, base, rt, static_cast<uint16_t>(off)); }
uint32_t sw(unsigned rt, unsigned base, int16_t off) { return immediate(0x2B, base, rt, static_cast<uint16_t>(off)); }
uint32_t lb(unsigned rt, unsigned base, int16_t off) { return immediate(0x20, base, rt, static_cast<uint16_t>(off)); }
uint32_t lq(unsigned rt, unsigned base, int16_t off) { return immediate(0x1E, base, rt, static_cast<uint16_t>(off)); }
// Branch distances count words from the delay slot. From word 13 back to the head it is (0x2004 -
// 0x2038) / 4 = -13, stored as 0xFFF3.
uint16_t rel(uint32_t from, uint32_t to) {
  return static_cast<uint16_t>((static_cast<int32_t>(to) - static_cast<int32_t>(from + 4)) / 4);
}
uint32_t bne(unsigned rs, unsigned rt, uint32_t from, uint32_t to) { return immediate(0x05, rs, rt, rel(from, to)); }
uint32_t beq(unsigned rs, unsigned rt, uint32_t from, uint32_t to) { return immediate(0x04, rs, rt, rel(from, to)); }
uint32_t beql(unsigned rs, unsigned rt, uint32_t from, uint32_t to) { return immediate(0x14, rs, rt, rel(from, to)); }
uint32_t bc1f(uint32_t from, uint32_t to) { return 0x45000000u | rel(from, to); }
uint32_t cop1(unsigned funct, unsigned fd, unsigned fs, unsigned ft) {
  return 0x46000000u | ft << 16 | fs << 11 | fd << 6 | funct;
}
uint32_t mul(unsigned fd, unsigned fs, unsigned ft) { return cop1(2, fd, fs, ft); }
uint32_t div(unsigned fd, unsigned fs, unsigned ft) { return cop1(3, fd, fs, ft); }
uint32_t cLt(unsigned fs, unsigned ft) { return cop1(0x34, 0, fs, ft); }
uint32_t mfc1(unsigned rt, unsigned fs) { return 0x44000000u | rt << 16 | fs << 11; }
uint32_t jal(uint32_t target) { return 0x03u << 26 | (target >> 2 & 0x3FFFFFF); }
constexpr uint32_t kNop = 0;

// The order matters: addWordLoops skips a head the quadword plan already holds.
QuadLoopPlan planOf(const std::vector<uint32_t>& words, const std::set<uint32_t>& labels = {kHead}) {
  std::vector<Insn> code;
  for (size_t k = 0; k < words.size(); ++k) code.push_back(decode(words[k], at(static_cast<unsigned>(k))));
  QuadLoopPlan plan = planQuadLoops(kStart, code, labels, {});
  addWordLoops(plan, kStart, code, labels, {});
  return plan;
}

// A vertex loop: words off 2 (the counter), a divide skipped by a forward
// branch, and stores off 3 before and after its step in the delay slot of
// the back edge's neighbour. The float words name registers 2 and 3 in
// their fields, which writes no general register.
std::vector<uint32_t> vertexLoop() {
  // The branch at word 6 skips word 8, with word 7 as its delay slot. Both steps, at 10 and 11,
  // lie past its target and so run on each trip.
  return {kNop,
          lwc1(0, 2, 0),
          lwc1(6, 2, 4),
          lwc1(3, 2, 12),
          mul(2, 0, 3),
          cLt(6, 3),
          bc1f(at(6), at(9)),
          mul(3, 2, 2),
          div(5, 3, 2),
          sw(7, 3, 12),
          addiu(2, 2, 16),
          addiu(3, 3, 16),
          swc1(2, 3, -16),
          bne(4, 2, at(13), kHead),
          swc1(3, 3, -8)};
}

TEST(WordLoops, FindsTheVertexLoopItsBasesAndSteps) {
  const QuadLoopPlan plan = planOf(vertexLoop());
  ASSERT_EQ(plan.loops.size(), 1u);
  const QuadLoop& l = plan.loops.at(kHead);
  EXPECT_EQ(l.back, at(13));
  EXPECT_EQ(l.counter, 2u);
  EXPECT_EQ(l.end, 4u);
  EXPECT_EQ(l.step, 16);
  EXPECT_TRUE(l.bases.empty());
  // Fields are register, step, steps already taken, lowest and highest offset. Register 3 appears
  // twice because its store at word 9 precedes the step at word 11, while those at 12 and 14
  // follow it; one shared span would misplace one side by 16 bytes.
  const std::vector<WordBase> words = {{2, 16, 0, 0, 12}, {3, 16, 0, 12, 12}, {3, 16, 1, -16, -8}};
  EXPECT_EQ(l.words, words);
  EXPECT_EQ(plan.plain, (std::set<uint32_t>{at(1), at(2), at(3), at(9), at(12), at(14)}));
  EXPECT_EQ(plan.steps, (std::set<uint32_t>{at(10), at(11)}));
}

// Each shape breaks one condition the untested trip relies on.
TEST(WordLoops, RefusesLoopsOneTestCannotCover) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, uint32_t>> edits;
    std::set<uint32_t> labels;
  };
  // Word 8 is the place for most edits because the forward branch skips it: a base step there
  // would not run on each trip. A write to the end register or a move into a base is refused there
  // as well, since it may still happen.
  const std::vector<Case> cases = {
      {"a base step the forward branch skips", {{8, addiu(3, 3, 16)}, {11, kNop}}, {kHead}},
      {"a likely branch over the counter's step", {{6, beql(5, 0, at(6), at(11))}}, {kHead}},
      {"a byte load", {{9, lb(7, 3, 12)}}, {kHead}},
      {"an offset off the word grid", {{3, lwc1(3, 2, 10)}}, {kHead}},
      {"a base step off the word grid", {{11, addiu(3, 3, 18)}}, {kHead}},
      {"a call inside", {{8, jal(0x8000)}}, {kHead}},
      {"a move into a base register", {{8, mfc1(3, 5)}}, {kHead}},
      {"a branch past the back edge", {{6, bc1f(at(6), at(15))}}, {kHead}},
      {"a resume point inside", {}, {kHead, at(9)}},
      {"an end register the loop writes", {{8, addiu(4, 4, 16)}}, {kHead}},
      {"a head in a branch's delay slot", {{0, beq(0, 0, at(0), at(15))}}, {kHead}},
  };
  for (const Case& k : cases) {
    std::vector<uint32_t> words = vertexLoop();
    for (const auto& [word, replacement] : k.edits) words[word] = replacement;
    // Word 15 gives the edited branches to at(15) a word to land on.
    words.push_back(kNop);
    EXPECT_TRUE(planOf(words, k.labels).loops.empty()) << k.what;
  }
}

// A branch from outside into the body is another way in.
TEST(WordLoops, RefusesABodyEnteredPastItsHead) {
  std::vector<uint32_t> words = vertexLoop();
  // Word 9 is already the target of the loop's own forward branch. This second arrival exceeds the
  // one counted inside the body, which is what refuses the loop.
  words.push_back(beq(0, 0, at(15), at(9)));
  words.push_back(kNop);
  EXPECT_TRUE(planOf(words).loops.empty());
}

// A straight loop of quadword accesses stays the quadword planner's.
TEST(WordLoops, LeavesQuadwordLoopsAlone) {
  // The LW at word 2 stays out of `plain`, since a head already planned is passed over before its
  // accesses are examined.
  const QuadLoopPlan plan = planOf({kNop, lq(8, 2, 0), lw(9, 4, 0), addiu(2, 2, 16), bne(2, 6, at(4), kHead), kNop});
  ASSERT_EQ(plan.loops.size(), 1u);
  EXPECT_TRUE(plan.loops.at(kHead).words.empty());
  EXPECT_EQ(plan.plain, (std::set<uint32_t>{at(1)}));
}

}  // namespace
}  // namespace ee_translate
