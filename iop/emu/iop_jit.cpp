// The JIT's buffer, block table, trampoline and run. The trampoline is the
// first 224 bytes of the buffer: three jump slots blocks leave through, then
// the entry (prologue, dispatcher, exits, epilogue).
#include "iop/emu/iop_jit.h"

#include <algorithm>
#include <cstdlib>

#include "iop/emu/iop_jit_layout.h"
#include "iop/emu/iop_memory.h"

namespace halx::iop {

using namespace jit;

IopJit::IopJit(IopMemory& memory, Allocator allocate) : memory_(&memory), blocks_(kSlots) {
  if (std::getenv("HALX_DISABLE_IOP_JIT")) return;  // present, whatever its value
  const bool ok = allocate ? allocate(buffer_, kBufferBytes) : buffer_.allocate(kBufferBytes);
  if (!ok || !buffer_.valid()) return;
  enabled_ = 1;
  bindRuntime();
  runtime_.generation = 1;
  reset();
}

void IopJit::release() {
  buffer_.release();
  enabled_ = 0;
  entry_ = nullptr;
}

void IopJit::bindRuntime() {
  runtime_.ramBase = reinterpret_cast<uint64_t>(memory_->ram());
  runtime_.definedBase = reinterpret_cast<uint64_t>(memory_->definedBytes());
  runtime_.codePages = reinterpret_cast<uint64_t>(memory_->codePages());
  runtime_.blocks = reinterpret_cast<uint64_t>(blocks_.data());
  memoryGeneration_ = memory_->codeGeneration();
}

void IopJit::reset() {
  emitTrampoline();
  writeOffset_ = kCodeStart;
  entry_ = reinterpret_cast<Entry>(buffer_.data() + kEntry);
  platform::flushInstructionCache(buffer_.data(), kCodeStart);
}

void IopJit::rebindMemory(IopMemory& memory) {
  memory_ = &memory;
  if (!enabled_) return;
  bindRuntime();
  flushAll();
}

void IopJit::flushAll() {
  if (!enabled_) return;
  writeOffset_ = kCodeStart;
  emptyTable();
  nextGeneration();
  platform::flushInstructionCache(buffer_.data(), kBufferBytes);
}

void IopJit::emptyTable() { std::fill(blocks_.begin(), blocks_.end(), IopJitBlock{}); }

void IopJit::nextGeneration() {
  if (++runtime_.generation == 0) runtime_.generation = 1;
}

IopJitExit IopJit::run(IopCpuContext& context, uint32_t budget, uint32_t& cyclesUsed) {
  cyclesUsed = 0;
  if (!enabled_ || budget == 0) return IopJitExit::Interpret;
  if (memory_->codeGeneration() != memoryGeneration_) {
    memoryGeneration_ = memory_->codeGeneration();
    emptyTable();
    nextGeneration();
  }
  // Compiled code counts the budget as signed 32 bits.
  cyclesUsed = entry_(&context, &runtime_, std::min<uint32_t>(budget, 0x7FFFFFFF));
  compiledCycles_ += cyclesUsed;
  return static_cast<IopJitExit>(runtime_.exitReason);
}

// Entry (context rdi, runtime rsi, budget edx) -> cycles used in eax.
void IopJit::emitTrampoline() {
  IopJitEmitter e(buffer_.data(), 0, kCodeStart);
  const size_t toDispatch = e.jmp();
  e.align(8, 0xCC);
  const size_t toBudget = e.jmp();
  e.align(8, 0xCC);
  const size_t toInterpret = e.jmp();
  e.align(8, 0xCC);
  for (X86Reg r : {RBX, RBP, R12, R13, R14, R15}) e.push(r);
  e.push(RDX);  // the initial budget
  e.mov64(kCtx, RDI);
  e.mov64(kRuntime, RSI);
  e.mov64Load(kRam, kRuntime, kRtRam);
  e.mov64Load(kDefined, kRuntime, kRtDefined);
  e.mov64Load(kPages, kRuntime, kRtPages);
  e.mov32(kBudget, RDX);
  e.store32Imm(kRuntime, kRtExit, 0);

  e.bind(toDispatch);
  e.alu32Imm(kCmp, kBudget, 0);
  const size_t spent = e.jcc(kLessEq);
  e.mov32Load(RAX, kCtx, kPc);
  e.mov32(RCX, RAX);
  e.alu32Imm(kAnd, RCX, kIopAddressMask);
  e.alu32Imm(kCmp, RCX, kIopRamBytes);
  const size_t outside = e.jcc(kAboveEq);
  e.testImm(RAX, 3);
  const size_t unaligned = e.jcc(kNe);
  e.mov32(RCX, RAX);
  e.shiftImm(kShr, RCX, 2);
  e.alu32Imm(kAnd, RCX, kSlots - 1);
  e.shiftImm(kShl, RCX, 4);
  e.mov64Load(RDX, kRuntime, kRtBlocks);
  e.alu64(kAdd, RDX, RCX);
  e.alu32Load(kCmp, RAX, RDX, offsetof(IopJitBlock, pc));
  const size_t otherPc = e.jcc(kNe);
  e.mov32Load(RCX, kRuntime, kRtGeneration);
  e.alu32Load(kCmp, RCX, RDX, offsetof(IopJitBlock, generation));
  const size_t stale = e.jcc(kNe);
  e.jmpIndirect(RDX, offsetof(IopJitBlock, code));

  std::vector<size_t> toEpilogue;
  e.bind(toBudget);
  e.bind(spent);
  e.store32Imm(kRuntime, kRtExit, static_cast<uint32_t>(IopJitExit::BudgetExhausted));
  toEpilogue.push_back(e.jmp());
  e.bind(otherPc);
  e.bind(stale);
  e.store32Imm(kRuntime, kRtExit, static_cast<uint32_t>(IopJitExit::NoBlock));
  toEpilogue.push_back(e.jmp());
  e.bind(toInterpret);
  e.bind(outside);
  e.bind(unaligned);
  e.store32Imm(kRuntime, kRtExit, static_cast<uint32_t>(IopJitExit::Interpret));
  for (size_t at : toEpilogue) e.bind(at);
  e.pop(RAX);
  e.alu32(kSub, RAX, kBudget);
  for (X86Reg r : {R15, R14, R13, R12, RBP, RBX}) e.pop(r);
  e.ret();
  e.align(kCodeStart, 0xCC);
  if (e.failed()) release();  // the trampoline outgrew its 224 bytes: never run it
}

}  // namespace halx::iop
