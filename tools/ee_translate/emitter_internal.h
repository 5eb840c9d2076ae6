// Shared by the emitter files: the per-function emission state, operand
// spellings and one emitter per operation (emit_<Op>, listed by
// r5900_ops.def). Not part of the generator's interface.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/ee_translate/emitter.h"
#include "tools/ee_translate/float_lanes.h"
#include "tools/ee_translate/quad_loops.h"
#include "tools/ee_translate/r5900_decoder.h"
#include "tools/ee_translate/vu0_runs.h"

namespace ee_translate::emit {

struct BaseExits {
  std::set<uint32_t> bases;      // test the base register (a plain base past them)
  std::set<uint32_t> addresses;  // test the address, and take the address form
  std::set<uint32_t> all() const {
    std::set<uint32_t> a = bases;
    a.insert(addresses.begin(), addresses.end());
    return a;
  }
};

// A callee emitted in its caller's body (inline_call.cpp): its returns
// continue at `done`, its other exits finish the call as dispatch would.
struct InlineSite {
  uint32_t entry = 0;    // the callee's start, the JAL's target
  uint32_t ret = 0;      // the caller's return point (JAL pc + 8)
  std::string done;      // label after the body
  // The return point has entry facts: an exit through the runtime checks
  // them once the registers are reloaded (a plain return brings the
  // caller's own values, which need no check: the host compiler sees them).
  bool checked = false;
};

struct Ctx {
  const ElfImage& elf;
  const ModuleAnalysis& mod;
  const GuestFunctionInfo& f;
  const EmitOptions& opt;
  std::string out;
  bool inSlot = false;
  uint32_t pc = 0;       // instruction being emitted
  uint32_t branch = 0;   // its branch when it sits in a delay slot, else 0
  uint64_t used = 0;     // guest registers the function touches (kept in locals);
  uint64_t written = 0;  // bits 32..35 are HI, LO, HI1, LO1
  bool loops = false;    // a back edge charges: the budget lives in locals
  uint64_t fused = 0;    // float registers kept in locals (bit 32: the accumulator)
  uint64_t fwritten = 0;
  bool fcr31Used = false;  // FCR31 kept in the local vq_fcr31
  bool fcr31Written = false;
  std::vector<Insn> code{};  // the function's words from f.start, decoded once for the planning passes
  FloatLanePlan lanes{};   // float operations run four wide (float_lanes.h)
  Vu0RunPlan vu0Runs{};    // VU0 arithmetic tested once per run (vu0_runs.h)
  std::set<uint32_t> returnFacts;     // labels with entry facts (a call returning there checks them)
  std::set<uint32_t> returnsChecked;  // those a call returns to
  std::set<uint32_t> stackGuards;     // loop headers that test sp (stack_guard.cpp)
  BaseExits exits;                    // accesses that leave for the wide body (base_exits.cpp)
  QuadLoopPlan quad{};                // loops whose quadword accesses one test covers (quad_loops.cpp)
  // General registers held whole in vector locals qN beside gN (planned
  // before emission, vector_registers.cpp); gN stays the low 64 bits.
  uint64_t vecRegs = 0;
  uint64_t vecSet = 0;   // those the current instruction wrote whole
  bool probing = false;  // a planning pass: 128-bit accesses only recorded
  uint64_t vecWanted = 0;
  bool saUsed = false;  // SA kept in the local vq_sa
  bool saWritten = false;
  uint64_t vfUsed = 0;  // VU0 registers in __m128 locals (bit 32: the accumulator)
  uint64_t vfWritten = 0;
  const InlineSite* site = nullptr;   // set while a callee is emitted in place
  uint64_t inlineWritten = 0;         // registers inlined callees write
  // Calls whose callee is emitted in place (planned before the facts,
  // inline_call.cpp): call pc -> the registers the callee's words write.
  std::map<uint32_t, uint64_t> inlinePlan{};


  void ln(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out += "  ";
    out += buf;
    out += '\n';
  }
  bool local(uint32_t pc) const { return pc >= f.start && pc < f.end; }
};

using EmitFn = void (*)(Ctx&, const Insn&);


// What a conditional branch tells about a register on each of its sides.
// Compiled code tests a set-on-less-than result against zero (a range test
// before a switch, a loop bound): the result is 0 or 1, so each side of the
// branch knows it, when the set runs on every way to the branch and nothing
// in between may change the register. The branch writes that value out on
// each side; the host compiler can then branch on the compare itself
// instead of keeping its result alive for the exits that store the
// register.
struct BranchSides {
  unsigned reg = 0;  // 0: nothing known
  bool oneWhenTaken = false;
};

// One instruction ahead of a branch, and whether control may reach the one
// after it other than through it (a label or resume point there).
struct Ahead {
  Insn insn;
  bool enteredAfter = false;
};
// branch and its delay slot; ahead: the instructions before the branch,
// nearest first, as far as the search may look.
BranchSides branchSides(const std::vector<Ahead>& ahead, const Insn& branch, const Insn& slot);
// Stack guards (stack_guard.cpp): the back edges' targets, among labels,
// of loops that read the stack pointer. code holds the function's words
// from start.
std::set<uint32_t> stackGuardHeaders(uint32_t start, const std::vector<Insn>& code, const std::set<uint32_t>& labels);
std::set<uint32_t> stackGuardHeaders(const Ctx& c);
// An aligned access of base + offset takes the based form (ee_prelude's
// loadBased): offsets below kBasedSpan share the one plain-base bound.
bool based(const Insn& i);
// Base exits (base_exits.cpp): the accesses, among code from start, that
// test their base or their address for the main body. entries: where
// control may come in other than by falling through; closed: pc ranges,
// ends included, where the wide body cannot resume.
BaseExits baseExits(uint32_t start, const std::vector<Insn>& code, const std::set<uint32_t>& entries,
                    const std::vector<std::pair<uint32_t, uint32_t>>& closed);
BaseExits baseExits(const Ctx& c, const std::set<uint32_t>& entries);
// Quadword loops (quad_loops.cpp): the plan for c's function; at a planned
// head, its resume label and test; the label's name; whether an access is
// one the test covers; the funnel load a QFSRV at c.pc may use instead
// ("" when none).
void planQuadLoops(Ctx& c);
void emitQuadGuard(Ctx& c, uint32_t pc);
std::string quadHeadLabel(uint32_t pc);
// A tested base's host row pointer (set by the test), and their declarations.
std::string rowLocal(unsigned reg);
std::string quadLocals(const Ctx& c);
bool quadPlain(const Ctx& c, const Insn& i);
// The step of a base the test covers, as a 64-bit add there; false: not one.
bool emitQuadStep(Ctx& c, const Insn& i);
std::string quadFunnel(Ctx& c);
LaneForm laneForm(const Ctx& c);
// The instruction at pc, decoded.
Insn insnAt(const Ctx& c, uint32_t pc);
// The delay-slot instruction of `branch`, inside its bracket.
void emitSlot(Ctx& c, const Insn& branch);
// After a call's reload: where the return point has entry facts, the check
// that keeps the specialised body on them.
void afterCall(Ctx& c, uint32_t returnPc);
// The function's words, start to end, with a label at each pc in need;
// gives the end.
uint32_t emitBody(Ctx& c, std::set<uint32_t> need);
// A translated function of this module starting at pc, or null.
const GuestFunctionInfo* knownFunction(const Ctx& c, uint32_t pc);
// The calls of c's function whose callees are small leaves, to be emitted
// in place (inline_call.cpp): fills c.inlinePlan.
void planInlinedCalls(Ctx& c);
// A JAL to the known function f emitted in place, when the plan has it;
// false: nothing emitted.
bool emitInlinedCall(Ctx& c, const GuestFunctionInfo& f, uint32_t target, uint32_t pc);
// ctx->pc = target, the registers spilled, then dispatchBranch of kind; a
// false answer returns, else the reload and the return point's check.
void callThroughDispatch(Ctx& c, const std::string& target, uint32_t pc, const char* kind, const char* name);
// Inside an inlined callee: its return to `target` (an expression), and
// the end of an exit through the runtime (pc stored, registers spilled)
// given the yield count from before that exit's runtime calls.
void inlineReturn(Ctx& c, const std::string& target);
void inlineFinish(Ctx& c, const std::string& yields);
// Before a table load (analysis: tableLoads), the jump its JR would take.
void tableLoadDispatch(Ctx& c, const Insn& i, const std::vector<GuestFunctionInfo::TableLoad>& tables);

// ---- operand spellings (r0 folds to a constant) ----------------------------
// The low 64 bits of each guest register a function uses live in a host
// local gN for the whole function: loaded at entry, written back (VQ_SPILL)
// before anything that leaves the function or runs other guest code, and
// reloaded (VQ_RELOAD) after a call returns. Bits 64..127 stay in ctx.
// The generator is single-threaded; `cur` is the function being emitted.
extern Ctx* cur;
std::string u64r(unsigned n);
std::string s64r(unsigned n);
std::string u32r(unsigned n);
std::string w(unsigned n);  // destination spelling; marks the register written
// Float registers 0..31 and the accumulator (32) in locals fN / facc.
std::string fr(unsigned n);
std::string fw(unsigned n);
std::string hex(uint32_t v);
std::string addr(const Insn& i);  // effective address expression
// A load of width "8".."128" at an address expression, through the slow
// path when the address is not plain RDRAM.
std::string ld(const Ctx& c, const char* w, const std::string& a);
void set32(Ctx& c, unsigned rd, const std::string& e);
void set64(Ctx& c, unsigned rd, const std::string& e);

// A register's vector local: "" when n is not held whole in one. The
// destination form marks it written whole by this instruction.
std::string vecr(unsigned n);
std::string vecw(unsigned n);
// VU0 register n (32: the accumulator) in its __m128 local.
std::string vfr(unsigned n);
std::string vfw(unsigned n);
// SA in its local: read and destination spellings.
std::string shiftAmount();
std::string shiftAmountDest();
// Planning and upkeep of the vector locals (vector_registers.cpp).
uint64_t planVectorRegisters(const Ctx& c);
void probeExt(Ctx& c, const Insn& i);  // emit_ext.cpp
// After an instruction: vector locals whose low half an integer write changed.
void syncVectors(Ctx& c);
// Declarations, spill and reload of the vector locals; vu0Call defines the
// spill and reload of the VU0 locals alone, around a microprogram call.
void vectorLocals(const Ctx& c, std::string& locals, std::string& spill, std::string& reload,
                  std::string& vu0Call);
// What a function's definitions start with: a function that keeps vector
// or float locals is built twice, for the generic host and for hosts with
// AVX2, the copy picked when the program loads.
std::string hostIsaPrefix(const Ctx& c);

// HI/LO pairs are cached like the registers (pseudo-registers 32..35).
inline constexpr const char* kPairLocal[4] = {"ghi", "glo", "ghi1", "glo1"};
inline constexpr const char* kPairSlot[4] = {"ctx->hi", "ctx->lo", "ctx->hi1", "ctx->lo1"};

#define X(name, mn, fmt, flow) void emit_##name(Ctx& c, const Insn& i);
#include "tools/ee_translate/r5900_ops.def"
#undef X

}  // namespace ee_translate::emit
