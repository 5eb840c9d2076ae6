/*
 * Builds short MIPS sequences as raw words and checks what branchSides concludes from them:
 * whether an equality branch against zero leaves its tested register at a known 0 or 1 on each
 * side. Each row's words are decoded at addresses counting down from a fixed branch address and
 * passed nearest first. The reported register must match the row, and a reported one also has its
 * polarity compared with the branch condition. The history is passed directly, so the window that
 * sidesOf gathers is not exercised.
 */
#include "tools/ee_translate/emitter_internal.h"

#include <gtest/gtest.h>

#include <vector>

namespace ee_translate::emit {
namespace {

// Index 0 of a row's history decodes at 0xFFC, index 1 at 0xFF8, and the delay slot at 0x1004.
constexpr uint32_t kBranchPc = 0x1000;

// The opcode field stays 0 and funct picks the operation. Nothing is masked, so register numbers
// must stay below 32: sltu(2, 4, 5) gives 0x0085102B.
uint32_t special(unsigned rs, unsigned rt, unsigned rd, unsigned funct) { return rs << 21 | rt << 16 | rd << 11 | funct; }
uint32_t immediate(unsigned op, unsigned rs, unsigned rt, uint16_t imm) { return op << 26 | rs << 21 | rt << 16 | imm; }
uint32_t sltu(unsigned rd, unsigned rs, unsigned rt) { return special(rs, rt, rd, 0x2B); }
uint32_t slt(unsigned rd, unsigned rs, unsigned rt) { return special(rs, rt, rd, 0x2A); }
uint32_t addu(unsigned rd, unsigned rs, unsigned rt) { return special(rs, rt, rd, 0x21); }
uint32_t slti(unsigned rt, unsigned rs, uint16_t imm) { return immediate(0x0A, rs, rt, imm); }
uint32_t sltiu(unsigned rt, unsigned rs, uint16_t imm) { return immediate(0x0B, rs, rt, imm); }
uint32_t addiu(unsigned rt, unsigned rs, uint16_t imm) { return immediate(0x09, rs, rt, imm); }
// The offset 0xFFF0 is -16 words, a backward target; branchSides never looks at it.
uint32_t beq(unsigned rs, unsigned rt) { return immediate(0x04, rs, rt, 0xFFF0); }
uint32_t bne(unsigned rs, unsigned rt) { return immediate(0x05, rs, rt, 0xFFF0); }
uint32_t beql(unsigned rs, unsigned rt) { return immediate(0x14, rs, rt, 0xFFF0); }
uint32_t bnel(unsigned rs, unsigned rt) { return immediate(0x15, rs, rt, 0xFFF0); }
// Both words name only r0, so kSyscall in a slot can be refused only through its flow, not through
// a register field.
constexpr uint32_t kNop = 0, kSyscall = 0x0C;

// Each case: the instructions ahead of the branch, nearest first (entered:
// the index of the one a label follows, or -1; a label at the branch
// follows the first), the branch, its slot, and
// the register known on both sides (0: none). A known register is checked
// against the branch's own semantics for both values a set can give.
TEST(BranchSides, KnowsASetOnLessThanTestedAgainstZero) {
  struct Case {
    const char* name;
    std::vector<uint32_t> ahead;
    int entered;
    uint32_t branch, slot;
    unsigned reg;
  };
  // Most rows end in an extra kNop because a set at the last index is refused, its predecessor
  // being unknown. In {sltu, kNop} the set has k + 1 = 1 below size 2; with sltu alone 1 equals 1
  // and nothing is known.
  const Case cases[] = {
      {"sltu then bnez", {sltu(2, 4, 5), kNop}, -1, bne(2, 0), kNop, 2},
      {"slt then beqz", {slt(8, 9, 10), kNop}, -1, beq(8, 0), kNop, 8},
      {"zero as the first operand", {sltiu(4, 2, 10), kNop}, -1, beq(0, 4), kNop, 4},
      {"slti, likely", {slti(3, 3, 7), kNop}, -1, bnel(3, 0), kNop, 3},
      {"sltiu, likely equal", {sltiu(6, 7, 1), kNop}, -1, beql(6, 0), kNop, 6},
      {"others in between and in the slot", {addiu(3, 3, 1), addu(7, 5, 6), slt(2, 4, 5), kNop}, -1, bne(2, 0),
       addiu(3, 3, 1), 2},
      {"a label at the set", {kNop, slt(2, 4, 5), kNop}, 2, bne(2, 0), kNop, 2},
      {"entered at the branch", {sltu(2, 4, 5), kNop}, 0, bne(2, 0), kNop, 0},
      {"entered between set and branch", {kNop, sltu(2, 4, 5), kNop}, 1, bne(2, 0), kNop, 0},
      {"set writes another register", {sltu(3, 4, 5), kNop}, -1, bne(2, 0), kNop, 0},
      {"set overwritten before the branch", {addu(2, 4, 5), sltu(2, 4, 5), kNop}, -1, bne(2, 0), kNop, 0},
      {"no set-on-less-than", {addu(2, 4, 5), kNop}, -1, bne(2, 0), kNop, 0},
      {"set beyond the window", {kNop, kNop}, -1, bne(2, 0), kNop, 0},
      {"set writes r0", {sltu(0, 4, 5), kNop}, -1, beq(0, 0), kNop, 0},
      {"compared with a register", {sltu(2, 4, 5), kNop}, -1, bne(2, 3), kNop, 0},
      {"slot overwrites it", {sltu(2, 4, 5), kNop}, -1, bne(2, 0), addiu(2, 0, 5), 0},
      {"slot enters the runtime", {sltu(2, 4, 5), kNop}, -1, bne(2, 0), kSyscall, 0},
      {"a branch in between", {kNop, beq(4, 5), sltu(2, 4, 5), kNop}, -1, bne(2, 0), kNop, 0},
      {"set in a likely branch's slot", {sltu(2, 4, 5), beql(4, 5)}, -1, bne(2, 0), kNop, 0},
      {"set in a branch's slot", {sltu(2, 4, 5), bne(4, 5)}, -1, bne(2, 0), kNop, 0},
      {"nothing known before the set", {sltu(2, 4, 5)}, -1, bne(2, 0), kNop, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Ahead> ahead;
    for (size_t k = 0; k < c.ahead.size(); ++k)
      ahead.push_back({decode(c.ahead[k], kBranchPc - 4 * static_cast<uint32_t>(k + 1)), static_cast<int>(k) == c.entered});
    const Insn branch = decode(c.branch, kBranchPc);
    const BranchSides s = branchSides(ahead, branch, decode(c.slot, kBranchPc + 4));
    EXPECT_EQ(s.reg, c.reg);
    // With no register known, oneWhenTaken carries no meaning.
    if (s.reg == 0) continue;
    const bool beq = branch.op == Op::BEQ || branch.op == Op::BEQL;
    for (unsigned v = 0; v < 2; ++v) {
      const bool taken = beq ? v == 0 : v != 0;
      // The left side is the value the emitter would write on the side that v leads to. For bne, v
      // = 1 is taken and needs oneWhenTaken true; v = 0 falls through and needs its negation to be
      // false.
      EXPECT_EQ(taken ? s.oneWhenTaken : !s.oneWhenTaken, v == 1) << "value " << v;
    }
  }
}

}  // namespace
}  // namespace ee_translate::emit
