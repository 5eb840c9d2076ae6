// Lane facts: what a straight run of MMI operations leaves in the halfword
// lanes of the registers, where that gives an operation a cheaper host form
// with the same result:
// - a rounding average of two rows of zero-extended bytes, (a + b + 1) >> 1
//   in each halfword, is the host's byte average widened again;
// - PMAXH with a value no lane of the other exceeds, and PMINH with one no
//   lane of the other is under, is a copy of the other;
// - PPACB of lanes that all fit a byte needs no masks before its pack.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "tools/ee_translate/r5900_decoder.h"

namespace ee_translate {

struct LaneForm {
  enum Kind : uint8_t { None, Average, Copy, Pack };
  Kind kind = None;
  unsigned a = 0, b = 0;  // Average: the two byte rows; Copy: the source in a
  bool upper = false;     // Average: of the rows' upper 8 bytes
  bool operator==(const LaneForm&) const = default;
};

// A row of the MMI table: it writes no general register but rd.
inline bool mmiOperation(Op op) { return op >= Op::PADDW && op <= Op::PMFHL_SH; }
// The general registers i writes (bit n for register n), an MMI row by its
// destination alone.
uint64_t registersWritten(const Insn& i);

// words: a straight run in the order it runs, nothing known at its start.
// pc -> the form of the operation there, for those that have one.
std::map<uint32_t, LaneForm> planLaneForms(const std::vector<const Insn*>& words);

}  // namespace ee_translate
