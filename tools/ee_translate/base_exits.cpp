// Base exits: in the main body of a function with a second body, the first
// access off a base register in each straight run of code tests the base
// and, when it is no plain base, leaves for the wide body at that access.
// The main body then never joins a slow path back in, so the host compiler
// knows the base is plain wherever that access dominates: the tests of the
// accesses after it fold away, also in code reached only through it (the
// cases of a jump table). The wide body resumes at the access untested.
#include "tools/ee_translate/emitter_internal.h"

#include "tools/ee_translate/entry_facts.h"

#include <algorithm>

namespace ee_translate::emit {

namespace {

// Stores and loads that take the based form (emit_memory.cpp), with an
// offset the one plain-base bound covers.
bool coveredAccess(const Insn& i) {
  switch (i.op) {
    case Op::LB: case Op::LBU: case Op::LH: case Op::LHU: case Op::LW: case Op::LWU: case Op::LD:
    case Op::SB: case Op::SH: case Op::SW: case Op::SD: case Op::LWC1: case Op::SWC1:
      return based(i) && static_cast<uint32_t>(i.simm) < kBasedSpan;
    default:
      return false;
  }
}

}  // namespace

std::set<uint32_t> baseExits(uint32_t start, const std::vector<Insn>& code, const std::set<uint32_t>& entries,
                             const std::vector<std::pair<uint32_t, uint32_t>>& closed) {
  const uint32_t end = start + 4 * static_cast<uint32_t>(code.size());
  const auto at = [&](uint32_t pc) -> const Insn& { return code[(pc - start) / 4]; };
  const auto isClosed = [&](uint32_t pc) {
    for (const auto& [from, to] : closed)
      if (pc >= from && pc <= to) return true;
    return false;
  };
  // A test pays only where a later access reads the base before anything
  // writes it (the laid-out order stands in for the flow: a wrong guess
  // costs a test, never a result).
  const auto readAgain = [&](uint32_t from, unsigned r) {
    if (gprWrites(at(from)) >> r & 1) return false;
    for (uint32_t pc = from + 4; pc < end; pc += 4) {
      if (coveredAccess(at(pc)) && at(pc).rs == r) return true;
      if (gprWrites(at(pc)) >> r & 1) return false;
    }
    return false;
  };
  std::set<uint32_t> exits;
  uint64_t tested = 0;  // bases tested since the run began, unchanged since
  for (uint32_t pc = start; pc < end; pc += 4) {
    if (entries.count(pc)) tested = 0;
    const Insn& i = at(pc);
    if (coveredAccess(i) && !(tested >> i.rs & 1) && !isClosed(pc) && readAgain(pc, i.rs)) {
      exits.insert(pc);
      tested |= uint64_t{1} << i.rs;
    }
    tested &= ~gprWrites(i);
    if (!i.hasDelaySlot()) {
      if (i.flow() != Flow::None) tested = 0;  // a syscall or an exception return
      continue;
    }
    // The slot is no exit (it runs inside its branch's bracket); only a
    // branch's fall-through goes on with what the run has tested.
    if (pc + 4 < end) tested &= ~gprWrites(at(pc + 4));
    if (i.flow() != Flow::Branch && i.flow() != Flow::BranchLikely) tested = 0;
    pc += 4;
  }
  return exits;
}

// A lane group's results sit in host locals from its compute point to its
// last member: the wide body cannot resume in between.
std::set<uint32_t> baseExits(const Ctx& c, const std::set<uint32_t>& entries) {
  std::vector<Insn> code;
  for (uint32_t pc = c.f.start; pc < c.f.end; pc += 4) code.push_back(insnAt(c, pc));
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
  return baseExits(c.f.start, code, in, closed);
}

}  // namespace ee_translate::emit
