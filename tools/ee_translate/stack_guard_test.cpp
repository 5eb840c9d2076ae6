/*
 * Assembles short MIPS instruction sequences by hand, decodes them as a function placed at kStart,
 * and compares the addresses that stackGuardHeaders and baseExits pick with the expected sets.
 * Small encoders build the raw words, decoded() gives each word its address, and the case tables
 * feed the result to the pass under test. Nothing is executed and no memory is touched: only the
 * choice of addresses is checked. Branch encoders take the branch's own address, so inserting or
 * removing a word in a case means updating the addresses after it.
 */
#include "tools/ee_translate/emitter_internal.h"

#include <gtest/gtest.h>

#include <vector>

namespace ee_translate::emit {
namespace {

constexpr uint32_t kStart = 0x1000;
constexpr unsigned kSp = 29;

// The opcode bits stay zero, and so does the shift amount. Fields are not masked, so a register
// number above 31 would spill into its neighbour. For example addu(3, kSp, 4) gives 0x03A41821.
uint32_t special(unsigned rs, unsigned rt, unsigned rd, unsigned funct) { return rs << 21 | rt << 16 | rd << 11 | funct; }
uint32_t immediate(unsigned op, unsigned rs, unsigned rt, uint16_t imm) { return op << 26 | rs << 21 | rt << 16 | imm; }
uint32_t addu(unsigned rd, unsigned rs, unsigned rt) { return special(rs, rt, rd, 0x21); }
// The immediate is 16 bits wide, so a case's -1 arrives as 0xFFFF, which the instruction
// sign-extends back to -1.
uint32_t addiu(unsigned rt, unsigned rs, uint16_t imm) { return immediate(0x09, rs, rt, imm); }
uint32_t lw(unsigned rt, unsigned base, uint16_t off) { return immediate(0x23, base, rt, off); }
uint32_t sw(unsigned rt, unsigned base, uint16_t off) { return immediate(0x2B, base, rt, off); }
// The field holds a word index, so 0x2000 is stored as 0x800. That target lies outside every
// case's words, which makes it a call out of the function.
uint32_t jal(uint32_t target) { return 0x03u << 26 | (target >> 2 & 0x3FFFFFF); }
// A branch at `at` back to `to`, as its offset field counts.
uint32_t bne(unsigned rs, unsigned rt, uint32_t at, uint32_t to) {
  // The offset counts words from the delay slot, not from the branch: from 0x1010 back to 0x1004
  // it is (0x1004 - 0x1014) / 4 = -4, stored as 0xFFFC.
  return immediate(0x05, rs, rt, static_cast<uint16_t>((static_cast<int32_t>(to) - static_cast<int32_t>(at + 4)) / 4));
}
uint32_t beq(unsigned rs, unsigned rt, uint32_t at, uint32_t to) {
  return immediate(0x04, rs, rt, static_cast<uint16_t>((static_cast<int32_t>(to) - static_cast<int32_t>(at + 4)) / 4));
}
uint32_t lwc1(unsigned ft, unsigned base, uint16_t off) { return immediate(0x31, base, ft, off); }
constexpr uint32_t kNop = 0;

std::vector<Insn> decoded(const std::vector<uint32_t>& words) {
  std::vector<Insn> code;
  // Branch targets are relative to the instruction's address, so each word must be decoded at the
  // place it has in the function.
  for (size_t k = 0; k < words.size(); ++k) code.push_back(decode(words[k], kStart + 4 * static_cast<uint32_t>(k)));
  return code;
}

std::set<uint32_t> headersOf(const std::vector<uint32_t>& words, const std::set<uint32_t>& labels) {
  return stackGuardHeaders(kStart, decoded(words), labels);
}

// Each case: the function's words from kStart (word k at kStart + 4k), its
// resume labels, and the headers that test the stack pointer.
TEST(StackGuards, TestLoopsThatAddressOffTheStack) {
  // Word 1, so that word 0 lies outside the loop and can show that a read of sp there does not
  // count.
  constexpr uint32_t kLoop = kStart + 4;
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    std::set<uint32_t> labels, headers;
  };
  // The scan runs from the target through the delay slot. In the delay-slot case the branch is at
  // 0x1008, so the scan ends before 0x1010 and still covers the lw at 0x100C.
  const Case cases[] = {
      {"loads and stores off sp",
       {kNop, lw(2, kSp, 16), addiu(2, 2, 1), sw(2, kSp, 16), bne(2, 0, kStart + 16, kLoop), kNop},
       {kLoop},
       {kLoop}},
      {"sp added to an index", {kNop, addu(3, kSp, 4), lw(2, 3, 0), bne(2, 0, kStart + 12, kLoop), kNop}, {kLoop}, {kLoop}},
      {"sp as the second operand", {kNop, addu(3, 4, kSp), lw(2, 3, 0), bne(2, 0, kStart + 12, kLoop), kNop}, {kLoop}, {kLoop}},
      {"read in the delay slot", {kNop, addiu(2, 2, -1), bne(2, 0, kStart + 8, kLoop), lw(3, kSp, 0)}, {kLoop}, {kLoop}},
      {"no use of sp", {kNop, lw(2, 4, 0), bne(2, 0, kStart + 8, kLoop), kNop}, {kLoop}, {}},
      {"sp read before the loop only", {lw(2, kSp, 0), addiu(2, 2, -1), bne(2, 0, kStart + 8, kLoop), kNop}, {kLoop}, {}},
      {"target not a resume label", {kNop, lw(2, kSp, 0), bne(2, 0, kStart + 8, kLoop), kNop}, {}, {}},
      {"a forward branch", {kNop, lw(2, kSp, 0), beq(2, 0, kStart + 8, kStart + 20), kNop, kNop, kNop}, {kStart + 20}, {}},
      {"a call keeps sp by convention",
       {kNop, jal(0x2000), kNop, lw(2, kSp, 0), bne(2, 0, kStart + 16, kLoop), kNop},
       {kLoop, kStart + 12},
       {kLoop}},
      {"two loops, one without sp",
       {kNop, lw(2, kSp, 0), bne(2, 0, kStart + 8, kLoop), kNop, addiu(2, 2, -8), bne(2, 0, kStart + 20, kStart + 16),
        kNop},
       {kLoop, kStart + 16},
       {kLoop}},
  };
  for (const Case& c : cases) EXPECT_EQ(headersOf(c.words, c.labels), c.headers) << c.name;
}

// Each case: the words from kStart, the entries, the closed ranges, and
// the accesses that test their base and those that test their address.
// a0 (4) is the base unless a case says otherwise.
TEST(BaseExits, TheFirstAccessOffABaseInARun) {
  constexpr unsigned kA0 = 4;
  const auto pc = [](unsigned k) { return kStart + 4 * k; };
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    std::set<uint32_t> entries;
    std::vector<std::pair<uint32_t, uint32_t>> closed;
    std::set<uint32_t> bases, addresses;
  };
  // The closed range {pc(0), pc(1)} includes both ends: word 1 gets no test either, and word 2
  // becomes the first. A delay slot is passed over in the same way, leaving the test to the access
  // after it. An sp-plus-index sum is tested at each access, even two off the same register, until
  // an addiu turns it into an ordinary base.
  const Case cases[] = {
      {"one test for the accesses off one base", {lw(2, kA0, 0), sw(3, kA0, 8), lwc1(1, kA0, 4)}, {}, {}, {pc(0)}, {}},
      {"the base moves between them", {lw(2, kA0, 0), addiu(kA0, kA0, 4), lw(3, kA0, 0)}, {}, {}, {pc(0), pc(2)}, {}},
      {"the load writes its own base", {lw(kA0, kA0, 0), lw(3, kA0, 0)}, {}, {}, {pc(0), pc(1)}, {}},
      {"a label begins a new run", {lw(2, kA0, 0), lw(3, kA0, 4), lw(5, kA0, 8)}, {pc(1)}, {}, {pc(0), pc(1)}, {}},
      {"a branch's fall-through goes on with the run",
       {lw(2, kA0, 0), bne(2, 0, pc(1), pc(4)), kNop, lw(3, kA0, 4), lw(5, kA0, 8)},
       {pc(4)},
       {},
       {pc(0), pc(4)},
       {}},
      {"a call ends the run", {lw(2, kA0, 0), jal(0x2000), kNop, lw(3, kA0, 4)}, {}, {}, {pc(0), pc(3)}, {}},
      {"no exit in a delay slot", {bne(2, 0, pc(0), pc(3)), lw(3, kA0, 0), lw(5, kA0, 4), lw(6, kA0, 8)}, {pc(3)}, {},
       {pc(2), pc(3)}, {}},
      {"offsets beyond the shared bound", {lw(2, kA0, 0x1000), lw(3, kA0, 0x1004)}, {}, {}, {}, {pc(0), pc(1)}},
      {"a negative offset", {lw(2, kA0, 0xFFFC), lw(3, kA0, 0)}, {}, {}, {pc(1)}, {pc(0)}},
      {"a tested base, then an offset beyond the bound", {lw(2, kA0, 0), lw(3, kA0, 4), lw(5, kA0, 0x2000)}, {}, {},
       {pc(0)}, {pc(2)}},
      {"sp plus an index, either way round", {addu(3, kSp, kA0), lw(2, 3, 0), addu(6, kA0, kSp), sw(2, 6, 0), lw(5, 6, 4)},
       {}, {}, {}, {pc(1), pc(3), pc(4)}},
      {"a stack sum moved again", {addu(3, kSp, kA0), addiu(3, 3, 8), lw(2, 3, 0)}, {}, {}, {pc(2)}, {}},
      {"an absolute address", {lw(2, 0, 0x100), lw(3, 0, 0x104)}, {}, {}, {}, {}},
      {"none where the wide body cannot resume", {lw(2, kA0, 0), lw(3, kA0, 4), lw(5, kA0, 8)}, {}, {{pc(0), pc(1)}},
       {pc(2)}, {}},
  };
  for (const Case& c : cases) {
    const BaseExits e = baseExits(kStart, decoded(c.words), c.entries, c.closed);
    // Both sets are compared, so an access that is tested in the wrong way fails as well as one
    // that is missed.
    EXPECT_EQ(e.bases, c.bases) << c.name;
    EXPECT_EQ(e.addresses, c.addresses) << c.name;
  }
}

}  // namespace
}  // namespace ee_translate::emit
