// Branches, jumps and calls with their delay slots and cycle charging.
#include "tools/ee_translate/emitter_internal.h"

#include <algorithm>
#include <set>
#include <vector>

namespace ee_translate::emit {

// ---- control flow ---------------------------------------------------------------
// Back edge: the charge's fast path inline, against the function's budget
// locals; pc, the registers and the budget are written only when the
// scheduler is asked (VQ_POLL; nothing else observes them).
void backEdgeOrGoto(Ctx& c, uint32_t from, uint32_t t) {
  if (t <= from) {
    c.loops = true;
    c.ln("if (__builtin_expect(!vq_clock.charge(BACK_EDGE_CYCLES), 0)) VQ_POLL(%s);", hex(t).c_str());
  }
  c.ln("goto L_%x;", t);
}
void callThroughDispatch(Ctx& c, const std::string& target, uint32_t pc, const char* kind, const char* name) {
  c.ln("ctx->pc = %s;", target.c_str());
  c.ln("VQ_SPILL();");
  c.ln("if (!runtime->dispatchBranch(rdram, ctx, %s, %s, %s, %s, \"%s\")) return;", target.c_str(), hex(pc).c_str(),
       hex(pc + 8).c_str(), kind, name);
  c.ln("VQ_RELOAD();");
  afterCall(c, pc + 8);
}
// Overlay code goes through dispatch: its table and hooks decide per
// activation.
const GuestFunctionInfo* knownFunction(const Ctx& c, uint32_t pc) {
  if (c.opt.overlay) return nullptr;
  auto it = c.mod.entryIndex.find(pc);
  return it == c.mod.entryIndex.end() ? nullptr : &c.mod.functions[it->second];
}
// A call to a fixed target: inline when it names a function of the module
// (the runtime checks the table still agrees), else through dispatch.
void callFixed(Ctx& c, uint32_t t, uint32_t pc) {
  const GuestFunctionInfo* f = knownFunction(c, t);
  if (f == nullptr) {
    callThroughDispatch(c, hex(t), pc, "BRANCH_JAL", "JAL");
    return;
  }
  if (emitInlinedCall(c, *f, t, pc)) return;
  c.ln("ctx->pc = %s;", hex(t).c_str());
  c.ln("VQ_SPILL();");
  c.ln("if (!callKnownFunction(runtime, rdram, ctx, &%s, %s, %s, %s)) return;", hostFunctionName(*f).c_str(),
       hex(t).c_str(), hex(pc).c_str(), hex(pc + 8).c_str());
  c.ln("VQ_RELOAD();");
  afterCall(c, pc + 8);
}
void takenBranch(Ctx& c, const Insn& i, bool link) {
  uint32_t t = i.target();
  if (link) {
    callFixed(c, t, i.pc);
    if (c.local(i.pc + 8)) {
      c.ln("goto L_%x;", i.pc + 8);
    } else {  // the return point lies in the next function
      c.ln("ctx->pc = %s; VQ_SPILL();", hex(i.pc + 8).c_str());
      c.ln("return;");
    }
  } else if (c.local(t)) {
    backEdgeOrGoto(c, i.pc, t);
  } else {
    c.ln("ctx->pc = %s;", hex(t).c_str());
    c.ln("VQ_SPILL();");
    c.ln("return;");
  }
}
// The register a set-on-less-than writes, or 0 for any other instruction.
unsigned zeroOrOneResult(const Insn& i) {
  switch (i.op) {
    case Op::SLT: case Op::SLTU: return i.rd;
    case Op::SLTI: case Op::SLTIU: return i.rt;
    default: return 0;
  }
}

bool isEqualityBranch(Op op) { return op == Op::BEQ || op == Op::BNE || op == Op::BEQL || op == Op::BNEL; }

// Any field naming r counts as a write, and anything but plain flow may
// change it or leave.
bool mayChange(const Insn& i, unsigned r) { return i.flow() != Flow::None || i.rs == r || i.rt == r || i.rd == r; }

BranchSides branchSides(const std::vector<Ahead>& ahead, const Insn& branch, const Insn& slot) {
  if (!isEqualityBranch(branch.op)) return {};
  // Against zero: the other operand is the register tested.
  const unsigned r = branch.rs == 0 ? branch.rt : branch.rt == 0 ? branch.rs : 0;
  // The slot runs before either side: it must leave the register alone.
  if (r == 0 || mayChange(slot, r)) return {};
  for (size_t k = 0; k < ahead.size() && !ahead[k].enteredAfter; ++k) {
    const Insn& i = ahead[k].insn;
    if (zeroOrOneResult(i) == r) {
      // In a delay slot the set may not run (a likely branch not taken
      // skips it).
      if (k + 1 == ahead.size() || ahead[k + 1].insn.hasDelaySlot()) return {};
      return {r, branch.op == Op::BNE || branch.op == Op::BNEL};
    }
    if (mayChange(i, r)) return {};
  }
  return {};
}
// The window: a few instructions back, and a plain stand-in for what
// precedes the function's start (which is entered only by calls).
constexpr uint32_t kSidesWindow = 8;
BranchSides sidesOf(const Ctx& c, const Insn& i) {
  std::vector<Ahead> ahead;
  for (uint32_t pc = i.pc; pc > c.f.start && ahead.size() < kSidesWindow; pc -= 4)
    ahead.push_back({insnAt(c, pc - 4), c.f.labels.count(pc) || c.f.localTargets.count(pc)});
  if (i.pc - 4 * ahead.size() == c.f.start) ahead.push_back({decode(0, c.f.start - 4), false});
  return branchSides(ahead, i, insnAt(c, i.pc + 4));
}
void branch(Ctx& c, const Insn& i, const std::string& cond) {
  bool link = i.flow() == Flow::BranchLink || i.flow() == Flow::BranchLinkLikely;
  if (link) c.ln("%s = %s;", w(31).c_str(), hex(i.pc + 8).c_str());
  // Each side writes the value it knows. The register keeps the value it
  // holds, so the write is no write for the entry facts (the set before the
  // branch, inside this function, already marks it written).
  const BranchSides known = sidesOf(c, i);
  const auto side = [&](bool taken) {
    if (known.reg) c.ln("%s = u64{%d};", u64r(known.reg).c_str(), known.oneWhenTaken == taken ? 1 : 0);
  };
  if (i.isLikely()) {
    c.ln("if (%s) {", cond.c_str());
    emitSlot(c, i);
    side(true);
    takenBranch(c, i, link);
    c.ln("}");
  } else {
    c.ln("{ const bool taken = %s;", cond.c_str());
    emitSlot(c, i);
    c.ln("if (taken) {");
    side(true);
    takenBranch(c, i, link);
    c.ln("} }");
  }
  side(false);  // the taken side ends in a jump or a return
}
std::string eq(const Insn& i) {
  if (i.rs == i.rt) return "true";
  return u64r(i.rs) + " == " + u64r(i.rt);
}
void emit_BEQ(Ctx& c, const Insn& i) { branch(c, i, eq(i)); }
void emit_BEQL(Ctx& c, const Insn& i) { branch(c, i, eq(i)); }
void emit_BNE(Ctx& c, const Insn& i) { branch(c, i, i.rs == i.rt ? "false" : u64r(i.rs) + " != " + u64r(i.rt)); }
void emit_BNEL(Ctx& c, const Insn& i) { emit_BNE(c, i); }
void emit_BLEZ(Ctx& c, const Insn& i) { branch(c, i, s64r(i.rs) + " <= 0"); }
void emit_BLEZL(Ctx& c, const Insn& i) { emit_BLEZ(c, i); }
void emit_BGTZ(Ctx& c, const Insn& i) { branch(c, i, s64r(i.rs) + " > 0"); }
void emit_BGTZL(Ctx& c, const Insn& i) { emit_BGTZ(c, i); }
void emit_BLTZ(Ctx& c, const Insn& i) { branch(c, i, s64r(i.rs) + " < 0"); }
void emit_BLTZL(Ctx& c, const Insn& i) { emit_BLTZ(c, i); }
void emit_BLTZAL(Ctx& c, const Insn& i) { emit_BLTZ(c, i); }
void emit_BLTZALL(Ctx& c, const Insn& i) { emit_BLTZ(c, i); }
void emit_BGEZ(Ctx& c, const Insn& i) { branch(c, i, s64r(i.rs) + " >= 0"); }
void emit_BGEZL(Ctx& c, const Insn& i) { emit_BGEZ(c, i); }
void emit_BGEZAL(Ctx& c, const Insn& i) { emit_BGEZ(c, i); }
void emit_BGEZALL(Ctx& c, const Insn& i) { emit_BGEZ(c, i); }
// CPCOND0: every channel D_PCR's CPC bits select has its D_STAT bit set.
std::string cpcond0(const Ctx& c) {
  return "((" + ld(c, "32", hex(0x1000E020u)) + " & ~" + ld(c, "32", hex(0x1000E010u)) + " & 0x3FFu) == 0)";
}
void emit_BC0F(Ctx& c, const Insn& i) { branch(c, i, "!" + cpcond0(c)); }
void emit_BC0T(Ctx& c, const Insn& i) { branch(c, i, cpcond0(c)); }

void emit_J(Ctx& c, const Insn& i) {
  uint32_t t = i.target();
  emitSlot(c, i);
  if (c.local(t)) {
    backEdgeOrGoto(c, i.pc, t);
    return;
  }
  if (const GuestFunctionInfo* f = knownFunction(c, t)) {
    c.ln("ctx->pc = %s;", hex(t).c_str());
    c.ln("VQ_SPILL();");
    c.ln("%s(rdram, ctx, runtime);", hostFunctionName(*f).c_str());
    c.ln("return;");
    return;
  }
  c.ln("ctx->pc = %s;", hex(t).c_str());
  c.ln("VQ_SPILL();");
  // A J or JR through dispatch never comes back here.
  c.ln("runtime->dispatchBranch(rdram, ctx, %s, %s, 0, BRANCH_J, \"J\");", hex(t).c_str(), hex(i.pc).c_str());
  c.ln("return;");
}
void emit_JAL(Ctx& c, const Insn& i) {
  c.ln("%s = %s;", w(31).c_str(), hex(i.pc + 8).c_str());
  emitSlot(c, i);
  callFixed(c, i.target(), i.pc);
}
void emit_JALR(Ctx& c, const Insn& i) {
  c.ln("{ const u32 target = %s;", u32r(i.rs).c_str());
  if (i.rd) c.ln("%s = %s;", w(i.rd).c_str(), hex(i.pc + 8).c_str());
  emitSlot(c, i);
  callThroughDispatch(c, "target", i.pc, "BRANCH_JALR", "JALR");
  c.ln("}");
}
// The jump to slot[k] when value lies in the table (aligned, below the
// bound), after the statements onHit[k] when given; any other value falls
// through. A switch rather than a goto through a table of label addresses:
// a computed goto makes every edge into an address-taken label abnormal,
// and the host then keeps every register live across it in one place
// (constants too) for the whole function. Alignment and bound are separate
// tests, which the host folds where the index computation already decides
// them (a known table base, a bounded index shifted left).
void jumpThroughTable(Ctx& c, const std::string& value, uint32_t base, const std::vector<std::string>& slot,
                      const std::vector<std::string>& onHit = {}) {
  c.ln("{ const u32 d = static_cast<u32>(%s - %s), k = d >> 2;", value.c_str(), hex(base).c_str());
  c.ln("  if ((d & 3u) == 0) switch (k) {");
  for (size_t k = 0; k < slot.size(); ++k)
    c.ln("  case %zu: %sgoto %s;", k, k < onHit.size() ? onHit[k].c_str() : "", slot[k].c_str());
  c.ln("  default: break;");
  c.ln("  } }");
}
std::string labelName(const char* fmt, uint32_t a, uint32_t b) {
  char n[40];
  std::snprintf(n, sizeof n, fmt, a, b);
  return n;
}
// A switch's JR: a table of label addresses indexed by word, one slot per
// word of the targets' span (slots between targets lead to the dispatch
// below). Backward targets go through a stub that charges the back edge.
constexpr uint32_t kMaxJumpTableSlots = 4096;
void jumpTable(Ctx& c, const Insn& i, const std::vector<uint32_t>& targets) {
  const uint32_t base = *std::min_element(targets.begin(), targets.end());
  const uint32_t slots = ((*std::max_element(targets.begin(), targets.end()) - base) >> 2) + 1;
  if (slots > kMaxJumpTableSlots) return;  // dispatch serves it
  std::vector<std::string> slot(slots, labelName("JT_%x_miss", i.pc, 0));
  for (uint32_t t : targets) slot[(t - base) >> 2] = t <= i.pc ? labelName("JT_%x_%x", i.pc, t) : labelName("L_%x", t, 0);
  jumpThroughTable(c, "target", base, slot);
  c.ln("goto JT_%x_miss;", i.pc);
  for (uint32_t t : targets) {
    if (t > i.pc) continue;
    c.ln("JT_%x_%x:;", i.pc, t);
    backEdgeOrGoto(c, i.pc, t);
  }
  c.ln("JT_%x_miss:;", i.pc);
}
// A table load i feeding the JR after it: an address inside one of the
// read-only tables sets the register to the word it holds and jumps to its
// case (a case behind the JR through a stub that charges the back edge);
// any other address takes the load and the JR. Each case sets the
// register itself, so the host compiler sets it only where a case can read
// it.
void tableLoadDispatch(Ctx& c, const Insn& i, const std::vector<GuestFunctionInfo::TableLoad>& tables) {
  const uint32_t jr = i.pc + 4;
  std::set<uint32_t> behind;
  for (const auto& table : tables) {
    std::vector<std::string> slot, set;
    for (uint32_t t : table.words) {
      slot.push_back(t <= jr ? labelName("TL_%x_%x", i.pc, t) : labelName("L_%x", t, 0));
      set.push_back(w(i.rt) + " = static_cast<u64>(s64{static_cast<s32>(" + hex(t) + ")}); ");
      if (t <= jr) behind.insert(t);
    }
    jumpThroughTable(c, addr(i), table.base, slot, set);
  }
  c.ln("goto TL_%x_load;", i.pc);
  for (uint32_t t : behind) {
    c.ln("TL_%x_%x:;", i.pc, t);
    backEdgeOrGoto(c, jr, t);
  }
  c.ln("TL_%x_load:;", i.pc);
}
void emit_JR(Ctx& c, const Insn& i) {
  // Declared without an initialiser: no jump to a label of this block can
  // then bypass an initialisation.
  c.ln("{ u32 target; target = %s;", u32r(i.rs).c_str());
  emitSlot(c, i);
  if (i.rs == 31) {
    if (c.site) {
      inlineReturn(c, "target");
      c.ln("}");
      return;
    }
    c.ln("ctx->pc = target;");
    c.ln("VQ_SPILL();");
    c.ln("return; }");
    return;
  }
  auto jt = c.f.jumpTables.find(i.pc);
  if (jt != c.f.jumpTables.end() && !jt->second.empty()) jumpTable(c, i, jt->second);
  c.ln("ctx->pc = target;");
  c.ln("VQ_SPILL();");
  if (c.site) c.ln("const u32 vq_yields = guestYieldCount(runtime);");
  c.ln("runtime->dispatchBranch(rdram, ctx, target, %s, 0, BRANCH_JR, \"JR\");", hex(i.pc).c_str());
  if (c.site) inlineFinish(c, "vq_yields");
  c.ln("return; }");
}

}  // namespace ee_translate::emit
