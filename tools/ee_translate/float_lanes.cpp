#include "tools/ee_translate/float_lanes.h"

#include <algorithm>

namespace ee_translate {
namespace {

constexpr unsigned kAcc = 32;   // the float accumulator's register bit
constexpr size_t kWindow = 64;  // how far past the compute point members are sought
constexpr uint8_t kCop1 = 0x11;

uint64_t bit(unsigned r) { return uint64_t{1} << r; }

// Float registers an instruction reads and writes, or a barrier: something
// a stretch must not cross.
struct FloatEffect {
  uint64_t reads = 0, writes = 0;
  bool barrier = false;
};

FloatEffect floatEffect(const Insn& i) {
  if (i.flow() != Flow::None) return {0, 0, true};
  const uint64_t fs = bit(i.rd), ft = bit(i.rt), fd = bit(i.sa), acc = bit(kAcc);
  switch (i.op) {
    case Op::ADD_S: case Op::SUB_S: case Op::MUL_S: case Op::DIV_S: case Op::MAX_S: case Op::MIN_S:
    case Op::RSQRT_S:
      return {fs | ft, fd};
    case Op::SQRT_S: return {ft, fd};
    case Op::ABS_S: case Op::MOV_S: case Op::NEG_S: case Op::CVT_W_S: case Op::CVT_S_W: return {fs, fd};
    case Op::ADDA_S: case Op::SUBA_S: case Op::MULA_S: return {fs | ft, acc};
    case Op::MADD_S: case Op::MSUB_S: return {acc | fs | ft, fd};
    case Op::MADDA_S: case Op::MSUBA_S: return {acc | fs | ft, acc};
    case Op::C_EQ_S: case Op::C_LT_S: case Op::C_LE_S: return {fs | ft, 0};
    case Op::C_F_S: case Op::CFC1: case Op::CTC1: return {};
    case Op::MFC1: return {fs, 0};
    case Op::MTC1: return {0, fs};
    case Op::LWC1: return {0, ft};
    case Op::SWC1: return {ft, 0};
    // Runtime entries other than memory accesses may write the registers
    // back and load them again.
    case Op::SYSCALL: case Op::BREAK: case Op::TLBR: case Op::TLBWI: case Op::TLBWR: case Op::TLBP:
    case Op::ERET: case Op::TGE: case Op::TGEU: case Op::TLT: case Op::TLTU: case Op::TEQ: case Op::TNE:
    case Op::TGEI: case Op::TGEIU: case Op::TLTI: case Op::TLTIU: case Op::TEQI: case Op::TNEI:
    case Op::VCALLMS: case Op::VCALLMSR: case Op::MFC0: case Op::MTC0: case Op::EI: case Op::DI:
      return {0, 0, true};
    default:
      // A COP1 row missing above must not be moved across.
      return {0, 0, i.opcode == kCop1};
  }
}

bool laneOp(Op op) { return op == Op::ADD_S || op == Op::SUB_S || op == Op::MUL_S; }

// One stretch: its instructions, the definition each lane candidate's
// operands read (stretch index, -1 from before the stretch) and the group
// and lane of every grouped instruction.
struct Stretch {
  const std::vector<Insn>& code;
  std::vector<size_t> at;                 // stretch index -> code index
  std::vector<std::array<int, 2>> def;    // fs, ft
  std::vector<int> group;                 // -1: not grouped
  std::vector<unsigned> lane;
  bool slotTail = false;  // the last instruction is a delay slot: it joins groups, starts none

  const Insn& insn(size_t t) const { return code[at[t]]; }
  unsigned reg(size_t t, int o) const { return o == 0 ? insn(t).rd : insn(t).rt; }

  void reachingDefinitions() {
    std::array<int, 33> last;
    last.fill(-1);
    def.assign(at.size(), {-1, -1});
    group.assign(at.size(), -1);
    lane.assign(at.size(), 0);
    for (size_t t = 0; t < at.size(); ++t) {
      def[t] = {last[reg(t, 0)], last[reg(t, 1)]};
      const uint64_t w = floatEffect(insn(t)).writes;
      for (unsigned r = 0; r <= kAcc; ++r)
        if (w & bit(r)) last[r] = static_cast<int>(t);
    }
  }
  // Operand o of u is computed at point p: defined before it, or by a
  // group computed before it (its lane is read).
  bool available(size_t u, int o, size_t p) const {
    const int d = def[u][o];
    return d < static_cast<int>(p) || group[d] >= 0;
  }
  int originGroup(size_t u, int o) const {
    const int d = def[u][o];
    return d >= 0 ? group[d] : -1;
  }
  // Operands alike to those of the group's first member: from the same
  // group, or the same register with the same definition.
  int likeness(size_t u, size_t first) const {
    int n = 0;
    for (int o = 0; o < 2; ++o) {
      const int g = originGroup(u, o);
      if (g >= 0 ? g == originGroup(first, o) : (reg(u, o) == reg(first, o) && def[u][o] == def[first][o])) ++n;
    }
    return n;
  }
  // For a result whose operands come from no group: the lane of the chain
  // it joins, found from its first float-operation reader's other operand,
  // followed back through float operations to a grouped one.
  int chainLane(size_t u) const {
    for (size_t r = u + 1; r < at.size(); ++r) {
      if (!laneOp(insn(r).op)) continue;
      for (int o = 0; o < 2; ++o) {
        if (def[r][o] != static_cast<int>(u)) continue;
        int d = def[r][1 - o];
        for (int steps = 0; d >= 0 && steps < 8; ++steps) {
          if (group[d] >= 0) return static_cast<int>(lane[d]);
          if (!laneOp(insn(d).op)) break;
          d = def[d][0];
        }
        return -1;
      }
    }
    return -1;
  }
  LaneSource source(size_t u, int o, size_t p) const {
    LaneSource s{reg(u, o)};
    const int d = def[u][o];
    if (d >= static_cast<int>(p)) s.group = group[d], s.lane = lane[d];
    return s;
  }
};

// Members for a group computed at p: alike candidates first; a candidate
// with nothing alike joins only a group that would otherwise stay alone.
std::vector<size_t> pickMembers(const Stretch& s, size_t p) {
  std::vector<size_t> alike{p}, other;
  const Op op = s.insn(p).op;
  for (size_t u = p + 1; u < std::min(s.at.size(), p + kWindow); ++u) {
    if (s.insn(u).op != op || s.group[u] >= 0 || !s.available(u, 0, p) || !s.available(u, 1, p)) continue;
    (s.likeness(u, p) > 0 ? alike : other).push_back(u);
  }
  // No candidate reads another's result: the group's own members are not
  // grouped yet, so available() refuses their results.
  std::vector<size_t> members(alike.begin(), alike.begin() + std::min<size_t>(alike.size(), 4));
  if (members.size() == 1) members.insert(members.end(), other.begin(), other.begin() + std::min<size_t>(other.size(), 3));
  std::sort(members.begin(), members.end());
  return members;
}

// Lanes follow the operands' groups where they can, else the chain the
// result joins, so chains of groups read each other's results without
// shuffles.
std::array<int, 4> assignLanes(const Stretch& s, const std::vector<size_t>& members) {
  std::array<int, 4> byLane;
  byLane.fill(-1);
  std::vector<size_t> rest;
  for (size_t u : members) {
    int want = -1;
    for (int o = 0; o < 2 && want < 0; ++o)
      if (s.originGroup(u, o) >= 0) want = static_cast<int>(s.lane[s.def[u][o]]);
    if (want < 0) want = s.chainLane(u);
    if (want >= 0 && byLane[want] < 0) byLane[want] = static_cast<int>(u);
    else rest.push_back(u);
  }
  size_t k = 0;
  for (size_t u : rest) {
    while (byLane[k] >= 0) ++k;
    byLane[k] = static_cast<int>(u);
  }
  return byLane;
}

// A group joins the batch computed at point b when every operand it reads
// is computed there: defined before it, or by a group of an earlier batch
// or of this one.
bool joinsBatch(const Stretch& s, const std::vector<size_t>& members, size_t b) {
  for (size_t u : members)
    for (int o = 0; o < 2; ++o)
      if (!s.available(u, o, b)) return false;
  return true;
}

void planStretch(Stretch& s, FloatLanePlan& plan) {
  s.reachingDefinitions();
  size_t batch = 0;
  bool open = false;
  const size_t starts = s.at.size() - (s.slotTail ? 1 : 0);
  for (size_t first = 0; first < starts; ++first) {
    if (!laneOp(s.insn(first).op) || s.group[first] >= 0) continue;
    const std::vector<size_t> members = pickMembers(s, first);
    if (members.size() < 2) continue;
    if (!open || !joinsBatch(s, members, batch)) batch = first, open = true;
    const size_t p = batch;
    const std::array<int, 4> byLane = assignLanes(s, members);
    LaneGroup g;
    g.op = s.insn(first).op;
    g.at = s.insn(p).pc;
    const int id = static_cast<int>(plan.groups.size());
    for (unsigned k = 0; k < 4; ++k) {
      if (byLane[k] < 0) {
        for (int o = 0; o < 2; ++o) {
          g.src[k][o] = s.source(first, o, p);
          const int origin = s.originGroup(first, o);
          if (origin >= 0) g.src[k][o].group = origin, g.src[k][o].lane = k;
        }
        continue;
      }
      const size_t u = static_cast<size_t>(byLane[k]);
      g.pc[k] = s.insn(u).pc;
      g.src[k] = {s.source(u, 0, p), s.source(u, 1, p)};
      s.group[u] = id;
      s.lane[u] = k;
      plan.slots[g.pc[k]] = LaneSlot{static_cast<size_t>(id), k};
    }
    plan.groups.push_back(g);
  }
}

}  // namespace

FloatLanePlan planFloatLanes(const std::vector<Insn>& code, const std::set<uint32_t>& entries) {
  FloatLanePlan plan;
  Stretch s{code, {}, {}, {}, {}};
  auto flush = [&] {
    if (s.at.size() > 1) planStretch(s, plan);
    s.at.clear();
    s.slotTail = false;
  };
  bool inSlot = false;
  for (size_t t = 0; t < code.size(); ++t) {
    const Insn& i = code[t];
    const bool entry = entries.count(i.pc) != 0;
    if (entry) flush();
    const bool slot = inSlot;
    inSlot = i.hasDelaySlot();
    // A branch reads no float register and its slot runs right after the
    // condition, before anything the branch does: the slot may join the
    // groups before it (its copy then runs only where the slot runs). It
    // starts none: a batch computed there would be skipped by the paths
    // that do not run the slot. A slot that is also an entry runs twice.
    if (slot) {
      if (!entry && !floatEffect(i).barrier) s.at.push_back(t), s.slotTail = true;
      flush();
      continue;
    }
    if (inSlot) continue;
    if (floatEffect(i).barrier) {
      flush();
      continue;
    }
    s.at.push_back(t);
  }
  flush();
  return plan;
}

}  // namespace ee_translate
