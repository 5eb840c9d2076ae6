#include "tools/ee_translate/emitter_internal.h"

#include <gtest/gtest.h>

namespace ee_translate::emit {
namespace {

constexpr uint32_t kBranchPc = 0x1000;

uint32_t special(unsigned rs, unsigned rt, unsigned rd, unsigned funct) { return rs << 21 | rt << 16 | rd << 11 | funct; }
uint32_t immediate(unsigned op, unsigned rs, unsigned rt, uint16_t imm) { return op << 26 | rs << 21 | rt << 16 | imm; }
uint32_t sltu(unsigned rd, unsigned rs, unsigned rt) { return special(rs, rt, rd, 0x2B); }
uint32_t slt(unsigned rd, unsigned rs, unsigned rt) { return special(rs, rt, rd, 0x2A); }
uint32_t addu(unsigned rd, unsigned rs, unsigned rt) { return special(rs, rt, rd, 0x21); }
uint32_t slti(unsigned rt, unsigned rs, uint16_t imm) { return immediate(0x0A, rs, rt, imm); }
uint32_t sltiu(unsigned rt, unsigned rs, uint16_t imm) { return immediate(0x0B, rs, rt, imm); }
uint32_t addiu(unsigned rt, unsigned rs, uint16_t imm) { return immediate(0x09, rs, rt, imm); }
uint32_t beq(unsigned rs, unsigned rt) { return immediate(0x04, rs, rt, 0xFFF0); }
uint32_t bne(unsigned rs, unsigned rt) { return immediate(0x05, rs, rt, 0xFFF0); }
uint32_t beql(unsigned rs, unsigned rt) { return immediate(0x14, rs, rt, 0xFFF0); }
uint32_t bnel(unsigned rs, unsigned rt) { return immediate(0x15, rs, rt, 0xFFF0); }
constexpr uint32_t kNop = 0, kSyscall = 0x0C;

// Each case: the two instructions before the branch, the branch, its slot,
// whether the branch is entered from elsewhere, and the register known on
// both sides (0: none). A known register is checked against the branch's
// own semantics for both values a set-on-less-than can give.
TEST(BranchSides, KnowsASetOnLessThanTestedAgainstZero) {
  struct Case {
    const char* name;
    uint32_t beforeDef, def, branch, slot;
    bool entered;
    unsigned reg;
  };
  const Case cases[] = {
      {"sltu then bnez", kNop, sltu(2, 4, 5), bne(2, 0), kNop, false, 2},
      {"slt then beqz", kNop, slt(8, 9, 10), beq(8, 0), kNop, false, 8},
      {"zero as the first operand", kNop, sltiu(4, 2, 10), beq(0, 4), kNop, false, 4},
      {"slti, likely", kNop, slti(3, 3, 7), bnel(3, 0), kNop, false, 3},
      {"sltiu, likely equal", kNop, sltiu(6, 7, 1), beql(6, 0), kNop, false, 6},
      {"slot writes another register", kNop, sltu(2, 4, 5), bne(2, 0), addiu(3, 3, 1), false, 2},
      {"entered at the branch", kNop, sltu(2, 4, 5), bne(2, 0), kNop, true, 0},
      {"def writes another register", kNop, sltu(3, 4, 5), bne(2, 0), kNop, false, 0},
      {"def is no set-on-less-than", kNop, addu(2, 4, 5), bne(2, 0), kNop, false, 0},
      {"def writes r0", kNop, sltu(0, 4, 5), beq(0, 0), kNop, false, 0},
      {"compared with a register", kNop, sltu(2, 4, 5), bne(2, 3), kNop, false, 0},
      {"slot overwrites it", kNop, sltu(2, 4, 5), bne(2, 0), addiu(2, 0, 5), false, 0},
      {"slot enters the runtime", kNop, sltu(2, 4, 5), bne(2, 0), kSyscall, false, 0},
      {"def in a likely branch's slot", beql(4, 5), sltu(2, 4, 5), bne(2, 0), kNop, false, 0},
      {"def in a branch's slot", bne(4, 5), sltu(2, 4, 5), bne(2, 0), kNop, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Insn branch = decode(c.branch, kBranchPc);
    const BranchSides s = branchSides(decode(c.beforeDef, kBranchPc - 8), decode(c.def, kBranchPc - 4), branch,
                                      decode(c.slot, kBranchPc + 4), c.entered);
    EXPECT_EQ(s.reg, c.reg);
    if (s.reg == 0) continue;
    const bool beq = branch.op == Op::BEQ || branch.op == Op::BEQL;
    for (unsigned v = 0; v < 2; ++v) {
      const bool taken = beq ? v == 0 : v != 0;
      EXPECT_EQ(taken ? s.oneWhenTaken : !s.oneWhenTaken, v == 1) << "value " << v;
    }
  }
}

}  // namespace
}  // namespace ee_translate::emit
