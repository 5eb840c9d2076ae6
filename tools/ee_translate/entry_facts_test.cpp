/*
 * Checks analyseEntryFacts by running it on small hand-assembled functions and comparing the whole
 * result map with the expected one. The one-line encoders build instruction words, a Case lists
 * them with word-index labels, and codeOf decodes them at kBase into the FactCode the analysis
 * takes. The tests cover constants, plain bases tested in the body, tests passed only when falling
 * into a label, and bounds from range tests. Branch helpers take word indices while the maps are
 * keyed by pc, so inserting a word into a case shifts both.
 */
#include "tools/ee_translate/entry_facts.h"

#include <gtest/gtest.h>

#include <string>

namespace ee_translate {
namespace {

// Word k sits at kBase + 4k, so word 4 is 0x100010. The calls go to 0x200000, beyond these short
// functions, and so are real calls out.
constexpr uint32_t kBase = 0x100000;
// Which group a register belongs to matters in the call cases: s0 survives a call by convention,
// while a0 to a3, v0 and ra do not. Register zero is written as a plain 0.
constexpr unsigned a0 = 4, a1 = 5, a2 = 6, a3 = 7, v0 = 2, s0 = 16, ra = 31;

// Words of a test function; branch offsets are given as word indices.
uint32_t rtype(unsigned rs, unsigned rt, unsigned rd, unsigned sa, unsigned funct) {
  // The opcode field stays 0. Nothing is masked, so an oversized argument would spill into the
  // next field. addu(a3, a2, a2) gives 0x00C63821.
  return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
uint32_t itype(unsigned op, unsigned rs, unsigned rt, int imm) {
  // The mask keeps a negative immediate's sign bits out of the register and opcode fields: -64
  // becomes 0xFFC0.
  return op << 26 | rs << 21 | rt << 16 | (static_cast<uint32_t>(imm) & 0xFFFF);
}
// The loaded value is sign-extended to 64 bits, so lui(a2, 0x8000) leaves 0xFFFFFFFF80000000.
// Expected values therefore go through sext when bit 31 is set.
uint32_t lui(unsigned rt, unsigned imm) { return itype(0x0F, 0, rt, static_cast<int>(imm)); }
uint32_t addiu(unsigned rt, unsigned rs, int imm) { return itype(0x09, rs, rt, imm); }
uint32_t ori(unsigned rt, unsigned rs, unsigned imm) { return itype(0x0D, rs, rt, static_cast<int>(imm)); }
uint32_t addu(unsigned rd, unsigned rs, unsigned rt) { return rtype(rs, rt, rd, 0, 0x21); }
uint32_t sltiu(unsigned rt, unsigned rs, int imm) { return itype(0x0B, rs, rt, imm); }
// Sets rd to 1 when rs is below rt, unsigned, so the index comes first and the limit second.
uint32_t sltu(unsigned rd, unsigned rs, unsigned rt) { return rtype(rs, rt, rd, 0, 0x2B); }
uint32_t sll(unsigned rd, unsigned rt, unsigned sa) { return rtype(0, rt, rd, sa, 0x00); }
uint32_t lw(unsigned rt, unsigned rs, int off) { return itype(0x23, rs, rt, off); }
uint32_t sw(unsigned rt, unsigned rs, int off) { return itype(0x2B, rs, rt, off); }
// Jumping through ra ends the path. Through another register, the path goes on to the cases listed
// in jumpTables for this pc.
uint32_t jr(unsigned rs) { return rtype(rs, 0, 0, 0, 0x08); }
uint32_t syscall() { return 0x0C; }
// The field holds a word index, so 0x200000 encodes as 0x0C080000. The link value is the jal's pc
// + 8, which is why a jal at word 2 leaves ra at word 4.
uint32_t jal(uint32_t target) { return 0x03u << 26 | (target >> 2 & 0x3FFFFFF); }
// from, to: word indices of the branch and its target.
uint32_t branch(unsigned op, unsigned rs, unsigned rt, int from, int to) { return itype(op, rs, rt, to - from - 1); }
// Offsets count from the delay slot, hence the extra -1: a branch from word 5 to word 4 encodes
// -2. The from argument must be the branch's own index in the list, or the decoded target moves.
uint32_t beq(unsigned rs, unsigned rt, int from, int to) { return branch(0x04, rs, rt, from, to); }
uint32_t bne(unsigned rs, unsigned rt, int from, int to) { return branch(0x05, rs, rt, from, to); }
// The likely forms cancel their delay slot when not taken, so a register written there changes on
// the taken path only.
uint32_t beql(unsigned rs, unsigned rt, int from, int to) { return branch(0x14, rs, rt, from, to); }
uint32_t bnel(unsigned rs, unsigned rt, int from, int to) { return branch(0x15, rs, rt, from, to); }
// The all-zero word is sll 0, 0, 0, which changes nothing; it mostly fills delay slots.
constexpr uint32_t nop = 0;

uint32_t at(int index) { return kBase + 4 * static_cast<uint32_t>(index); }
// The signed 32-bit step does the sign extension; widening the unsigned value directly would fill
// the top half with zeros.
uint64_t sext(uint32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); }

// Cases are initialised by position, so the field order is part of every table row below.
struct Case {
  std::string name;
  std::vector<uint32_t> words;
  std::vector<int> entries;  // resume labels, as word indices
  // Entries without facts are absent from the result, so an empty map means no label may have any.
  // Facts must be listed by ascending register because the vectors compare in order.
  std::map<uint32_t, std::vector<RegisterFact>> expected;
  // This and the later maps default to empty, so a row can stop early; to set a later one, the
  // maps before it need {} placeholders.
  std::map<uint32_t, std::vector<uint32_t>> jumpTables{};
  std::map<uint32_t, std::vector<uint32_t>> tableLoads{};
  std::map<uint32_t, uint64_t> baseTests{};
  std::map<uint32_t, uint64_t> fallTests{};
  std::map<uint32_t, uint64_t> callWrites{};
};

FactCode codeOf(const Case& c) {
  FactCode code;
  code.start = kBase;
  // Each word is decoded with its own pc, which turns relative branch offsets into addresses
  // inside the function.
  for (size_t k = 0; k < c.words.size(); ++k) code.code.push_back(decode(c.words[k], at(static_cast<int>(k))));
  for (int e : c.entries) code.entries.insert(at(e));
  // These maps are already keyed by pc and are copied as they are; only the entries need
  // converting from indices.
  code.jumpTables = c.jumpTables;
  code.tableLoads = c.tableLoads;
  code.baseTests = c.baseTests;
  code.fallTests = c.fallTests;
  code.callWrites = c.callWrites;
  return code;
}

TEST(EntryFacts, ConstantsOnEveryInternalPath) {
  // In the wrap case a2 goes 0x7FFF0000, 0x7FFF7FFF, 0x7FFFFFFE, and doubling it gives 0xFFFFFFFC,
  // sign-extended. In the delay-slot case a2 reaches word 5 as 2 when bnel is taken and as 1 when
  // it is not, so no fact survives. In the jump-table case word 6 gets a2 = 1 from the jump's
  // slot; word 8 is also listed for the load at word 3, ahead of that slot, and keeps only a3.
  const Case cases[] = {
      {"lui/addiu and lui/ori chains hold at the loop head",
       {lui(a3, 0x10), addiu(a3, a3, 0x1540), lui(a2, 0x8000), ori(a2, a2, 0x1234),
        /*4*/ addiu(v0, v0, 1), bne(v0, a1, 5, 4), sll(a1, a1, 0), jr(ra), nop},
       {4},
       {{at(4), {{a2, sext(0x80001234u)}, {a3, 0x101540}}}}},
      {"addiu wraps in 32 bits and sign-extends; addu of two constants folds",
       {lui(a2, 0x7FFF), addiu(a2, a2, 0x7FFF), addiu(a2, a2, 0x7FFF), addu(a3, a2, a2),
        /*4*/ lw(v0, a2, 0), bne(v0, 0, 5, 4), nop, jr(ra), nop},
       {4},
       {{at(4), {{a2, 0x7FFFFFFEu}, {a3, sext(0xFFFFFFFCu)}}}}},
      {"a register redefined on one path into the loop is no fact",
       {lui(a3, 1), beq(a0, 0, 1, 4), nop, addiu(a3, 0, 5),
        /*4*/ addiu(v0, v0, 1), bne(v0, a1, 5, 4), nop, jr(ra), nop},
       {4},
       {}},
      {"a call in the loop keeps only the registers a callee keeps by convention",
       {lui(a3, 1), lui(s0, 2), /*2*/ jal(0x200000), nop, /*4*/ bne(v0, 0, 4, 2), nop, jr(ra), nop},
       {2, 4},
       {{at(2), {{s0, 0x20000}}}, {at(4), {{s0, 0x20000}}}}},
      {"a callee run in place keeps every register it does not write",
       {lui(a3, 1), lui(s0, 2), /*2*/ jal(0x200000), nop, /*4*/ bne(v0, 0, 4, 2), nop, jr(ra), nop},
       {2, 4},
       {{at(2), {{a3, 0x10000}, {s0, 0x20000}}}, {at(4), {{a3, 0x10000}, {s0, 0x20000}, {ra, at(4)}}}},
       {}, {}, {}, {}, {{at(2), uint64_t{1} << v0}}},
      {"what a callee run in place writes is unknown after it, kept by convention or not",
       {lui(a3, 1), lui(s0, 2), /*2*/ jal(0x200000), nop, /*4*/ bne(v0, 0, 4, 2), nop, jr(ra), nop},
       {2, 4},
       {{at(4), {{ra, at(4)}}}},
       {}, {}, {}, {}, {{at(2), uint64_t{1} << a3 | uint64_t{1} << s0}}},
      {"a loop writing the register is no fact; one it only reads is",
       {lui(a3, 1), lui(a2, 2), /*2*/ addiu(a3, a3, 4), sw(a3, a2, 0), bne(a3, a1, 4, 2), nop, jr(ra), nop},
       {2},
       {{at(2), {{a2, 0x20000}}}}},
      {"a likely branch runs its slot only when taken",
       {lui(a3, 1), lui(a2, 3), /*2*/ beql(a0, 0, 2, 6), addiu(a3, 0, 2), bne(a1, 0, 4, 2), nop, jr(ra), nop},
       {2},
       {{at(2), {{a2, 0x30000}, {a3, 0x10000}}}}},
      {"a syscall reloads every register",
       {lui(a3, 1), /*1*/ syscall(), bne(v0, 0, 2, 1), nop, jr(ra), nop},
       {1, 2},
       {}},
      {"a loop reached only through its label: its own constants, nothing from other paths",
       {lui(a2, 5), jr(ra), nop, /*3*/ lui(a3, 2), /*4*/ addiu(v0, v0, 1), bne(v0, a1, 5, 4), nop, beq(0, 0, 7, 4),
        addiu(a2, 0, 7)},
       {3, 4},
       {{at(4), {{a3, 0x20000}}}}},
      {"a delay slot entered by its own label runs on to the next word",
       {lui(a2, 1), bnel(a1, 0, 1, 4), lui(a2, 2), beq(a0, 0, 3, 9), /*4*/ nop,
        /*5*/ bne(v0, a1, 5, 8), addiu(v0, v0, 1), beq(0, 0, 7, 5), nop, jr(ra), nop},
       {5},
       {}},
      {"B goes on after its slot only through a label",
       {lui(a3, 1), beq(0, 0, 1, 6), nop, /*3*/ addiu(v0, v0, 1), jr(ra), nop, /*6*/ lui(a3, 2), beq(0, 0, 7, 3), nop},
       {3},
       {{at(3), {{a3, 0x20000}}}}},
      {"the start takes no facts: calls enter it with any registers",
       {lui(a3, 9), addiu(v0, v0, 1), bne(v0, a1, 2, 0), lui(a2, 4), jr(ra), nop},
       {0},
       {}},
      {"jump-table cases get the state after the slot; a table load's register is unknown",
       {lui(a3, 0x10), /*1*/ sll(v0, v0, 2), addu(v0, v0, a3), lw(v0, v0, 0), jr(v0), addiu(a2, 0, 1),
        /*6*/ beq(0, 0, 6, 1), nop, /*8*/ beq(0, 0, 8, 1), nop},
       {1, 6, 8},
       {{at(1), {{a3, 0x100000}}}, {at(6), {{a2, 1}, {a3, 0x100000}}}, {at(8), {{a3, 0x100000}}}},
       {{at(4), {at(6), at(8)}}},
       {{at(3), {at(8)}}}},
  };
  // Comparing whole maps makes a surplus fact fail as well as a missing one. EXPECT_EQ lets the
  // remaining rows run, and the name tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(analyseEntryFacts(codeOf(c)), c.expected) << c.name;
}

// A register the body tests for a plain base (baseTests: before the word at
// that pc) is a plain fact where every internal path has it tested or holds
// a constant below the bound.
TEST(EntryFacts, TestedBasesOnEveryInternalPath) {
  const uint64_t testA0 = uint64_t{1} << a0;
  // Where a tested register meets a constant below the bound, the number is lost and this weaker
  // fact remains, with value 0.
  const RegisterFact plainA0{a0, 0, true};
  // The bound works out at 0x1FFEFF0. The constant 0x100000 lies below it and can merge with a
  // tested path, but 0x70000000 does not, so that row expects nothing. Adding 4 in the loop also
  // drops the fact, since the sum may pass the bound.
  const Case cases[] = {
      {"tested before the loop and only read in it",
       {lw(v0, a0, 0), /*1*/ lw(v0, a0, 4), bne(v0, 0, 2, 1), nop, jr(ra), nop},
       {1},
       {{at(1), {plainA0}}},
       {},
       {},
       {{at(0), testA0}}},
      {"moved by the loop after the test",
       {lw(v0, a0, 0), /*1*/ addiu(a0, a0, 4), bne(v0, 0, 2, 1), nop, jr(ra), nop},
       {1},
       {},
       {},
       {},
       {{at(0), testA0}}},
      {"meets a constant below the bound",
       {lw(v0, a0, 0), beq(a1, 0, 1, 4), nop, lui(a0, 0x10), /*4*/ lw(v0, a0, 4), jr(ra), nop},
       {4},
       {{at(4), {plainA0}}},
       {},
       {},
       {{at(0), testA0}}},
      {"meets a scratchpad address",
       {lw(v0, a0, 0), beq(a1, 0, 1, 4), nop, lui(a0, 0x7000), /*4*/ lw(v0, a0, 4), jr(ra), nop},
       {4},
       {},
       {},
       {},
       {{at(0), testA0}}},
      {"a constant stays a constant past a test",
       {lui(a0, 0x10), lw(v0, a0, 0), /*2*/ lw(v0, a0, 4), bne(v0, 0, 3, 2), nop, jr(ra), nop},
       {2},
       {{at(2), {{a0, 0x100000}}}},
       {},
       {},
       {{at(1), testA0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(analyseEntryFacts(codeOf(c)), c.expected) << c.name;
}

// A test on the way into a loop's header from the code above it only (a
// stack guard before the header's label) makes the register plain there
// when the loop's own ways in keep it; a way in through a label does not
// pass the test.
TEST(EntryFacts, TestsOnTheWayInFromAbove) {
  const unsigned sp = 29;
  const uint64_t testSp = uint64_t{1} << sp;
  const RegisterFact plainSp{sp, 0, true};
  // Facts describe a register on arrival, before the header's own test in baseTests. In the first
  // row the way from above passes the fall test, and the way back keeps what the header's test
  // established. In the second, the branch's slot adds 4 to sp after that test, so the way back no
  // longer qualifies.
  const Case cases[] = {
      {"the loop leaves sp alone",
       {addiu(sp, sp, -64), /*1*/ lw(v0, sp, 0), bne(v0, 0, 2, 1), addiu(a1, a1, 1), jr(ra), nop},
       {1},
       {{at(1), {plainSp}}},
       {}, {}, {{at(1), testSp}}, {{at(1), testSp}}},
      {"the loop moves sp",
       {addiu(sp, sp, -64), /*1*/ lw(v0, sp, 0), bne(v0, 0, 2, 1), addiu(sp, sp, 4), jr(ra), nop},
       {1},
       {},
       {}, {}, {{at(1), testSp}}, {{at(1), testSp}}},
      {"a branch from above into the header skips the test",
       {beq(a0, 0, 0, 3), addiu(sp, sp, -64), nop, /*3*/ lw(v0, sp, 0), bne(v0, 0, 4, 3), nop, jr(ra), nop},
       {3},
       {},
       {}, {}, {}, {{at(3), testSp}}},
  };
  for (const Case& c : cases) EXPECT_EQ(analyseEntryFacts(codeOf(c)), c.expected) << c.name;
}

// A branch on an unsigned set-on-less-than (a switch's range test) bounds
// the compared register on the side where the set was 1.
TEST(EntryFacts, BoundsFromRangeTests) {
  // Value stays 0 and plain stays false: a bounded register is reported by its bound alone, even
  // when that is far below the plain limit.
  const auto below = [](unsigned reg, uint64_t bound) { return RegisterFact{reg, 0, false, bound}; };
  // After sltiu(a3, v0, 32) the side where a3 is 1 has v0 in 0..31. The rows expect a3 itself as
  // below 2 on either side, not narrowed to 0 or 1. A write to v0 after the compare, even in the
  // branch's slot, drops the bound because the test saw the old value. Where limits 8 and 20 meet,
  // only 20 holds on both paths.
  const Case cases[] = {
      {"the fall-through of a beqz and the taken side of a bnez both bound the index",
       {lw(v0, a0, 0), sltiu(a3, v0, 32), beq(a3, 0, 2, 9), nop, /*4*/ sll(v0, v0, 2), lw(v0, a0, 4),
        sltiu(a3, v0, 32), bne(a3, 0, 7, 4), nop, /*9*/ jr(ra), nop},
       {4},
       {{at(4), {below(v0, 32), below(a3, 2)}}}},
      {"the taken side of a beqz knows nothing of the index",
       {lw(v0, a0, 0), sltiu(a3, v0, 8), beq(a3, 0, 2, 6), nop, jr(ra), nop, /*6*/ addiu(a1, a1, 1), jr(ra), nop},
       {6},
       {{at(6), {below(a3, 2)}}}},
      {"the register moved between the test and the branch",
       {lw(v0, a0, 0), sltiu(a3, v0, 32), addiu(v0, v0, 1), beq(a3, 0, 3, 10), nop, /*5*/ lw(v0, a0, 4),
        sltiu(a3, v0, 32), bne(a3, 0, 7, 5), nop, nop, /*10*/ jr(ra), nop},
       {5},
       {{at(5), {below(a3, 2)}}}},
      {"a delay slot that writes the index clears its bound on both sides",
       {lw(v0, a0, 0), sltiu(a3, v0, 16), beq(a3, 0, 2, 8), lw(v0, a1, 0), /*4*/ addiu(a2, a2, 1),
        bne(a2, a1, 5, 4), nop, nop, /*8*/ jr(ra), nop},
       {4},
       {{at(4), {below(a3, 2)}}}},
      {"a way in without the test: no bound; two tests meet at the larger",
       {lw(v0, a0, 0), sltiu(a3, v0, 8), bne(a3, 0, 2, 10), nop, sltiu(a3, v0, 20), bne(a3, 0, 5, 10), nop,
        lw(v0, a1, 0), beq(0, 0, 8, 10), nop, /*10*/ lw(a2, a0, 0), jr(ra), nop},
       {10},
       {{at(10), {below(a3, 2)}}}},
      {"two tests meet at the larger bound",
       {lw(v0, a0, 0), sltiu(a3, v0, 8), bne(a3, 0, 2, 9), nop, sltiu(a3, v0, 20), bne(a3, 0, 5, 9), nop,
        jr(ra), nop, /*9*/ lw(a2, a0, 0), jr(ra), nop},
       {9},
       {{at(9), {below(v0, 20), below(a3, 2)}}}},
      {"sltu against a register holding a constant",
       {addiu(a1, 0, 12), lw(v0, a0, 0), sltu(a3, v0, a1), beq(a3, 0, 3, 7), nop, /*5*/ lw(a2, v0, 0), nop,
        /*7*/ jr(ra), nop},
       {5},
       {{at(5), {below(v0, 12), {a1, 12}, below(a3, 2)}}}},
  };
  // Equality covers the bound field too, so a looser or tighter limit than the one listed fails
  // the row.
  for (const Case& c : cases) EXPECT_EQ(analyseEntryFacts(codeOf(c)), c.expected) << c.name;
}

}  // namespace
}  // namespace ee_translate
