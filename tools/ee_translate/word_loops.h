// Word loops: a loop the quadword planner leaves (forward branches inside
// it, or word accesses) whose back edge compares a counter stepping by a
// constant with an end the loop leaves alone. The loop may branch forward
// inside itself, but every step runs on each trip, and its only memory
// accesses are aligned word loads and stores (LW, SW, LWC1, SWC1) off
// base registers that step by a multiple of 4 or stay. One test before
// the loop bounds every address they make in plain RDRAM, aligned, so
// the trip runs them untested and never enters the runtime; where the
// test fails, the wide body runs the loop as written.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tools/ee_translate/quad_loops.h"
#include "tools/ee_translate/r5900_decoder.h"

namespace ee_translate {

// Adds the word loops of a function to a quadword plan (loops, plain
// access pcs and base steps), at heads the plan does not hold yet.
// Arguments as for planQuadLoops.
void addWordLoops(QuadLoopPlan& plan, uint32_t start, const std::vector<Insn>& code, const std::set<uint32_t>& labels,
                  const std::set<uint32_t>& tables);

}  // namespace ee_translate

namespace ee_translate::emit {

// The guard's terms for a loop's word bases (vq_trips in scope), joined by
// &&; `first`: no && before the first.
std::string wordSpans(const QuadLoop& loop, bool first);

}  // namespace ee_translate::emit
