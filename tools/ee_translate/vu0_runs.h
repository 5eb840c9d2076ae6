// Runs of VU0 macro arithmetic: consecutive VADD/VSUB/VMUL/VMADD/VMSUB
// words and their accumulator forms (plain or broadcast third operand)
// with no entry point or delay slot among them. A run tests, once at its
// start, that every lane it reads from before it is zero or has a biased
// exponent in the window [kVu0WindowLow, kVu0WindowHigh]. From that the
// planner bounds every lane the run computes; a member whose written lanes
// are all proven zero or normal (and whose product, for VMADD/VMSUB, is
// too) needs no test of its own: the lane rule takes the host result
// there. With the test failed, or for a member not proven, the run takes
// each member's full rule.
//
// Proven lanes are also never flagged by the rule's slow path (operands
// and result zero or normal), so a slow path that another lane of the
// same word starts gives them their host result too: only written lanes
// need the proof.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "tools/ee_translate/r5900_decoder.h"

namespace ee_translate {

// Biased exponents of the input window: |x| in [2^-51, 2^62). Sums of four
// products of such values stay zero or normal.
inline constexpr unsigned kVu0WindowLow = 76, kVu0WindowHigh = 188;

struct Vu0RunInput {
  unsigned reg = 0;    // 0..31, 32 the accumulator
  unsigned lanes = 0;  // bit k: lane k (x is lane 0) is read
};

struct Vu0Run {
  std::vector<Insn> ops;        // the members in order
  std::vector<bool> proven;     // per member: its host result is the rule's answer
  std::vector<Vu0RunInput> inputs;
};

struct Vu0RunPlan {
  std::map<uint32_t, Vu0Run> runs;  // by the first member's pc
  std::set<uint32_t> rest;          // the other members' pcs (emitted with the first)
};

// `code`: a function's instructions in address order; `entries`: the pcs
// control can reach other than by falling through.
Vu0RunPlan planVu0Runs(const std::vector<Insn>& code, const std::set<uint32_t>& entries);

}  // namespace ee_translate
