// What the trampoline and the block compiler share: the fixed host registers,
// the trampoline's offsets and the context and runtime field offsets.
#pragma once

#include <cstddef>

#include "iop/emu/iop_jit.h"
#include "iop/emu/r3000_interpreter.h"
#include "iop/emu/r3000_ops.h"
#include "platform/x64/x64_emitter.h"

namespace halx::iop::jit {

using platform::x64::CodeEmitter;
using enum platform::x64::Gpr;
using enum platform::x64::Cond;
using enum platform::x64::Alu;
using enum platform::x64::Shift;
using platform::x64::Alu;
using platform::x64::Cond;
using platform::x64::Gpr;
using platform::x64::Shift;

// Callee-saved except kPending: blocks call nothing, so the entry owns rsi.
constexpr Gpr kCtx = rbx, kRuntime = rbp, kRam = r12, kDefined = r13, kPages = r14, kBudget = r15, kPending = rsi;

constexpr size_t kToDispatcher = 0, kToBudgetExit = 8, kToInterpret = 16, kEntry = 24;

constexpr int32_t gprAt(uint32_t r) { return static_cast<int32_t>(offsetof(IopCpuContext, gpr) + 4 * r); }
constexpr int32_t kHi = offsetof(IopCpuContext, hi), kLo = offsetof(IopCpuContext, lo);
constexpr int32_t kPc = offsetof(IopCpuContext, pc);
constexpr int32_t kLoadRegister = offsetof(IopCpuContext, loadDelayRegister);
constexpr int32_t kLoadValue = offsetof(IopCpuContext, loadDelayValue);
constexpr int32_t kLoadPending = offsetof(IopCpuContext, loadDelayPending);
constexpr int32_t kBranchPending = offsetof(IopCpuContext, branchPending);
constexpr int32_t kBranchTarget = offsetof(IopCpuContext, branchTarget);
constexpr int32_t kYield = offsetof(IopCpuContext, yieldRequested);
static_assert(offsetof(IopCpuContext, exceptionRaised) == offsetof(IopCpuContext, yieldRequested) + 1,
              "blocks clear both flags with one 16-bit store");

constexpr int32_t kRtRam = offsetof(IopJitRuntime, ramBase);
constexpr int32_t kRtDefined = offsetof(IopJitRuntime, definedBase);
constexpr int32_t kRtPages = offsetof(IopJitRuntime, codePages);
constexpr int32_t kRtBlocks = offsetof(IopJitRuntime, blocks);
constexpr int32_t kRtGeneration = offsetof(IopJitRuntime, generation);
constexpr int32_t kRtExit = offsetof(IopJitRuntime, exitReason);
static_assert(sizeof(IopJitBlock) == 16, "the dispatcher scales the slot by 16");

// pendingLoad of a load into r0: nothing to write, but the interpreter still
// holds it pending for one instruction.
constexpr uint32_t kPendingR0 = 32;

inline uint32_t opcode(uint32_t w) { return w >> 26; }
inline uint32_t fieldRs(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t fieldRt(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t fieldRd(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t funct(uint32_t w) { return w & 63; }
inline uint32_t simm(uint32_t w) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w))); }

// A source operand r0 is the constant 0.
inline void loadReg(CodeEmitter& e, Gpr dst, uint32_t r) {
  if (r) e.load32(dst, kCtx, gprAt(r));
  else e.xorReg32(dst, dst);
}

// After an instruction that wrote register `written` (0: none): the pending
// load lands unless the instruction's own result replaced it.
inline void commit(CodeEmitter& e, uint32_t& pending, uint32_t written) {
  if (pending && pending != written && pending != kPendingR0) e.store32(kCtx, gprAt(pending), kPending);
  pending = 0;
}

// Hands the pending load to the interpreter: every compiled load already wrote
// its register number and value to the context, as the interpreter does.
inline void storePending(CodeEmitter& e) { e.storeImm8(kCtx, kLoadPending, 1); }

// r = cc ? 1 : 0.
inline void setccZx(CodeEmitter& e, Cond cc, Gpr r) {
  e.setcc(cc, r);
  e.zxReg8(r, r);
}

// A row with an inline emitter (the others end the block).
bool isCompilable(uint32_t word);
// A compilable row or a branch, and not an import stub (word, next).
bool canStartBlock(uint32_t word, uint32_t next);

// The interpreter's owner counts one cycle per step; compiled code charges
// the row's cycles, the same while every row costs one.
constexpr bool everyRowCostsOne() {
  for (const R3000OpInfo& o : kR3000Ops)
    if (o.cycles != 1) return false;
  return true;
}
static_assert(everyRowCostsOne(), "compiled code and the interpreter's owner would count cycles apart");

// One instruction's cycles off the budget; the sign flag tells it ran out.
inline void charge(CodeEmitter& e, R3000Op op) {
  if (r3000Info(op).cycles == 1) e.dec32(kBudget);
  else e.aluImm32(kSub, kBudget, r3000Info(op).cycles);
}

// A jump to an offset within the buffer, such as the trampoline's slots.
inline void jumpTo(CodeEmitter& e, uint64_t target) { e.patchRel32(e.jmpRel32(), target); }

}  // namespace halx::iop::jit
