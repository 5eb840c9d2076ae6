// Lane groups: up to four independent ADD.S, SUB.S or MUL.S of one straight
// stretch of a function, run as one four-lane host operation. Each member
// still writes its guest register at its own place, from its lane, so the
// registers hold the same values at every instruction as before; only the
// operations move up, and only to a point where every operand a member
// reads is already computed. Groups that can all be computed at one point
// (the first member of the batch's first group) form a batch there: its
// results are tested together and, when any lane is flagged, the whole
// batch is computed again by the scalar rule, in order. A stretch holds no
// entry point, branch, delay slot or instruction that enters the runtime
// other than a memory access (which never reads or writes the float
// registers).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "tools/ee_translate/r5900_decoder.h"

namespace ee_translate {

// An operand as the compute point reads it: the float register itself, or a
// lane of a group computed before (or earlier in the same batch) whose copy
// into the register comes later.
struct LaneSource {
  unsigned reg = 0;
  int group = -1;  // >= 0: lane `lane` of that group's result
  unsigned lane = 0;
};

struct LaneGroup {
  Op op = Op::ADD_S;
  uint32_t at = 0;                // compute point, shared by the groups of a batch
  std::array<uint32_t, 4> pc{};   // member per lane; 0 is a padding lane
  // fs and ft of each lane. A padding lane repeats the first member's
  // operands, or reads the matching lane of the same earlier group, so it
  // costs no shuffle.
  std::array<std::array<LaneSource, 2>, 4> src{};
};

struct LaneSlot {
  size_t group = 0;
  unsigned lane = 0;
};

struct FloatLanePlan {
  std::vector<LaneGroup> groups;
  std::map<uint32_t, LaneSlot> slots;  // member pc -> its lane

  const LaneSlot* slot(uint32_t pc) const {
    const auto it = slots.find(pc);
    return it == slots.end() ? nullptr : &it->second;
  }
};

// `code`: a function's instructions in address order; `entries`: the pcs
// control can reach other than by falling through (labels, branch targets).
FloatLanePlan planFloatLanes(const std::vector<Insn>& code, const std::set<uint32_t>& entries);

}  // namespace ee_translate
