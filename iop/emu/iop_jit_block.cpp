// Block formation: the walk over the guest instructions, branches with their
// delay slots, the block's end and its out-of-line side exits, and entering
// the finished block in the table.
//
// A branch writes its decision to the context at once (branchPending = taken,
// branchTarget = target or 0), exactly as the interpreter leaves them after
// the branch, so any exit in the delay slot resumes as the interpreter would,
// including a not-taken branch whose slot then runs as an ordinary instruction.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "iop/emu/iop_jit.h"
#include "iop/emu/iop_jit_layout.h"
#include "iop/emu/iop_memory.h"

namespace halx::iop {

using namespace jit;

namespace {

// What a branch row tests and links: taken when rs compares to rt (or to 0)
// by `taken`; kO for the jumps, which always are.
struct BranchForm {
  Cond taken;
  bool againstRt;
  bool links;  // r31 = pc + 8, taken or not (JALR: rd, or r31 for rd 0)
};

BranchForm branchForm(R3000Op op) {
  using O = R3000Op;
  switch (op) {
    case O::Beq: return {kE, true, false};
    case O::Bne: return {kNe, true, false};
    case O::Blez: return {kLe, false, false};
    case O::Bgtz: return {kG, false, false};
    case O::Bltz: return {kL, false, false};
    case O::Bgez: return {kGe, false, false};
    case O::Bltzal: return {kL, false, true};
    case O::Bgezal: return {kGe, false, true};
    case O::J: case O::Jr: return {kO, false, false};
    case O::Jal: case O::Jalr: return {kO, false, true};
    default: throw std::logic_error(std::string("IOP JIT: not a branch row: ") + r3000Info(op).name);
  }
}

uint32_t linkRegister(R3000Op op, uint32_t w) {
  if (!branchForm(op).links) return 0;
  return op == R3000Op::Jalr && fieldRd(w) ? fieldRd(w) : 31;
}

// Writes branchPending and branchTarget as the interpreter leaves them.
void emitDecision(CodeEmitter& e, uint32_t pc, R3000Op op, uint32_t w) {
  const R3000Kind kind = r3000Info(op).kind;
  if (kind == R3000Kind::Jump) {
    e.storeImm32(kCtx, kBranchTarget, ((pc + 4) & 0xF0000000) | ((w & 0x03FFFFFF) << 2));
    e.storeImm8(kCtx, kBranchPending, 1);
    return;
  }
  if (kind == R3000Kind::JumpReg) {
    loadReg(e, rax, fieldRs(w));  // after the link: JALR with rd = rs jumps to the link
    e.store32(kCtx, kBranchTarget, rax);
    e.storeImm8(kCtx, kBranchPending, 1);
    return;
  }
  const BranchForm form = branchForm(op);
  loadReg(e, rax, fieldRs(w));
  if (form.againstRt) {
    loadReg(e, rcx, fieldRt(w));
    e.alu32(kCmp, rax, rcx);
  } else {
    e.aluImm32(kCmp, rax, 0);
  }
  setccZx(e, form.taken, rdx);
  e.store8(kCtx, kBranchPending, rdx);
  e.dec32(rdx);  // taken: 0, else all ones
  e.not32(rdx);
  e.aluImm32(kAnd, rdx, pc + 4 + (static_cast<uint32_t>(static_cast<int16_t>(w)) << 2));
  e.store32(kCtx, kBranchTarget, rdx);
}

// pc = the decision, branchPending cleared; branchTarget stays as the interpreter keeps it.
void emitCompleteBranch(CodeEmitter& e, uint32_t pc, R3000Op op) {
  if (branchForm(op).taken == kO) {
    e.load32(rax, kCtx, kBranchTarget);
  } else {
    e.movImm32(rax, pc + 8);
    e.cmpMemImm8(kCtx, kBranchPending, 0);
    const size_t notTaken = e.jccRel32(kE);
    e.load32(rax, kCtx, kBranchTarget);
    e.bind(notTaken);
  }
  e.store32(kCtx, kPc, rax);
  e.storeImm8(kCtx, kBranchPending, 0);
}

}  // namespace

void IopJit::emitBranch(CodeEmitter& e, uint32_t pc, uint32_t w, uint32_t& pending,
                        std::vector<IopJitExitStub>& exits) const {
  const R3000Op op = decodeR3000(w);
  charge(e, op);
  exits.push_back({e.jccRel32(kS), pc, pending, 1, 0});
  const uint32_t link = linkRegister(op, w);
  if (link) e.storeImm32(kCtx, gprAt(link), pc + 8);
  emitDecision(e, pc, op, w);
  commit(e, pending, link);  // the branch read the old values, as in the interpreter
  const uint32_t slot = (pc + 4) & kIopAddressMask;
  const uint32_t slotWord = wordAt(slot), nextWord = slot + 7 < kIopRamBytes ? wordAt(slot + 4) : 0;
  const R3000Op slotOp = decodeR3000(slotWord);
  if (slot + 3 >= kIopRamBytes || isR3000Branch(slotOp) || !canStartBlock(slotWord, nextWord)) {
    e.storeImm32(kCtx, kPc, pc + 4);  // the interpreter runs the slot and completes the branch
    jumpTo(e, kToInterpret);
    return;
  }
  charge(e, slotOp);
  exits.push_back({e.jccRel32(kS), pc + 4, 0, 1, 0});
  emitInstruction(e, pc + 4, slotWord, pending, exits);
  emitCompleteBranch(e, pc, op);
  if (pending) storePending(e);
  jumpTo(e, pending ? kToInterpret : kToDispatcher);
}

void IopJit::emitBlockEnd(CodeEmitter& e, uint32_t endPc, uint32_t pending) const {
  e.storeImm32(kCtx, kPc, endPc);
  const uint32_t m = endPc & kIopAddressMask;
  bool chain = false;
  if (!pending && m + 3 < kIopRamBytes) chain = canStartBlock(wordAt(m), m + 7 < kIopRamBytes ? wordAt(m + 4) : 0);
  if (pending) storePending(e);
  jumpTo(e, chain ? kToDispatcher : kToInterpret);
}

void IopJit::emitStubs(CodeEmitter& e, const std::vector<IopJitExitStub>& exits) const {
  for (const IopJitExitStub& x : exits) {
    e.bind(x.patchOffset);
    if (x.budgetExit) e.xorReg32(kBudget, kBudget);  // the whole budget counts as used
    else if (x.refundCycle) e.inc32(kBudget);  // the interpreter counts this instruction
    if (x.pendingLoadRegister) storePending(e);
    e.storeImm32(kCtx, kPc, x.pc);
    jumpTo(e, x.budgetExit ? kToBudgetExit : kToInterpret);
  }
}

bool IopJit::compileBlock(uint32_t pc) {
  const uint32_t start = pc & kIopAddressMask;
  if (!enabled_ || (pc & 3) || start + 3 >= kIopRamBytes) return false;
  if (!canStartBlock(wordAt(start), start + 7 < kIopRamBytes ? wordAt(start + 4) : 0)) return false;
  if (memory_->codeGeneration() != memoryGeneration_) {  // a write since the last run: drop stale blocks first
    memoryGeneration_ = memory_->codeGeneration();
    emptyTable();
    nextGeneration();
  }
  if (writeOffset_ + kBlockBytes > kBufferBytes) flushAll();
  const size_t begin = (writeOffset_ + 15) & ~size_t{15};
  CodeEmitter e(buffer_.data(), std::min(begin + kBlockBytes, kBufferBytes), begin);
  // The interpreter clears both flags before every instruction; the block's
  // first instruction always starts (the dispatcher saw budget left).
  e.storeImm16(kCtx, kYield, 0);
  std::vector<IopJitExitStub> exits;
  uint32_t pending = 0, a = pc, count = 0;
  for (;;) {
    const uint32_t m = a & kIopAddressMask;
    const uint32_t w = wordAt(m), next = m + 7 < kIopRamBytes ? wordAt(m + 4) : 0;
    if (m + 3 >= kIopRamBytes || !canStartBlock(w, next)) {
      emitBlockEnd(e, a, pending);
      break;
    }
    const R3000Op op = decodeR3000(w);
    if (isR3000Branch(op)) {
      emitBranch(e, a, w, pending, exits);
      a += 8;
      break;
    }
    charge(e, op);
    exits.push_back({e.jccRel32(kS), a, pending, 1, 0});
    emitInstruction(e, a, w, pending, exits);
    // A completed ordinary instruction leaves no branch target; one that
    // faults (a side exit above) leaves the target as it was.
    if (a == pc) e.storeImm32(kCtx, kBranchTarget, 0);
    a += 4;
    if (++count == kMaxInstructions) {
      emitBlockEnd(e, a, pending);
      break;
    }
  }
  emitStubs(e, exits);
  if (e.overflowed()) return false;  // never entered truncated; nothing was committed
  writeOffset_ = e.position();
  memory_->markCodePages(start, std::min<uint32_t>(start + (a - pc), kIopRamBytes));
  memoryGeneration_ = memory_->codeGeneration();
  IopJitBlock& slot = blocks_[(pc >> 2) & (kSlots - 1)];
  slot = {static_cast<int32_t>(pc), runtime_.generation, reinterpret_cast<uint64_t>(buffer_.data() + begin)};
  ++blocksCompiled_;
  return true;
}

}  // namespace halx::iop
