/*
 * Finds loops whose trip count is known at their head, and emits the range test before them along
 * with the cheaper code that test allows. The planner works only on decoded words: it picks out
 * straight loops, finds the counter, then the bases, funnels and steps, and gathers them in a
 * QuadLoopPlan keyed by address. The emit half stores that plan in c.quad, and its emitters look
 * up the current address there, so planning has to run before they do. An address without an
 * entry, or a context with c.site set, gets none of the special forms.
 */
#include "tools/ee_translate/quad_loops.h"

#include <algorithm>

#include "tools/ee_translate/emitter_internal.h"
#include "tools/ee_translate/entry_facts.h"
#include "tools/ee_translate/lane_facts.h"
#include "tools/ee_translate/word_loops.h"

namespace ee_translate {

namespace {

bool bit(uint64_t set, unsigned n) { return (set >> n & 1) != 0; }
bool quadAccess(const Insn& i) { return i.op == Op::LQ || i.op == Op::SQ; }
// A zero immediate is no step, because step 0 in QuadBase stands for a register the loop leaves
// alone.
bool stepOf(const Insn& i, unsigned reg) { return i.op == Op::ADDIU && i.rt == reg && i.rs == reg && i.simm != 0; }

// The words of one trip in the order they run: head to the back edge, then
// its delay slot (the back edge itself reads its registers before it).
struct Trip {
  std::vector<const Insn*> words;
  size_t compare = 0;  // index of the back edge
};

// A loop worth a test: a plain back edge (not likely) at `back` to `head`,
// nothing in it but straight words, no other way in but its head.
bool straightLoop(const std::vector<const Insn*>& words, const std::set<uint32_t>& labels) {
  // Stops short of the last two words: the back edge is a branch by nature, and its delay slot is
  // checked separately below.
  for (size_t k = 0; k + 2 < words.size(); ++k) {
    const Insn& i = *words[k];
    if (i.flow() != Flow::None || i.hasDelaySlot()) return false;
  }
  const Insn& slot = *words.back();
  if (slot.flow() != Flow::None || slot.hasDelaySlot()) return false;
  // Starts at 1 because a label on the head is harmless: a trip resumed there still begins at its
  // first word.
  for (size_t k = 1; k < words.size(); ++k)
    if (labels.count(words[k]->pc)) return false;
  return true;
}

// Drops bit 0, since r0 stays zero whatever is written to it.
uint64_t gprsWritten(const Insn& i) { return registersWritten(i) & ~uint64_t{1}; }

// The quadword accesses off bases the trip count bounds.
void findBases(const Trip& t, const std::map<unsigned, size_t>& stepAt, QuadLoop& loop, std::set<uint32_t>& plain) {
  std::map<unsigned, QuadBase> bases;
  for (size_t k = 0; k < t.words.size(); ++k) {
    const Insn& i = *t.words[k];
    // Refusing an access here drops only that access from the plain set; the loop can still be
    // planned for its others.
    if (!quadAccess(i) || i.rs == 0 || i.simm < 0 || i.simm % 16 != 0) continue;
    const auto s = stepAt.find(i.rs);
    // Steps of whole quadwords keep the low four bits the accesses drop.
    if (s != stepAt.end() && (s->second == kNoStep || t.words[s->second]->simm % 16 != 0)) continue;
    // LQ into its own base writes it: the write spoils the base above.
    const uint32_t taken = s != stepAt.end() && s->second < k ? 1 : 0;
    // A fresh entry has reg 0, which no real base can have since r0 was refused above. It must
    // start from this access's own taken: starting firstSteps at 0 would pin the minimum there
    // even when every access follows the step.
    QuadBase& q = bases[i.rs];
    if (q.reg == 0) {
      q = {i.rs, s == stepAt.end() ? 0 : t.words[s->second]->simm, taken, taken, 0};
    }
    q.firstSteps = std::min(q.firstSteps, taken);
    q.lastSteps = std::max(q.lastSteps, taken);
    // One offset serves the whole base, so the range tested may be wider than what the loop
    // touches. Accesses at offset 0 before a step and 32 after it give steps 0 to 1 with offset
    // 32.
    q.offset = std::max(q.offset, static_cast<uint32_t>(i.simm));
    plain.insert(i.pc);
  }
  for (const auto& [reg, q] : bases) loop.bases.push_back(q);
}

// A counter that is not also a base is left out, as no span bounds it. The lookup cannot fail,
// since a nonzero step was itself read through stepAt.
void findSteps(const Trip& t, const QuadLoop& loop, const std::map<unsigned, size_t>& stepAt, std::set<uint32_t>& out) {
  for (const QuadBase& b : loop.bases)
    if (b.step != 0) out.insert(t.words[stepAt.at(b.reg)]->pc);
}

// QFSRV rd, rs, rt whose rt and rs this trip loaded from offset and
// offset + 16 off one base, with only quiet words in between.
void findFunnels(const Trip& t, const std::set<uint32_t>& plain, std::map<uint32_t, QuadFunnel>& funnels) {
  for (size_t k = 0; k < t.words.size(); ++k) {
    const Insn& q = *t.words[k];
    // With rs equal to rt one register would have to hold both loads, so a rotation is refused.
    if (q.op != Op::QFSRV || q.rs == q.rt || q.rs == 0 || q.rt == 0) continue;
    const Insn* low = nullptr;
    const Insn* high = nullptr;
    uint64_t later = 0;  // registers written after the word looked at, up to the QFSRV
    // Walks back from the QFSRV. For lq 9,0(4); lq 10,16(4); qfsrv 9,10,9 it meets the high half
    // first, then the low one, and records base 4, offset 0. An LQ outside the plain set ends the
    // walk just as a store does.
    for (size_t j = k; j-- > 0;) {
      const Insn& i = *t.words[j];
      const bool load = i.op == Op::LQ && plain.count(i.pc);
      if (!load && !mmiOperation(i.op) && !quietInteger(i.op)) break;
      if (load && !low && i.rt == q.rt && !bit(later, q.rt)) low = &i;
      if (load && !high && i.rt == q.rs && !bit(later, q.rs)) high = &i;
      // Added only after the tests above, so a load's own write does not disqualify it, while an
      // older load of the same register is refused. Once both are found, the set also shows
      // whether the base changed after the earlier load.
      later |= registersWritten(i);
      if (low && high) break;
    }
    if (!low || !high || low->rs != high->rs || high->simm != low->simm + 16 || bit(later, low->rs)) continue;
    funnels[q.pc] = {low->rs, static_cast<uint32_t>(low->simm)};
  }
}

}  // namespace

// Fills counter, end and step only on success. BNE is symmetric, so both operand orders are tried.
// The end may be r0, which is how a loop counting down to zero looks.
bool countedLoop(const std::vector<const Insn*>& words, size_t compare, const std::map<unsigned, size_t>& stepAt,
                 QuadLoop& loop) {
  const Insn& b = *words[compare];
  if (b.op != Op::BNE) return false;
  for (const auto& [counter, end] : {std::pair<unsigned, unsigned>{b.rs, b.rt}, {b.rt, b.rs}}) {
    const auto c = stepAt.find(counter);
    // An index past the compare means the step sits in the delay slot, so the branch would compare
    // the value from before it.
    if (counter == 0 || c == stepAt.end() || c->second == kNoStep || c->second > compare) continue;
    // Any entry in stepAt, even a clean step, means the loop writes the end register, and the trip
    // count would no longer be fixed at the head.
    if (end == counter || stepAt.count(end)) continue;
    loop.counter = counter;
    loop.end = end;
    loop.step = words[c->second]->simm;
    return true;
  }
  return false;
}

// Counts every arrival, a loop's own back edge included, so a head reached by nothing else has
// exactly 1. Falling through from above is not counted.
std::map<uint32_t, unsigned> branchArrivals(const std::vector<Insn>& code) {
  std::map<uint32_t, unsigned> arrivals;
  for (const Insn& i : code) {
    if (i.flow() == Flow::Branch || i.flow() == Flow::BranchLikely || i.flow() == Flow::Jump) ++arrivals[i.target()];
    // A branch-and-link's taken side comes back by a jump to its return point.
    if (i.flow() == Flow::BranchLink || i.flow() == Flow::BranchLinkLikely) ++arrivals[i.pc + 8];
  }
  return arrivals;
}

bool headInSlot(uint32_t start, const std::vector<Insn>& code, uint32_t head) {
  // The first comparison also guards the index: a head at start has no word before it.
  return head > start && code[(head - start) / 4 - 1].hasDelaySlot();
}

// For findFunnels, leaving an operation out of this list costs at most a funnel, but adding one
// that writes memory would let a load move past a store.
bool quietInteger(Op op) {
  switch (op) {
    case Op::ADDIU: case Op::DADDIU: case Op::ADDU: case Op::DADDU: case Op::SUBU: case Op::DSUBU:
    case Op::AND: case Op::OR: case Op::XOR: case Op::NOR: case Op::ANDI: case Op::ORI: case Op::XORI:
    case Op::LUI: case Op::SLL: case Op::SRL: case Op::SRA: case Op::SLT: case Op::SLTU: case Op::SLTI:
    case Op::SLTIU: case Op::MTSAB:
      return true;
    default:
      return false;
  }
}

// The result has three answers for a register: absent if the loop never writes it, an index if it
// has one clean step, kNoStep otherwise. Callers rely on absent meaning unchanged.
std::map<unsigned, size_t> loopSteps(const std::vector<const Insn*>& words, const std::vector<bool>& always,
                                     uint64_t (*writes)(const Insn&)) {
  std::map<unsigned, size_t> at;
  std::set<unsigned> spoilt;
  for (size_t k = 0; k < words.size(); ++k) {
    const uint64_t w = writes(*words[k]);
    for (unsigned n = 1; n < 32; ++n) {
      if (!bit(w, n)) continue;
      // The count is taken before this word is entered, so it is true only for a second write.
      if (at.count(n) || !always[k] || !stepOf(*words[k], n)) spoilt.insert(n);
      at[n] = k;
    }
  }
  for (unsigned n : spoilt) at[n] = kNoStep;
  return at;
}

QuadLoopPlan planQuadLoops(uint32_t start, const std::vector<Insn>& code, const std::set<uint32_t>& labels,
                           const std::set<uint32_t>& tables) {
  const uint32_t end = start + 4 * static_cast<uint32_t>(code.size());
  QuadLoopPlan plan;
  const std::map<uint32_t, unsigned> arrivals = branchArrivals(code);
  const auto arrived = [&](uint32_t a) {
    const auto it = arrivals.find(a);
    return it == arrivals.end() ? 0u : it->second;
  };
  // The bound leaves room for the branch's delay slot, which is read as part of the trip.
  for (uint32_t pc = start; pc + 4 < end; pc += 4) {
    const Insn& b = code[(pc - start) / 4];
    if (b.flow() != Flow::Branch) continue;
    const uint32_t head = b.target();
    // Exactly one arrival means the back edge alone branches to the head. This also rules out two
    // loops sharing a head, which keys plan.loops.
    if (head > pc || head < start || arrived(head) != 1 || tables.count(head)) continue;
    if (headInSlot(start, code, head)) continue;
    Trip t;
    bool entered = false;  // a way into the loop past its head
    for (uint32_t a = head; a <= pc + 4; a += 4) {
      t.words.push_back(&code[(a - start) / 4]);
      // The head is skipped because its own back edge arrives there; the delay slot is included.
      entered |= a != head && (arrived(a) != 0 || tables.count(a));
    }
    if (entered) continue;
    t.compare = t.words.size() - 2;
    if (!straightLoop(t.words, labels)) continue;
    // Facts hold from the head on: every way into a trip starts there.
    const auto forms = planLaneForms(t.words);
    plan.lanes.insert(forms.begin(), forms.end());
    // Every word is marked as always run, since straightLoop has ruled out branches inside the
    // trip.
    const auto stepAt = loopSteps(t.words, std::vector<bool>(t.words.size(), true), gprsWritten);
    QuadLoop loop{head, pc, 0, 0, 0, {}, {}};
    if (!countedLoop(t.words, t.compare, stepAt, loop)) continue;
    // Kept per loop so that findFunnels accepts only loads this loop's own test covers.
    std::set<uint32_t> plain;
    findBases(t, stepAt, loop, plain);
    if (loop.bases.empty()) continue;
    findFunnels(t, plain, plan.funnels);
    findSteps(t, loop, stepAt, plan.steps);
    plan.plain.insert(plain.begin(), plain.end());
    plan.loops[head] = loop;
  }
  return plan;
}

}  // namespace ee_translate

namespace ee_translate::emit {

void planQuadLoops(Ctx& c) {
  if (c.f.dense) return;
  std::set<uint32_t> tables;
  // Table targets are entries no branch instruction shows, so they are collected before planning.
  for (const auto& [jr, cases] : c.f.jumpTables) tables.insert(cases.begin(), cases.end());
  for (const auto& [pc, loads] : c.f.tableLoads)
    for (const auto& table : loads) tables.insert(table.words.begin(), table.words.end());
  c.quad = planQuadLoops(c.f.start, c.code, c.f.labels, tables);
  addWordLoops(c.quad, c.f.start, c.code, c.f.labels, tables);
}

// The test stands before the head's label, on the way in from above, and
// resumes at the head come through its own label G_ before it.
void emitQuadGuard(Ctx& c, uint32_t pc) {
  const auto it = c.quad.loops.find(pc);
  if (it == c.quad.loops.end() || c.site) return;
  const QuadLoop& l = it->second;
  std::string spans;
  for (const QuadBase& b : l.bases) {
    char s[160];
    // A base with step -32, steps 0 to 1 and offset 32 ends its call with 0u, 1u, -32, 0x20u. The
    // commas stay inside the call's parentheses, so the joined tests pass as one macro argument.
    std::snprintf(s, sizeof s, "%see_prelude::quadSpan(%s, vq_trips, %uu, %uu, %d, 0x%Xu)", spans.empty() ? "" : " && ",
                  u64r(b.reg).c_str(), b.firstSteps, b.lastSteps, b.step, b.offset);
    spans += s;
  }
  std::string rows;
  for (const QuadBase& b : l.bases) rows += rowLocal(b.reg) + " = ee_prelude::quadRow(rdram, " + u64r(b.reg) + "); ";
  spans += wordSpans(l, spans.empty());
  c.out += quadHeadLabel(pc) + ":;\n";
  c.ln("VQ_QUAD_GUARD(%s, ee_prelude::quadTrips(%s, %s, %d), %s, %s);", hex(pc).c_str(), u64r(l.counter).c_str(),
       u64r(l.end).c_str(), l.step, spans.c_str(), rows.c_str());
}

std::string rowLocal(unsigned reg) { return "vq_row" + std::to_string(reg); }

std::string quadLocals(const Ctx& c) {
  // A bit set, so a base used by several loops is declared once.
  uint64_t regs = 0;
  for (const auto& [head, l] : c.quad.loops)
    for (const QuadBase& b : l.bases) regs |= uint64_t{1} << b.reg;
  std::string s;
  for (unsigned n = 1; n < 32; ++n)
    if (regs >> n & 1) s += "  [[maybe_unused]] u8* " + rowLocal(n) + " = rdram;\n";
  return s;
}

std::string quadHeadLabel(uint32_t pc) {
  char b[24];
  std::snprintf(b, sizeof b, "G_%x", pc);
  return b;
}

LaneForm laneForm(const Ctx& c) {
  const auto it = c.quad.lanes.find(c.pc);
  return it == c.quad.lanes.end() || c.site ? LaneForm{} : it->second;
}

bool quadPlain(const Ctx& c, const Insn& i) { return !c.site && c.quad.plain.count(i.pc) != 0; }

// Returns false without emitting anything when the word is not a planned step.
bool emitQuadStep(Ctx& c, const Insn& i) {
  if (c.site || !c.quad.steps.count(i.pc)) return false;
  const std::string g = u64r(i.rs);
  // The choice is made in the generated code. Out of range, a step of -32 adds 0xFFFFFFE0 as an
  // unsigned word, wraps, and is then sign-extended to 64 bits.
  c.ln("%s = VQ_QUAD_IN_RANGE ? %s + static_cast<u64>(s64{%d}) : static_cast<u64>(s64{static_cast<s32>(static_cast<u32>(%s) + %s)});",
       w(i.rt).c_str(), g.c_str(), i.simm, g.c_str(), hex(static_cast<uint32_t>(i.simm)).c_str());
  return true;
}

// An empty string means no funnel is planned at this address.
std::string quadFunnel(Ctx& c) {
  const auto it = c.quad.funnels.find(c.pc);
  if (it == c.quad.funnels.end() || c.site) return {};
  return "ee_prelude::loadVecFunnel(" + rowLocal(it->second.base) + ", " + u64r(it->second.base) + ", " + hex(it->second.offset) + ", " +
         shiftAmount() + ")";
}

}  // namespace ee_translate::emit
