// Small leaf callees emitted in their callers' bodies. A known call costs a
// spill of every cached register, the callee's loads of its own, and the
// reload after it; an interpreter whose handlers call one helper pays that
// per guest instruction. In place the callee works on the caller's locals.
//
// The inlined path keeps every step callKnownFunction takes: the same table
// and budget checks (any miss runs the call through dispatch as before),
// the same charge and call trace, and the same conclusion once the callee
// would have returned. Only callees whose renderings touch nothing but the
// cached registers and plain memory qualify, so nothing can observe that
// the caller's registers were not spilled meanwhile: no loops (no charge,
// no scheduler), no calls, no 128-bit, float, COP0 or trapping operations.
#include "tools/ee_translate/emitter_internal.h"
#include "tools/ee_translate/entry_facts.h"

#include <regex>
#include <set>

namespace ee_translate::emit {
namespace {

constexpr uint32_t kMaxCalleeWords = 64;    // per callee
constexpr uint32_t kMaxInlinedWords = 512;  // per caller, all sites together

bool plainOp(Op op) {
  switch (op) {
    case Op::SLL: case Op::SRL: case Op::SRA: case Op::SLLV: case Op::SRLV: case Op::SRAV:
    case Op::MOVZ: case Op::MOVN: case Op::SYNC: case Op::MFHI: case Op::MTHI: case Op::MFLO: case Op::MTLO:
    case Op::DSLLV: case Op::DSRLV: case Op::DSRAV: case Op::MULT: case Op::MULTU: case Op::DIV: case Op::DIVU:
    case Op::ADDU: case Op::SUBU: case Op::AND: case Op::OR: case Op::XOR: case Op::NOR: case Op::SLT:
    case Op::SLTU: case Op::DADDU: case Op::DSUBU: case Op::DSLL: case Op::DSRL: case Op::DSRA: case Op::DSLL32:
    case Op::DSRL32: case Op::DSRA32: case Op::ADDIU: case Op::SLTI: case Op::SLTIU: case Op::ANDI: case Op::ORI:
    case Op::XORI: case Op::LUI: case Op::DADDIU: case Op::MADD: case Op::MADDU:
    case Op::LB: case Op::LH: case Op::LW: case Op::LBU: case Op::LHU: case Op::LWU: case Op::LD:
    case Op::LWL: case Op::LWR: case Op::LDL: case Op::LDR: case Op::SB: case Op::SH: case Op::SW: case Op::SD:
    case Op::SWL: case Op::SWR: case Op::SDL: case Op::SDR:
      return true;
    default:
      return false;
  }
}

bool forwardInside(const GuestFunctionInfo& f, uint32_t from, uint32_t t) { return t > from && t < f.end; }

// Control inside the callee only goes forward and stays inside, or returns
// (JR ra; a JR through a table whose targets all lie ahead).
bool plainFlow(const GuestFunctionInfo& f, const Insn& i) {
  switch (i.flow()) {
    case Flow::None: return plainOp(i.op);
    case Flow::Branch: case Flow::BranchLikely:
      return i.op != Op::BC0F && i.op != Op::BC0T && forwardInside(f, i.pc, i.target());
    case Flow::Jump: return i.op == Op::J && forwardInside(f, i.pc, i.target());
    case Flow::JumpReg: {
      if (i.rs == 31) return true;
      const auto t = f.jumpTables.find(i.pc);
      if (t == f.jumpTables.end() || t->second.empty()) return false;
      for (uint32_t target : t->second)
        if (!forwardInside(f, i.pc, target)) return false;
      return true;
    }
    default: return false;
  }
}

bool inlinable(const Ctx& c, const GuestFunctionInfo& f, uint32_t inlinedWords) {
  if (c.site || c.f.dense || f.dense || !f.binding.empty() || !f.shared.empty() || f.start == c.f.start) return false;
  const uint32_t words = (f.end - f.start) / 4;
  if (words == 0 || words > kMaxCalleeWords || inlinedWords + words > kMaxInlinedWords) return false;
  for (uint32_t pc = f.start; pc < f.end; pc += 4) {
    const Insn i = insnAt(c, pc);
    if (i.raw == 0) continue;
    if (!plainFlow(f, i)) return false;
    if (i.hasDelaySlot()) {
      const Insn slot = insnAt(c, pc + 4);
      if (slot.raw != 0 && (slot.flow() != Flow::None || !plainOp(slot.op))) return false;
    }
  }
  for (const auto& [pc, tables] : f.tableLoads)
    for (const auto& table : tables)
      for (uint32_t t : table.words)
        if (!forwardInside(f, pc + 4, t)) return false;
  return true;
}

std::string siteName(const char* fmt, uint32_t pc) {
  char b[40];
  std::snprintf(b, sizeof b, fmt, pc);
  return b;
}

// The target of a call with a fixed target (JAL and the linking branches),
// or 0.
uint32_t fixedCallTarget(const Insn& i) {
  switch (i.flow()) {
    case Flow::JumpLink: case Flow::BranchLink: case Flow::BranchLinkLikely: return i.target();
    default: return 0;
  }
}

// The callee's bit in the budget's record of admitted callees: one per
// distinct callee in order of first call, 0 past 32 (checked every time).
uint32_t admissionBit(const Ctx& c, uint32_t target) {
  std::set<uint32_t> callees;
  for (const auto& [pc, writes] : c.inlinePlan) {
    const uint32_t t = fixedCallTarget(insnAt(c, pc));
    if (t == target) return callees.size() < 32 ? uint32_t{1} << callees.size() : 0;
    callees.insert(t);
  }
  return 0;
}

}  // namespace

// The call sites in the order the body emits them, each callee counted
// against the caller's budget as it comes.
void planInlinedCalls(Ctx& c) {
  uint32_t words = 0;
  for (uint32_t pc = c.f.start; pc < c.f.end; pc += 4) {
    const Insn i = insnAt(c, pc);
    const uint32_t target = fixedCallTarget(i);
    const GuestFunctionInfo* f = target ? knownFunction(c, target) : nullptr;
    if (i.hasDelaySlot()) pc += 4;
    if (f == nullptr || !inlinable(c, *f, words)) continue;
    words += (f->end - f->start) / 4;
    uint64_t writes = 0;
    for (uint32_t at = f->start; at < f->end; at += 4) writes |= gprWrites(insnAt(c, at));
    c.inlinePlan[i.pc] = writes;
  }
}

void inlineReturn(Ctx& c, const std::string& target) {
  const InlineSite& s = *c.site;
  c.ln("if (__builtin_expect(%s == %s && ee_prelude::inlinedCallGoesOn(runtime, vq_clock), 1)) goto %s;", target.c_str(),
       hex(s.ret).c_str(), s.done.c_str());
  c.ln("ctx->pc = %s;", target.c_str());
  c.ln("VQ_SPILL();");
  inlineFinish(c, "guestYieldCount(runtime)");
}

// Nothing in a leaf's body yields, so the count read here is the one at
// its entry, as long as it is read before any runtime call of the exit.
void inlineFinish(Ctx& c, const std::string& yields) {
  const InlineSite& s = *c.site;
  c.ln("if (!finishGuestCall(runtime, ctx, %s, %s, %s)) return;", hex(s.entry).c_str(), hex(s.ret).c_str(),
       yields.c_str());
  c.ln("VQ_RELOAD();");
  if (s.checked) c.ln("VQ_RETURNED_%x();", s.ret);
  c.ln("goto %s;", s.done.c_str());
}

bool emitInlinedCall(Ctx& c, const GuestFunctionInfo& f, uint32_t target, uint32_t pc) {
  if (!c.inlinePlan.count(pc)) return false;
  const InlineSite site{target, pc + 8, siteName("I%x_done", pc), c.returnFacts.count(pc + 8) != 0};
  if (site.checked) c.returnsChecked.insert(site.ret);
  Ctx callee{c.elf, c.mod, f, c.opt, {}};
  callee.site = &site;
  callee.vecRegs = c.vecRegs;  // integer writes merge into the caller's whole registers
  cur = &callee;
  const uint32_t end = emitBody(callee, f.localTargets);
  callee.ln("{ u32 target; target = %s;", hex(end).c_str());  // falling off the end
  inlineReturn(callee, "target");
  callee.ln("}");
  cur = &c;
  c.used |= callee.used;
  c.inlineWritten |= callee.written | callee.inlineWritten;
  // The callee's labels, made the site's own.
  static const std::regex kLabel("\\b(L|JT|TL)_([0-9a-f])");
  const std::string body = std::regex_replace(callee.out, kLabel, siteName("I%x_$1_$2", pc));
  c.ln("if (__builtin_expect(ee_prelude::enterInlinedCall(runtime, vq_clock, &%s, %s, %s), 1)) {",
       hostFunctionName(f).c_str(), hex(target).c_str(), hex(admissionBit(c, target)).c_str());
  c.out += body;
  c.out += site.done + ":;\n";
  c.ln("} else {");
  callThroughDispatch(c, hex(target), pc, "BRANCH_JAL", "JAL");
  c.ln("}");
  return true;
}

}  // namespace ee_translate::emit
