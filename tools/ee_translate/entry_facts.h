// Entry facts: the general registers that hold one constant on every path
// inside a function into each of its resume labels, over the host code the
// emitter renders: a syscall reloads every register, a call every register
// but those a callee keeps by convention or, emitted in place, leaves
// alone (checked again at the return), a
// branch leaving the function ends its path, a table load sets its
// register from the table. Paths begin at the start (calls enter it with
// any registers, so it has no facts) or at a label with every register
// unknown; a resume from the context is not a path into its label.
//
// The generator checks an entry's facts against the context before it
// enters the body specialised for them, so a fact that does not hold costs
// speed, never exactness.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "tools/ee_translate/r5900_decoder.h"

namespace ee_translate {

// Below kPlainBaseBound a register is a plain base: its low word plus any
// offset below kBasedSpan is plain RDRAM (ee_prelude::kPlainBaseLimit and
// kBasedSpan, the same values).
inline constexpr uint32_t kBasedSpan = 4096;
inline constexpr uint64_t kPlainBaseBound = 0x2000000 - 16 - kBasedSpan;

struct RegisterFact {
  unsigned reg = 0;    // 1..31
  uint64_t value = 0;  // the low 64 bits
  // No one value, but on every path below kPlainBaseBound, as a test in
  // the body left it (value is 0).
  bool plain = false;
  // Nonzero: no one value, but below this on every path (unsigned, all 64
  // bits), as a branch on a set-on-less-than left it: an index a jump
  // table's range test already checked (value is 0).
  uint64_t bound = 0;
  bool operator==(const RegisterFact&) const = default;
};

struct FactCode {
  uint32_t start = 0;
  std::vector<Insn> code;                                  // the function's words from start
  std::set<uint32_t> entries;                              // resume labels
  std::map<uint32_t, std::vector<uint32_t>> jumpTables;    // JR pc -> its cases in the function
  std::map<uint32_t, std::vector<uint32_t>> tableLoads;    // LW pc -> the cases its tables hold
  // pc -> the registers (bit n for register n) the body tests for a plain
  // base before the instruction at pc; past the test each is one.
  std::map<uint32_t, uint64_t> baseTests;
  // The same for the way into pc straight on from the word before it only
  // (a test placed before pc's label).
  std::map<uint32_t, uint64_t> fallTests;
  // Call pc -> the registers its callee writes, for callees the body runs
  // in place: a call keeps every other register too.
  std::map<uint32_t, uint64_t> callWrites;
};

// Entry pc -> its facts, ascending by register; entries without facts are
// left out.
std::map<uint32_t, std::vector<RegisterFact>> analyseEntryFacts(const FactCode& code);

// General registers (bit n for register n, 1..31) the rendering of i
// itself writes, its delay slot not included. The emitter checks every
// rendering against it.
uint64_t gprWrites(const Insn& i);

}  // namespace ee_translate
