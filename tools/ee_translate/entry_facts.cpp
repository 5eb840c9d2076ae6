#include "tools/ee_translate/entry_facts.h"

#include <algorithm>
#include <array>
#include <deque>
#include <stdexcept>
#include <utility>

namespace ee_translate {
namespace {

// One register on the paths seen so far: Top before any path reached it;
// Plain where the paths differ but each is a plain base; Bounded where a
// branch showed it below v.
struct Val {
  enum Kind : uint8_t { Top, Const, Plain, Bounded, Bottom } kind = Top;
  uint64_t v = 0;
  // A set-on-less-than result: nonzero exactly when register `of` is below
  // `limit` (of 0: no such relation). Dropped when either register changes.
  uint8_t of = 0;
  uint64_t limit = 0;
  bool operator==(const Val&) const = default;
};
using State = std::array<Val, 32>;

constexpr Val kUnknown{Val::Bottom, 0};
constexpr Val kPlain{Val::Plain, 0};
constexpr Val constant(uint64_t v) { return {Val::Const, v}; }

bool plainBase(Val a) {
  return a.kind == Val::Plain || (a.kind == Val::Const && a.v < kPlainBaseBound) ||
         (a.kind == Val::Bounded && a.v <= kPlainBaseBound);
}
// The exclusive bound of a constant or bounded value; 0 for any other.
uint64_t upper(Val a) {
  if (a.kind == Val::Bounded) return a.v;
  return a.kind == Val::Const && a.v != ~uint64_t{0} ? a.v + 1 : 0;
}

Val meetValue(Val a, Val b) {
  if (a == b) return a;
  // Two constants stay as they met before bounds existed: a plain base or
  // nothing. A bound meets a constant or a bound as the larger bound.
  if ((a.kind == Val::Bounded || b.kind == Val::Bounded) && upper(a) && upper(b))
    return {Val::Bounded, std::max(upper(a), upper(b))};
  return plainBase(a) && plainBase(b) ? kPlain : kUnknown;
}

Val meet(Val a, Val b) {
  if (a.kind == Val::Top) return b;
  if (b.kind == Val::Top) return a;
  const bool related = a.of == b.of && a.limit == b.limit;
  Val r = meetValue({a.kind, a.v}, {b.kind, b.v});
  if (related) {
    r.of = a.of;
    r.limit = a.limit;
  }
  return r;
}

// Past a test for a plain base: a register that was no one constant is one.
Val tested(Val a) {
  if (a.kind == Val::Bottom || (a.kind == Val::Bounded && a.v > kPlainBaseBound)) return {Val::Plain, 0, a.of, a.limit};
  return a;
}

// On a path where a value is known below limit.
Val below(Val a, uint64_t limit) {
  switch (a.kind) {
    case Val::Top: case Val::Const: return a;
    case Val::Bounded: a.v = std::min(a.v, limit); return a;
    case Val::Plain: if (limit > kPlainBaseBound) return a; break;
    case Val::Bottom: break;
  }
  a.kind = Val::Bounded;
  a.v = limit;
  return a;
}

State meet(const State& a, const State& b) {
  State r;
  for (size_t n = 0; n < r.size(); ++n) r[n] = meet(a[n], b[n]);
  return r;
}

State allUnknown() {
  State s;
  s.fill(kUnknown);
  s[0] = constant(0);
  return s;
}

// After a call: the registers a callee keeps by convention (s0-s7, gp, sp,
// fp) as before it, everything else unknown; a callee run in place keeps
// every register it does not write (`writes`, when known). The generator
// checks them at the return, so a callee that breaks the convention, or a
// call that runs elsewhere after all, costs speed only.
constexpr uint64_t kConventionKept = 0x70FF0000;  // 16..23, 28..30
State acrossCall(const State& before, const uint64_t* writes) {
  const uint64_t kept = writes ? ~*writes : kConventionKept;
  State s = allUnknown();
  for (unsigned n = 1; n < 32; ++n)
    if (kept >> n & 1) s[n] = {before[n].kind, before[n].v};
  return s;
}

// Relations on the registers in `changed` no longer hold.
void dropRelations(State& s, uint64_t changed) {
  for (Val& v : s)
    if (v.of && (changed >> v.of & 1)) v.of = 0, v.limit = 0;
}

uint64_t sext32(uint64_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); }
uint64_t simm(const Insn& i) { return static_cast<uint64_t>(static_cast<int64_t>(i.simm)); }

// The value an instruction computes from constant operands, as its
// rendering computes it. Rows not listed make their destination unknown.
enum class Dest : uint8_t { Rt, Rd };
enum Reads : uint8_t { kRs = 1, kRt = 2 };
struct Fold {
  Op op;
  Dest dest;
  uint8_t reads;
  uint64_t (*fn)(const Insn& i, uint64_t rs, uint64_t rt);
};
constexpr Fold kFolds[] = {
    {Op::LUI, Dest::Rt, 0, [](const Insn& i, uint64_t, uint64_t) { return sext32(uint64_t{i.uimm} << 16); }},
    {Op::ADDIU, Dest::Rt, kRs, [](const Insn& i, uint64_t s, uint64_t) { return sext32(s + simm(i)); }},
    {Op::DADDIU, Dest::Rt, kRs, [](const Insn& i, uint64_t s, uint64_t) { return s + simm(i); }},
    {Op::ORI, Dest::Rt, kRs, [](const Insn& i, uint64_t s, uint64_t) { return s | i.uimm; }},
    {Op::ANDI, Dest::Rt, kRs, [](const Insn& i, uint64_t s, uint64_t) { return s & i.uimm; }},
    {Op::XORI, Dest::Rt, kRs, [](const Insn& i, uint64_t s, uint64_t) { return s ^ i.uimm; }},
    {Op::SLTI, Dest::Rt, kRs, [](const Insn& i, uint64_t s, uint64_t) { return uint64_t{static_cast<int64_t>(s) < i.simm}; }},
    {Op::SLTIU, Dest::Rt, kRs, [](const Insn& i, uint64_t s, uint64_t) { return uint64_t{s < simm(i)}; }},
    {Op::ADDU, Dest::Rd, kRs | kRt, [](const Insn&, uint64_t s, uint64_t t) { return sext32(s + t); }},
    {Op::SUBU, Dest::Rd, kRs | kRt, [](const Insn&, uint64_t s, uint64_t t) { return sext32(s - t); }},
    {Op::DADDU, Dest::Rd, kRs | kRt, [](const Insn&, uint64_t s, uint64_t t) { return s + t; }},
    {Op::DSUBU, Dest::Rd, kRs | kRt, [](const Insn&, uint64_t s, uint64_t t) { return s - t; }},
    {Op::AND, Dest::Rd, kRs | kRt, [](const Insn&, uint64_t s, uint64_t t) { return s & t; }},
    {Op::OR, Dest::Rd, kRs | kRt, [](const Insn&, uint64_t s, uint64_t t) { return s | t; }},
    {Op::XOR, Dest::Rd, kRs | kRt, [](const Insn&, uint64_t s, uint64_t t) { return s ^ t; }},
    {Op::NOR, Dest::Rd, kRs | kRt, [](const Insn&, uint64_t s, uint64_t t) { return ~(s | t); }},
    {Op::SLL, Dest::Rd, kRt, [](const Insn& i, uint64_t, uint64_t t) { return sext32(static_cast<uint32_t>(t) << i.sa); }},
    {Op::SRL, Dest::Rd, kRt, [](const Insn& i, uint64_t, uint64_t t) { return sext32(static_cast<uint32_t>(t) >> i.sa); }},
    {Op::DSLL, Dest::Rd, kRt, [](const Insn& i, uint64_t, uint64_t t) { return t << i.sa; }},
    {Op::DSRL, Dest::Rd, kRt, [](const Insn& i, uint64_t, uint64_t t) { return t >> i.sa; }},
};

const Fold* foldOf(Op op) {
  static const auto table = [] {
    std::array<const Fold*, static_cast<size_t>(Op::Count)> t{};
    for (const Fold& f : kFolds) t[static_cast<size_t>(f.op)] = &f;
    return t;
  }();
  return table[static_cast<size_t>(op)];
}

// An unsigned set-on-less-than of a register that is no one constant,
// against a constant: its result says on which side of it the register is.
// Read before i writes anything; register 0 when there is no relation.
std::pair<unsigned, Val> relation(const Insn& i, const State& s) {
  unsigned d = 0;
  uint64_t limit = 0;
  if (i.op == Op::SLTIU) d = i.rt, limit = simm(i);
  if (i.op == Op::SLTU && s[i.rt].kind == Val::Const) d = i.rd, limit = s[i.rt].v;
  if (d == 0 || i.rs == 0 || d == i.rs || s[i.rs].kind == Val::Const || s[i.rs].kind == Val::Top) return {0, {}};
  return {d, {Val::Bounded, 2, static_cast<uint8_t>(i.rs), limit}};
}

void apply(const Insn& i, State& s) {
  const auto [related, result] = relation(i, s);
  uint64_t kill = gprWrites(i);
  if (const Fold* f = foldOf(i.op)) {
    const unsigned d = f->dest == Dest::Rt ? i.rt : i.rd;
    kill &= ~(uint64_t{1} << d);
    const Val a = f->reads & kRs ? s[i.rs] : constant(0), b = f->reads & kRt ? s[i.rt] : constant(0);
    if (d != 0) {
      if (a.kind >= Val::Plain || b.kind >= Val::Plain) s[d] = kUnknown;
      else if (a.kind == Val::Top || b.kind == Val::Top) s[d] = Val{};
      else s[d] = constant(f->fn(i, a.v, b.v));
    }
  }
  for (unsigned n = 1; n < 32; ++n)
    if (kill & (uint64_t{1} << n)) s[n] = kUnknown;
  dropRelations(s, gprWrites(i));
  if (related) s[related] = result;
}

bool isLoad(Op op) {
  switch (op) {
    case Op::LB: case Op::LBU: case Op::LH: case Op::LHU: case Op::LW: case Op::LWU: case Op::LWL: case Op::LWR:
    case Op::LD: case Op::LDL: case Op::LDR: case Op::LQ:
      return true;
    default:
      return false;
  }
}

}  // namespace

uint64_t gprWrites(const Insn& i) {
  auto bit = [](unsigned n) { return n ? uint64_t{1} << n : uint64_t{0}; };
  switch (i.flow()) {
    case Flow::BranchLink: case Flow::BranchLinkLikely: case Flow::JumpLink: return bit(31);
    case Flow::JumpRegLink: return bit(i.rd);
    default: break;
  }
  switch (i.fmt()) {
    case Fmt::RdRtSa: case Fmt::RdRtRs: case Fmt::RdRs: case Fmt::RdRsRt: case Fmt::Rd: case Fmt::MulRdRsRt:
      return bit(i.rd);
    case Fmt::RtRsImm: case Fmt::RtRsUimm: case Fmt::RtUimm:
      return bit(i.rt);
    case Fmt::RtMem: return isLoad(i.op) ? bit(i.rt) : 0;
    case Fmt::RtCop0: return i.op == Op::MFC0 ? bit(i.rt) : 0;
    case Fmt::RtCounter: return i.op == Op::MFPS || i.op == Op::MFPC ? bit(i.rt) : 0;
    case Fmt::Ext: return bit(i.rt) | bit(i.rd);  // COP1/COP2 moves name rt, MMI rd
    case Fmt::None: case Fmt::Rs: case Fmt::Code20: case Fmt::DivRsRt: case Fmt::RsRtCode: case Fmt::RsOff:
    case Fmt::RsImm: case Fmt::Target: case Fmt::RsRtOff: case Fmt::CacheMem: case Fmt::FtMem: case Fmt::VfMem:
    case Fmt::Word:
      return 0;
  }
  throw std::logic_error(std::string("no register writes for ") + opName(i.op));
}

namespace {

// Forward propagation over the rendered control flow. Phase one treats a
// resume into an entry as agreeing with any value (so loops reached only
// through their own label are seen); phase two makes every value no
// internal path gives unknown there, which only lowers values.
class Solver {
 public:
  explicit Solver(const FactCode& c) : c_(c), end_(c.start + 4 * static_cast<uint32_t>(c.code.size())) {
    // Walked as the emitter walks: a branch and its slot are one step.
    for (uint32_t pc = c.start; pc < end_; pc += at(pc).hasDelaySlot() ? 8 : 4)
      if (at(pc).hasDelaySlot()) slots_.insert(pc + 4);
  }

  std::map<uint32_t, std::vector<RegisterFact>> run() {
    for (uint32_t e : c_.entries) reach(e);
    reach(c_.start);
    drain();
    lowered_ = true;
    for (uint32_t pc = c_.start; pc < end_; pc += 4) queue_.push_back(pc);
    drain();
    std::map<uint32_t, std::vector<RegisterFact>> out;
    const uint64_t tested = testedRegisters();
    for (uint32_t e : c_.entries) {
      if (e == c_.start) continue;
      const auto it = internal_.find(e);
      if (it == internal_.end()) continue;
      std::vector<RegisterFact> facts;
      for (unsigned n = 1; n < 32; ++n)
        if (it->second[n].kind == Val::Const) facts.push_back({n, it->second[n].v, false});
        else if (it->second[n].kind == Val::Plain && (tested >> n & 1)) facts.push_back({n, 0, true});
        else if (it->second[n].kind == Val::Bounded && it->second[n].v <= kPlainBaseBound)
          facts.push_back({n, 0, false, it->second[n].v});
      if (!facts.empty()) out[e] = std::move(facts);
    }
    return out;
  }

 private:
  bool local(uint32_t pc) const { return pc >= c_.start && pc < end_; }
  const Insn& at(uint32_t pc) const { return c_.code[(pc - c_.start) / 4]; }
  bool slotOfBranch(uint32_t pc) const { return slots_.count(pc) != 0; }
  bool isEntry(uint32_t pc) const { return c_.entries.count(pc) != 0; }
  const uint64_t* callWrites(uint32_t pc) const {
    const auto it = c_.callWrites.find(pc);
    return it == c_.callWrites.end() ? nullptr : &it->second;
  }
  // A plain base is worth a fact only for a register the body tests (two
  // small constants meet as one too).
  uint64_t testedRegisters() const {
    uint64_t r = 0;
    for (const auto& [pc, regs] : c_.baseTests) r |= regs;
    for (const auto& [pc, regs] : c_.fallTests) r |= regs;
    return r;
  }

  void reach(uint32_t pc) {
    if (reached_.insert(pc).second) queue_.push_back(pc);
  }
  void edge(uint32_t to, const State& s) {
    if (!local(to)) return;
    auto [it, fresh] = internal_.try_emplace(to, s);
    if (!fresh) {
      const State m = meet(it->second, s);
      if (m == it->second && reached_.count(to)) return;
      it->second = m;
    }
    reached_.insert(to);
    queue_.push_back(to);
  }
  // Straight on into `to` from the word before it, past the tests the body
  // makes on that way only.
  void fallInto(uint32_t to, State s) {
    if (auto t = c_.fallTests.find(to); t != c_.fallTests.end())
      for (unsigned n = 1; n < 32; ++n)
        if (t->second >> n & 1) s[n] = tested(s[n]);
    edge(to, s);
  }
  State in(uint32_t pc) const {
    if (pc == c_.start) return allUnknown();  // calls bring any registers, unchecked
    const auto it = internal_.find(pc);
    State s = it == internal_.end() ? State{} : it->second;
    s[0] = constant(0);
    if (lowered_ && isEntry(pc))
      for (Val& v : s)
        if (v.kind == Val::Top) v = kUnknown;
    return s;
  }
  void drain() {
    while (!queue_.empty()) {
      const uint32_t pc = queue_.front();
      queue_.pop_front();
      if (reached_.count(pc)) step(pc, in(pc));
    }
  }
  void step(uint32_t pc, State s);
  void branchStep(uint32_t pc, State s);

  const FactCode& c_;
  const uint32_t end_;
  bool lowered_ = false;
  std::map<uint32_t, State> internal_;  // meet of the internal edges into pc
  std::set<uint32_t> reached_;
  std::set<uint32_t> slots_;
  std::deque<uint32_t> queue_;
};

void Solver::step(uint32_t pc, State s) {
  const Insn& i = at(pc);
  if (slotOfBranch(pc)) {  // entered at a delay slot: the slot, then straight on
    apply(i, s);
    fallInto(pc + 4, s);
    return;
  }
  if (auto t = c_.baseTests.find(pc); t != c_.baseTests.end())
    for (unsigned n = 1; n < 32; ++n)
      if (t->second >> n & 1) s[n] = tested(s[n]);
  if (i.hasDelaySlot()) return branchStep(pc, s);
  if (i.flow() == Flow::Unhandled || i.flow() == Flow::Eret) return;
  if (auto t = c_.tableLoads.find(pc); t != c_.tableLoads.end()) {
    State cased = s;
    cased[i.rt] = i.rt ? kUnknown : constant(0);
    dropRelations(cased, uint64_t{1} << i.rt);
    for (uint32_t target : t->second) edge(target, cased);
  }
  apply(i, s);
  fallInto(pc + 4, i.flow() == Flow::Syscall ? allUnknown() : s);
}

// A branch on a set-on-less-than result against register 0: on its
// nonzero side the compared register is below the limit.
void narrowSides(const Insn& i, State& taken, State& fall) {
  const bool eq = i.op == Op::BEQ || i.op == Op::BEQL, ne = i.op == Op::BNE || i.op == Op::BNEL;
  const unsigned d = i.rt == 0 ? i.rs : i.rs == 0 ? i.rt : 0;
  if (!(eq || ne) || d == 0 || taken[d].of == 0) return;
  State& nonzero = ne ? taken : fall;
  const Val r = nonzero[d];
  nonzero[r.of] = below(nonzero[r.of], r.limit);
}

// B (BEQ of a register with itself): its code after the slot is reached
// only through a label.
bool alwaysTaken(const Insn& i) { return (i.op == Op::BEQ || i.op == Op::BEQL) && i.rs == i.rt; }

void Solver::branchStep(uint32_t pc, State s) {
  const Insn& i = at(pc);
  const Insn& slot = at(pc + 4);
  const Flow flow = i.flow();
  const uint64_t link = sext32(pc + 8);
  if (flow == Flow::BranchLink || flow == Flow::BranchLinkLikely || flow == Flow::JumpLink) s[31] = constant(link);
  if (flow == Flow::JumpRegLink && i.rd) s[i.rd] = constant(link);
  dropRelations(s, gprWrites(i));
  if (slot.hasDelaySlot() || slot.flow() == Flow::Eret) return;  // renders as a throw
  const State skipped = s;
  apply(slot, s);
  switch (flow) {
    case Flow::Branch: case Flow::BranchLikely: {
      // The condition reads the registers from before the slot.
      State taken = skipped, fall = skipped;
      narrowSides(i, taken, fall);
      apply(slot, taken);
      if (flow == Flow::Branch) apply(slot, fall);
      edge(i.target(), taken);
      if (!alwaysTaken(i)) fallInto(pc + 8, fall);
      return;
    }
    case Flow::BranchLink: case Flow::BranchLinkLikely:
      fallInto(pc + 8, acrossCall(s, callWrites(pc)));
      fallInto(pc + 8, flow == Flow::BranchLinkLikely ? skipped : s);
      return;
    case Flow::Jump:  // a J or JR leaving the function does not come back
      edge(i.target(), s);
      return;
    case Flow::JumpLink: case Flow::JumpRegLink:
      fallInto(pc + 8, acrossCall(s, callWrites(pc)));
      return;
    case Flow::JumpReg:
      if (i.rs == 31) return;
      if (auto t = c_.jumpTables.find(pc); t != c_.jumpTables.end())
        for (uint32_t target : t->second) edge(target, s);
      return;
    default:
      throw std::logic_error(std::string("entry facts: no flow for ") + opName(i.op));
  }
}

}  // namespace

std::map<uint32_t, std::vector<RegisterFact>> analyseEntryFacts(const FactCode& code) {
  if (code.code.empty()) return {};
  return Solver(code).run();
}

}  // namespace ee_translate
