// Base exits: in the main body of a function with a second body, an access
// that would take the slow path leaves for the wide body instead, which
// resumes at the access untested. The main body then never joins a slow
// path back in:
// - the first access off a base in a straight run tests the base itself:
//   wherever that access dominates, the host compiler knows the base is
//   plain, and the tests of the accesses after it fold away, also in code
//   reached only through it (the cases of a jump table); where the base
//   steps through a loop, the test becomes the loop's compare;
// - an offset the plain-base bound does not cover, and a base the run set
//   to sp plus another register, test the address instead, which folds
//   where the host knows its range (sp plus a small index).
#include "tools/ee_translate/emitter_internal.h"

#include "tools/ee_translate/entry_facts.h"

#include <algorithm>

namespace ee_translate::emit {

namespace {

// Aligned stores and loads of one general or float register.
bool aligned(const Insn& i) {
  switch (i.op) {
    case Op::LB: case Op::LBU: case Op::LH: case Op::LHU: case Op::LW: case Op::LWU: case Op::LD:
    case Op::SB: case Op::SH: case Op::SW: case Op::SD: case Op::LWC1: case Op::SWC1:
      return true;
    default:
      return false;
  }
}
// Those in the based form (emit_memory.cpp) with an offset the one
// plain-base bound covers.
bool coveredAccess(const Insn& i) { return aligned(i) && based(i) && static_cast<uint32_t>(i.simm) < kBasedSpan; }
bool stackSum(const Insn& i) {
  return (i.op == Op::ADDU || i.op == Op::DADDU) && i.rd != 0 && (i.rs == 29 || i.rt == 29);
}

}  // namespace

BaseExits baseExits(uint32_t start, const std::vector<Insn>& code, const std::set<uint32_t>& entries,
                    const std::vector<std::pair<uint32_t, uint32_t>>& closed) {
  const uint32_t end = start + 4 * static_cast<uint32_t>(code.size());
  const auto at = [&](uint32_t pc) -> const Insn& { return code[(pc - start) / 4]; };
  const auto isClosed = [&](uint32_t pc) {
    for (const auto& [from, to] : closed)
      if (pc >= from && pc <= to) return true;
    return false;
  };
  BaseExits exits;
  uint64_t tested = 0;     // bases tested since the run began, unchanged since
  uint64_t stackSums = 0;  // registers the run set to sp plus another
  for (uint32_t pc = start; pc < end; pc += 4) {
    if (entries.count(pc)) tested = stackSums = 0;
    const Insn& i = at(pc);
    const bool known = coveredAccess(i) && (tested >> i.rs & 1);
    if (aligned(i) && i.rs != 0 && !known && !isClosed(pc)) {
      // sp plus a small index (a frame's array) is plain as an address
      // wherever the host knows sp is, but not as a base.
      if (coveredAccess(i) && !(stackSums >> i.rs & 1)) {
        exits.bases.insert(pc);
        tested |= uint64_t{1} << i.rs;
      } else {
        exits.addresses.insert(pc);
      }
    }
    tested &= ~gprWrites(i);
    stackSums &= ~gprWrites(i);
    if (stackSum(i)) stackSums |= uint64_t{1} << i.rd;
    if (!i.hasDelaySlot()) {
      if (i.flow() != Flow::None) tested = stackSums = 0;  // a syscall or an exception return
      continue;
    }
    // The slot is no exit (it runs inside its branch's bracket); only a
    // branch's fall-through goes on with what the run has tested.
    if (pc + 4 < end) {
      tested &= ~gprWrites(at(pc + 4));
      stackSums &= ~gprWrites(at(pc + 4));
    }
    if (i.flow() != Flow::Branch && i.flow() != Flow::BranchLikely) tested = stackSums = 0;
    pc += 4;
  }
  return exits;
}

// A lane group's results sit in host locals from its compute point to its
// last member: the wide body cannot resume in between.
BaseExits baseExits(const Ctx& c, const std::set<uint32_t>& entries) {
  std::vector<std::pair<uint32_t, uint32_t>> closed;
  for (const LaneGroup& g : c.lanes.groups) {
    uint32_t last = g.at;
    for (uint32_t m : g.pc) last = std::max(last, m);
    closed.emplace_back(g.at, last);
  }
  // Entering at a delay slot runs the slot, then goes on after it.
  std::set<uint32_t> in = entries;
  for (uint32_t e : entries)
    if (e > c.f.start && c.local(e + 4) && insnAt(c, e - 4).hasDelaySlot()) in.insert(e + 4);
  return baseExits(c.f.start, c.code, in, closed);
}

}  // namespace ee_translate::emit
