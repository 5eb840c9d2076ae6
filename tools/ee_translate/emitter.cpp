#include "tools/ee_translate/emitter.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <vector>

#include "tools/ee_translate/emitter_internal.h"
#include "tools/ee_translate/entry_facts.h"

namespace ee_translate {
namespace emit {

Ctx* cur = nullptr;
std::string u64r(unsigned n) {
  if (!n) return "u64{0}";
  cur->used |= uint64_t{1} << n;
  std::string name = "g";
  name += std::to_string(n);
  return name;
}
std::string s64r(unsigned n) { return n ? "static_cast<s64>(" + u64r(n) + ")" : "s64{0}"; }
std::string u32r(unsigned n) { return n ? "static_cast<u32>(" + u64r(n) + ")" : "u32{0}"; }
std::string w(unsigned n) {
  cur->written |= uint64_t{1} << n;
  return u64r(n);
}
std::string fr(unsigned n) {
  cur->fused |= uint64_t{1} << n;
  return n == 32 ? "facc" : "f" + std::to_string(n);
}
std::string fw(unsigned n) {
  cur->fwritten |= uint64_t{1} << n;
  return fr(n);
}
std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%Xu", v);
  return b;
}
std::string addr(const Insn& i) {
  if (i.rs == 0) return hex(static_cast<uint32_t>(i.simm));
  return "static_cast<u32>(" + u32r(i.rs) + " + " + hex(static_cast<uint32_t>(i.simm)) + ")";
}
void set32(Ctx& c, unsigned rd, const std::string& e) {
  if (rd) c.ln("%s = static_cast<u64>(s64{static_cast<s32>(static_cast<u32>(%s))});", w(rd).c_str(), e.c_str());
}
void set64(Ctx& c, unsigned rd, const std::string& e) {
  if (rd) c.ln("%s = static_cast<u64>(%s);", w(rd).c_str(), e.c_str());
}

constexpr std::array<EmitFn, static_cast<size_t>(Op::Count)> kEmitters = {
#define X(name, mn, fmt, flow) &emit_##name,
#include "tools/ee_translate/r5900_ops.def"
#undef X
};

// Instructions that always enter the runtime get pc (and, in a delay slot,
// the bracket) first. Memory accesses, overflow checks and traps set them
// themselves on the path that calls out; nothing else can observe pc.
bool reachesRuntime(Op op) {
  switch (op) {
    case Op::BREAK: case Op::SYSCALL: case Op::TLBR: case Op::TLBWI: case Op::TLBWR: case Op::TLBP:
    case Op::ERET:
      return true;
    default: {
      Insn probe;
      probe.op = op;
      return probe.flow() == Flow::Unhandled;
    }
  }
}

std::string label(uint32_t pc) {
  char b[24];
  std::snprintf(b, sizeof b, "L_%x:;\n", pc);
  return b;
}

Insn insnAt(const Ctx& c, uint32_t pc) { return decode(c.elf.word(pc).value_or(0), pc); }

void emitSlot(Ctx& c, const Insn& branch) {
  Insn s = insnAt(c, branch.pc + 4);
  if (s.raw == 0) return;
  if (s.hasDelaySlot() || s.flow() == Flow::Eret) {
    c.ln("enterDelaySlot(ctx, %s, %s);", hex(s.pc).c_str(), hex(branch.pc).c_str());
    c.ln("VQ_SPILL();");
    c.ln("throw std::runtime_error(\"Unhandled control transfer in a delay slot at 0x%X raw=0x%08X\");", s.pc, s.raw);
    return;
  }
  c.pc = s.pc;
  c.branch = branch.pc;
  bool bracket = reachesRuntime(s.op);
  if (bracket) c.ln("enterDelaySlot(ctx, %s, %s);", hex(s.pc).c_str(), hex(branch.pc).c_str());
  const uint64_t written = c.written;
  c.written = c.vecSet = 0;
  kEmitters[static_cast<size_t>(s.op)](c, s);
  syncVectors(c);
  c.written |= written;
  if (bracket && s.flow() != Flow::Unhandled) c.ln("leaveDelaySlot(ctx);");
  c.pc = branch.pc;
  c.branch = 0;
}

void emitInsn(Ctx& c, const Insn& i) {
  if (i.raw == 0) return;
  c.pc = i.pc;
  c.branch = 0;
  if (reachesRuntime(i.op) && i.op != Op::SYSCALL) c.ln("ctx->pc = %s;", hex(i.pc).c_str());
  const uint64_t before = c.written;
  c.written = c.vecSet = 0;
  kEmitters[static_cast<size_t>(i.op)](c, i);
  if (!i.hasDelaySlot()) syncVectors(c);  // a slot merges its own writes
  // The entry facts know what each rendering writes; a rendering that
  // writes more would make them claim a constant the host code changes.
  uint64_t allowed = gprWrites(i);
  if (i.hasDelaySlot()) allowed |= gprWrites(insnAt(c, i.pc + 4));
  if (c.written & 0xFFFFFFFEu & ~allowed)
    throw std::logic_error(std::string("entry facts miss a register ") + opName(i.op) + " writes");
  c.written |= before;
}

// Where control may come in other than by falling through.
std::set<uint32_t> entryPoints(const Ctx& c) {
  std::set<uint32_t> entries = c.f.localTargets;
  entries.insert(c.f.labels.begin(), c.f.labels.end());
  return entries;
}

using Facts = std::map<uint32_t, std::vector<RegisterFact>>;

// After the stack guards and base exits are planned, their tests are facts
// of the body too.
Facts functionFacts(const Ctx& c) {
  if (c.f.dense) return {};
  FactCode code;
  code.start = c.f.start;
  code.code = c.code;
  code.entries = c.f.labels;
  code.jumpTables = c.f.jumpTables;
  for (const auto& [pc, tables] : c.f.tableLoads)
    for (const auto& table : tables) code.tableLoads[pc].insert(code.tableLoads[pc].end(), table.words.begin(), table.words.end());
  for (uint32_t pc : c.stackGuards) {
    code.baseTests[pc] |= uint64_t{1} << 29;
    code.fallTests[pc] |= uint64_t{1} << 29;
  }
  for (uint32_t pc : c.exits.bases) code.baseTests[pc] |= uint64_t{1} << insnAt(c, pc).rs;
  code.callWrites = c.inlinePlan;
  return analyseEntryFacts(code);
}

// Facts worth a second body: only functions with loops, only registers the
// function keeps in locals, and only where some register holds a constant
// (plain bases alone do not pay for a second body).
Facts usefulFacts(const Ctx& c, Facts facts) {
  if (!c.loops) return {};
  bool constant = false;
  for (auto it = facts.begin(); it != facts.end();) {
    std::erase_if(it->second, [&](const RegisterFact& r) { return !(c.used & (uint64_t{1} << r.reg)); });
    for (const RegisterFact& r : it->second) constant |= !r.plain && !r.bound;
    it = it->second.empty() ? facts.erase(it) : std::next(it);
  }
  return constant ? facts : Facts{};
}

// Where the context holds an entry's facts, the locals take them as
// constants and the body goes on; anywhere else onMiss (to the wide body).
std::string enterWithFacts(const std::vector<RegisterFact>& facts, const std::string& onMiss, const std::string& then) {
  std::string test, set;
  for (const RegisterFact& r : facts) {
    char b[96];
    if (r.plain) {
      std::snprintf(b, sizeof b, "%s!ee_prelude::plainBase(g%u)", test.empty() ? "" : " || ", r.reg);
      test += b;
      continue;
    }
    if (r.bound) {  // the locals hold the context's value here
      std::snprintf(b, sizeof b, "%sg%u >= 0x%llXull", test.empty() ? "" : " || ", r.reg,
                    static_cast<unsigned long long>(r.bound));
      test += b;
      continue;
    }
    std::snprintf(b, sizeof b, "%sctx->gpr[%u].d[0] != 0x%llXull",
                  test.empty() ? "" : " || ", r.reg, static_cast<unsigned long long>(r.value));
    test += b;
    std::snprintf(b, sizeof b, "g%u = 0x%llXull; ", r.reg, static_cast<unsigned long long>(r.value));
    set += b;
  }
  return "if (__builtin_expect(" + test + ", 0)) { " + onMiss + " } " + set + then;
}

// VQ_RETURNED_<l> after a call's reload.
std::string returnMacro(uint32_t l, const std::string& body) {
  char b[48];
  std::snprintf(b, sizeof b, "#define VQ_RETURNED_%x() do {", l);
  return b + body + " } while (0)\n";
}

void afterCall(Ctx& c, uint32_t returnPc) {
  if (!c.returnFacts.count(returnPc)) return;
  c.returnsChecked.insert(returnPc);
  c.ln("VQ_RETURNED_%x();", returnPc);
}

// heads: quadword loop heads, resumed before their test.
std::string resumeCase(uint32_t l, const Facts& facts, const std::map<uint32_t, QuadLoop>& heads) {
  char go[32];
  std::snprintf(go, sizeof go, heads.count(l) ? "goto G_%x;" : "goto L_%x;", l);
  const auto it = facts.find(l);
  return "case " + hex(l) + ": " + (it == facts.end() ? go : "{ " + enterWithFacts(it->second, "goto vq_wide;", go) + " }");
}

// A back edge asks the scheduler through VQ_POLL(target). In a function
// with a second body every back edge shares one cold block, which resumes
// through the resume switch: the registers come from the context again, so
// no value of a loop is live across the call, and the facts are checked as
// at any resume. Elsewhere each back edge asks in place (a shared block
// would make the start's locals a join and load them all at every call).
const char* const kPollInPlace =
    "#define VQ_POLL(t) do { ctx->pc = t; VQ_SPILL(); if (runtime->pollScheduler(BACK_EDGE_CYCLES)) return; "
    "vq_clock.load(); } while (0)\n";
const char* const kPollShared = "#define VQ_POLL(t) do { ctx->pc = t; goto vq_poll; } while (0)\n";
const char* const kPollBlock =
    "  return;\nvq_poll:\n  VQ_SPILL();\n  if (runtime->pollScheduler(BACK_EDGE_CYCLES)) return;\n  VQ_RELOAD();\n"
    "  goto vq_resume;\n";

// A loop header's stack test (stack_guard.cpp): in the main body a stack
// pointer that is no plain base leaves for the wide body at the header,
// which resumes there untested. Resumes test it as a plain-base fact where
// every internal path has.
const char* const kStackQuiet = "#define VQ_PLAIN_SP(t) do {} while (0)\n";
const char* const kStackTest =
    "#define VQ_PLAIN_SP(t) do { if (__builtin_expect(!ee_prelude::plainBase(g29), 0)) { ctx->pc = t; VQ_SPILL(); "
    "goto vq_wide; } } while (0)\n";

// An exit (base_exits.cpp): in the main body an access whose base, or
// address, is not plain leaves for the wide body, which resumes there.
const char* const kBaseQuiet =
    "#define VQ_PLAIN_BASE(l, b, t) do {} while (0)\n#define VQ_PLAIN_ADDRESS(l, a, t) do {} while (0)\n";
const char* const kBaseResume = "#define VQ_PLAIN_BASE(l, b, t) l:;\n#define VQ_PLAIN_ADDRESS(l, a, t) l:;\n";
const char* const kBaseTest =
    "#define VQ_PLAIN_BASE(l, b, t) do { if (__builtin_expect(!ee_prelude::plainBase(b), 0)) { ctx->pc = t; "
    "VQ_SPILL(); goto vq_wide; } } while (0)\n"
    "#define VQ_PLAIN_ADDRESS(l, a, t) do { if (__builtin_expect(!((a) < ee_prelude::kPlainRdramLimit), 0)) { "
    "ctx->pc = t; VQ_SPILL(); goto vq_wide; } } while (0)\n";
// A quadword loop's test (quad_loops.cpp): in the main body, head values
// whose trip count or base ranges the test cannot bound leave for the wide
// body, which runs the loop's accesses tested.
// Past the test, rows: the bases' host row pointers.
const char* const kQuadQuiet = "#define VQ_QUAD_GUARD(t, trips, spans, rows) do {} while (0)\n#define VQ_QUAD_IN_RANGE 0\n";
const char* const kQuadTest =
    "#define VQ_QUAD_GUARD(t, trips, spans, rows) do { const u64 vq_trips = (trips); "
    "if (__builtin_expect(!(vq_trips != 0 && (spans)), 0)) { ctx->pc = t; VQ_SPILL(); goto vq_wide; } rows } while (0)\n"
    "#define VQ_QUAD_IN_RANGE 1\n";
std::string baseExitLabel(uint32_t pc) {
  char b[24];
  std::snprintf(b, sizeof b, "B_%x", pc);
  return b;
}

uint32_t emitBody(Ctx& c, std::set<uint32_t> need) {
  uint32_t pc = c.f.start;
  while (pc < c.f.end) {
    // A loop header's stack test also stands before its label, on the way
    // in from the code above: then every internal way into the header has
    // the pointer tested (the back edges where the loop leaves it alone),
    // the resumes test it as a fact, and the host compiler drops the
    // header's own test from the loop.
    if (c.stackGuards.count(pc)) c.ln("VQ_PLAIN_SP(%s);", hex(pc).c_str());
    emitQuadGuard(c, pc);
    if (need.count(pc)) c.out += label(pc);
    if (c.stackGuards.count(pc)) c.ln("VQ_PLAIN_SP(%s);", hex(pc).c_str());
    Insn i = insnAt(c, pc);
    if (c.exits.bases.count(pc))
      c.ln("VQ_PLAIN_BASE(%s, %s, %s);", baseExitLabel(pc).c_str(), u64r(i.rs).c_str(), hex(pc).c_str());
    if (c.exits.addresses.count(pc))
      c.ln("VQ_PLAIN_ADDRESS(%s, %s, %s);", baseExitLabel(pc).c_str(), addr(i).c_str(), hex(pc).c_str());
    if (!i.hasDelaySlot()) {
      emitInsn(c, i);
      pc += 4;
      continue;
    }
    emitInsn(c, i);
    // Entered at the delay slot: only the slot runs, then straight on.
    if (need.count(pc + 4)) {
      if (c.stackGuards.count(pc + 8)) c.ln("VQ_PLAIN_SP(%s);", hex(pc + 8).c_str());  // as before its label
      char next[24];
      std::snprintf(next, sizeof next, "L_%x", pc + 8);
      c.ln("goto %s;", c.quad.loops.count(pc + 8) ? quadHeadLabel(pc + 8).c_str() : next);
      c.out += label(pc + 4);
      emitSlot(c, i);  // inside its bracket, the branch not taken
      need.insert(pc + 8);
    }
    pc += 8;
  }
  if (need.count(pc)) c.out += label(pc);
  return pc;
}

// exits: where the wide body resumes after a main body's exit.
std::string resumeSwitch(const GuestFunctionInfo& f, const Facts& facts, bool sharedPoll,
                         const std::map<uint32_t, QuadLoop>& heads, const std::set<uint32_t>& exits = {}) {
  std::string s = sharedPoll ? "vq_resume:\n" : "";
  auto line = [&](const std::string& t) { s += "  " + t + "\n"; };
  if (!f.labels.empty() || !exits.empty()) {
    // Calls enter at the start: one compare keeps them off the resume switch.
    line("if (__builtin_expect(ctx->pc != " + hex(f.start) + ", 0)) switch (ctx->pc) {");
    for (uint32_t l : f.labels) line(resumeCase(l, facts, heads));
    for (uint32_t e : exits)  // an exit at a label resumes through the label's case
      if (!f.labels.count(e)) line("case " + hex(e) + ": goto " + baseExitLabel(e) + ";");
    line("default: break;");
    line("}");
  }
  return s;
}

}  // namespace emit

using namespace emit;

void checkEmitterTable() {
  for (size_t k = 0; k < kEmitters.size(); ++k)
    if (!kEmitters[k]) throw std::logic_error(std::string("no emitter for ") + opName(static_cast<Op>(k)));
}

std::string hostFunctionName(const GuestFunctionInfo& f) {
  if (!f.shared.empty()) return "::" + f.shared;
  char b[32];
  std::snprintf(b, sizeof b, "fn_%08x", f.start);
  std::string n = b;
  if (!f.name.empty() && f.name.rfind("fn_", 0) != 0) {
    n += '_';
    for (char ch : f.name.substr(0, 40))
      n += (std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
  }
  return n;
}

std::string emitFunction(const ElfImage& elf, const ModuleAnalysis& module, const GuestFunctionInfo& f,
                         const EmitOptions& options) {
  if (!f.shared.empty()) return {};  // hand-written, shared by every such function
  Ctx c{elf, module, f, options, {}};
  cur = &c;
  std::string head = "void " + hostFunctionName(f) + "(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {\n";
  // Guest memory and the register file never overlap: telling the host
  // compiler so lets it keep registers across guest stores.
  const std::string restrictHead = "void " + hostFunctionName(f) +
                                   "(u8* __restrict rdram, R5900Context* __restrict ctx, PS2Runtime* runtime) {\n";
  if (!f.binding.empty()) {
    return head + "  hleWrapperStub<&" + f.binding + ">(rdram, ctx, runtime);\n}\n";
  }
  for (uint32_t at = f.start; at < f.end; at += 4) c.code.push_back(insnAt(c, at));
  planInlinedCalls(c);
  Facts rawFacts = functionFacts(c);
  std::set<uint32_t> need = f.localTargets;
  c.lanes = planFloatLanes(c.code, entryPoints(c));
  c.vu0Runs = planVu0Runs(c.code, entryPoints(c));
  c.vecRegs = planVectorRegisters(c);
  planQuadLoops(c);
  // Only a second body tests bases, and only a function with facts has one.
  if (!rawFacts.empty()) {
    c.stackGuards = stackGuardHeaders(c);
    c.exits = baseExits(c, need);
    rawFacts = functionFacts(c);
  }
  for (const auto& entry : rawFacts) c.returnFacts.insert(entry.first);
  if (!c.stackGuards.empty()) (void)u64r(29);  // the guards read the local
  const uint32_t pc = emitBody(c, need);
  c.ln("ctx->pc = %s;", hex(pc).c_str());
  c.ln("VQ_SPILL();");
  c.written |= c.inlineWritten;  // the spills store what inlined callees wrote too
  std::string spill = "#define VQ_SPILL() do {", reload = "#define VQ_RELOAD() do {", locals;
  for (unsigned n = 1; n < 36; ++n) {
    if (!(c.used & (uint64_t{1} << n))) continue;
    char g[8], slot[24];
    if (n < 32) {
      std::snprintf(g, sizeof g, "g%u", n);
      std::snprintf(slot, sizeof slot, "ctx->gpr[%u].d[0]", n);
    } else {
      std::snprintf(g, sizeof g, "%s", kPairLocal[n - 32]);
      std::snprintf(slot, sizeof slot, "%s", kPairSlot[n - 32]);
    }
    locals += std::string("  u64 ") + g + " = " + slot + ";\n";
    reload += std::string(" ") + g + " = " + slot + ";";
    if (c.written & ~c.vecRegs & (uint64_t{1} << n)) spill += std::string(" ") + slot + " = " + g + ";";
  }
  std::string vu0Call;
  vectorLocals(c, locals, spill, reload, vu0Call);
  locals += quadLocals(c);
  for (unsigned n = 0; n <= 32; ++n) {
    if (!(c.fused & (uint64_t{1} << n))) continue;
    const std::string f = fr(n), slot = n == 32 ? "ctx->fpuAcc" : "ctx->fpr[" + std::to_string(n) + "]";
    locals += "  float " + f + " = " + slot + ";\n";
    reload += " " + f + " = " + slot + ";";
    if (c.fwritten & (uint64_t{1} << n)) spill += " " + slot + " = " + f + ";";
  }
  for (size_t g = 0; g < c.lanes.groups.size(); ++g) locals += "  FpuLanes vq_lanes" + std::to_string(g) + ";\n";
  if (c.fcr31Used) {
    locals += "  u32 vq_fcr31 = ctx->fcr31;\n";
    reload += " vq_fcr31 = ctx->fcr31;";
    if (c.fcr31Written) spill += " ctx->fcr31 = vq_fcr31;";
  }
  if (c.loops) {
    locals += "  ee_prelude::LocalBudget vq_clock{runtime->budget()};\n";
    spill += " vq_clock.store();";
    reload += " vq_clock.load();";
  } else {
    locals += "  ee_prelude::SharedBudget vq_clock;\n";
  }
  spill += " } while (0)\n";
  reload += " } while (0)\n";
  const Facts facts = usefulFacts(c, std::move(rawFacts));
  const std::string isa = hostIsaPrefix(c);
  cur = nullptr;
  // A call's return checks its label's facts in the main body only.
  std::string quiet, checked, undefs;
  for (uint32_t l : c.returnsChecked) {
    quiet += returnMacro(l, "");
    const auto it = facts.find(l);
    checked += returnMacro(l, it == facts.end() ? "" : " " + enterWithFacts(it->second, "ctx->pc = " + hex(l) + "; goto vq_wide;", ""));
    char u[40];
    std::snprintf(u, sizeof u, "#undef VQ_RETURNED_%x\n", l);
    undefs += u;
  }
  // The wide body (or the only one) has no stack test; the main body does.
  quiet += kStackQuiet;
  checked += kStackTest;
  undefs += "#undef VQ_PLAIN_SP\n#undef VQ_PLAIN_BASE\n#undef VQ_PLAIN_ADDRESS\n";
  if (!c.quad.loops.empty()) {
    quiet += kQuadQuiet;
    checked += kQuadTest;
    undefs += "#undef VQ_QUAD_GUARD\n#undef VQ_QUAD_IN_RANGE\n";
  }
  const std::string tail = "}\n#undef VQ_SPILL\n#undef VQ_RELOAD\n#undef VQ_SPILL_VU0\n#undef VQ_RELOAD_VU0\n"
                           "#undef VQ_POLL\n" + undefs;
  checked += kBaseTest;
  if (facts.empty() && c.quad.loops.empty())
    return spill + reload + vu0Call + quiet + kBaseQuiet + kPollInPlace + isa + restrictHead + locals +
           resumeSwitch(f, {}, false, {}) + c.out + tail;
  // Two bodies of the same text: the main one is entered only where the
  // context agrees with the entry's facts, so every path into a label gives
  // the host compiler the same constants; any other entry runs the wide
  // body, which knows nothing of them.
  const std::string name = hostFunctionName(f), wide = name + "_wide";
  std::string wideHead = isa + "[[gnu::noinline]] static void " + wide +
                         "(u8* __restrict rdram, R5900Context* __restrict ctx, PS2Runtime* runtime) {\n";
  return spill + reload + vu0Call + quiet + kBaseResume + kPollShared + wideHead + locals +
         resumeSwitch(f, {}, true, c.quad.loops, c.exits.all()) + c.out + kPollBlock + "}\n" +
         undefs + checked + isa + restrictHead + locals + resumeSwitch(f, facts, true, c.quad.loops) + c.out + kPollBlock +
         "  return;\nvq_wide:\n  " + wide +
         "(rdram, ctx, runtime);\n" + tail;
}

}  // namespace ee_translate
