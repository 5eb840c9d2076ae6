// Quadword loops: a straight loop (no call, no branch but its back edge,
// entered only at its head) whose back edge compares a register that steps
// by a constant each trip with an end register the loop leaves alone. The
// two give the trip count at the head, and with it the range of every base
// register that steps by a constant or stays: one test before the loop
// then proves every quadword access off those bases plain RDRAM, and the
// accesses inside go untested. Where the test fails, the wide body runs the
// loop as written.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "tools/ee_translate/lane_facts.h"
#include "tools/ee_translate/r5900_decoder.h"

namespace ee_translate {

// One base register's quadword accesses in a loop. At trip j (from 0) an
// access sees the register at its head value plus (j + s) steps, s being
// the steps the trip took before the access (0 or 1).
struct QuadBase {
  unsigned reg = 0;
  int32_t step = 0;        // per trip; 0: the loop leaves the register alone
  uint32_t firstSteps = 0;  // s of its earliest access in a trip
  uint32_t lastSteps = 0;   // s of its latest
  uint32_t offset = 0;      // its largest offset (all are multiples of 16)
  bool operator==(const QuadBase&) const = default;
};

// A word loop's accesses off one base register (word_loops.h) that see it
// after `steps` (0 or 1) of its steps in their trip, at offsets low..high.
struct WordBase {
  unsigned reg = 0;
  int32_t step = 0;  // per trip; 0: the loop leaves the register alone
  uint32_t steps = 0;
  int32_t low = 0, high = 0;
  bool operator==(const WordBase&) const = default;
};

struct QuadLoop {
  uint32_t head = 0;
  uint32_t back = 0;      // the back edge's branch
  unsigned counter = 0;   // steps once before the back edge compares it
  int32_t step = 0;
  unsigned end = 0;
  std::vector<QuadBase> bases;  // ascending by register
  std::vector<WordBase> words;  // a word loop's bases, ascending by register
  bool operator==(const QuadLoop&) const = default;
};

// QFSRV of two loads off one base in its trip, rt's from `offset` and rs's
// from offset + 16, with nothing between them that writes memory or the
// three registers: the 16 bytes SA selects are one load at the base.
struct QuadFunnel {
  unsigned base = 0;
  uint32_t offset = 0;
  bool operator==(const QuadFunnel&) const = default;
};

struct QuadLoopPlan {
  std::map<uint32_t, QuadLoop> loops;       // by head
  std::set<uint32_t> plain;                 // LQ and SQ pcs a loop's test covers
  // The steps of those bases: the test bounds every value they make, so a
  // 64-bit add gives what the word add does.
  std::set<uint32_t> steps;
  std::map<uint32_t, QuadFunnel> funnels;   // by QFSRV pc
  // Operations with a cheaper form (lane_facts.h) in any straight loop
  // entered only at its head, tested or not.
  std::map<uint32_t, LaneForm> lanes;
};

// Integer steps that neither touch memory nor can enter the runtime.
bool quietInteger(Op op);
// How many branches and jumps of the function arrive at each address, a
// branch-and-link's return point included.
std::map<uint32_t, unsigned> branchArrivals(const std::vector<Insn>& code);
// A head in a delay slot has no place for its test on the way in.
bool headInSlot(uint32_t start, const std::vector<Insn>& code, uint32_t head);

// The counter, step and end of a loop whose back edge, words[compare], is a
// BNE, from the index in words of each written register's one step by a
// constant (kNoStep: written any other way).
constexpr size_t kNoStep = ~size_t{0};
// Register -> the index in words of its one write, a step by a constant on
// a word marked always (run on every trip); kNoStep for registers written
// any other way. writes: the general registers a word writes, r0 left out.
std::map<unsigned, size_t> loopSteps(const std::vector<const Insn*>& words, const std::vector<bool>& always,
                                     uint64_t (*writes)(const Insn&));
bool countedLoop(const std::vector<const Insn*>& words, size_t compare, const std::map<unsigned, size_t>& stepAt,
                 QuadLoop& loop);

// code: the function's words from start. labels: resume points; tables:
// the cases of its jump tables (control reaches them other than by a branch).
QuadLoopPlan planQuadLoops(uint32_t start, const std::vector<Insn>& code, const std::set<uint32_t>& labels,
                           const std::set<uint32_t>& tables);

}  // namespace ee_translate
