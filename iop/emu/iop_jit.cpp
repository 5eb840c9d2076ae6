// The JIT's buffer, block table, trampoline and run. The trampoline is the
// first 224 bytes of the buffer: three jump slots blocks leave through, then
// the entry (prologue, dispatcher, exits, epilogue).
#include "iop/emu/iop_jit.h"

#include <algorithm>
#include <cstdlib>

#include "iop/emu/iop_jit_layout.h"
#include "iop/emu/iop_memory.h"
#include "platform/env_flags.h"

namespace halx::iop {

using namespace jit;

// The block table gets its full size here and is never resized, because the trampoline reads its
// raw address from the runtime. If the JIT is switched off or gets no buffer, enabled_ stays 0 and
// run answers Interpret.
IopJit::IopJit(IopMemory& memory, Allocator allocate) : memory_(&memory), blocks_(kSlots) {
  if (platform::envPresent("HALX_DISABLE_IOP_JIT")) return;  // present, whatever its value
  const bool ok = allocate ? allocate(buffer_, kBufferBytes) : buffer_.allocate(kBufferBytes);
  if (!ok || !buffer_.valid()) return;
  // Set before reset, so that a release from inside emitTrampoline can still clear it.
  enabled_ = 1;
  bindRuntime();
  runtime_.generation = 1;
  reset();
}

// run, compileBlock and flushAll test enabled_ before they touch the buffer, so clearing it keeps
// them away from released memory.
void IopJit::release() {
  buffer_.release();
  enabled_ = 0;
  entry_ = nullptr;
}

// Takes raw pointers into the memory object, so it has to run again whenever that object changes.
// The trampoline reloads them on each entry.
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

// Discards the blocks but keeps the trampoline below kCodeStart. The table must be emptied too,
// since its entries point at code that new blocks will overwrite.
void IopJit::flushAll() {
  if (!enabled_) return;
  writeOffset_ = kCodeStart;
  emptyTable();
  nextGeneration();
  platform::flushInstructionCache(buffer_.data(), kBufferBytes);
}

void IopJit::emptyTable() { std::fill(blocks_.begin(), blocks_.end(), IopJitBlock{}); }

void IopJit::nextGeneration() {
  // An empty slot has generation 0, so the counter skips it on wrapping: 0xFFFFFFFF is followed by
  // 1.
  if (++runtime_.generation == 0) runtime_.generation = 1;
}

IopJitExit IopJit::run(IopCpuContext& context, uint32_t budget, uint32_t& cyclesUsed) {
  cyclesUsed = 0;
  if (!enabled_ || budget == 0) return IopJitExit::Interpret;
  // Code may have been overwritten since the last run, so every block is dropped, not just those
  // on the written page.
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
  CodeEmitter e(buffer_.data(), kCodeStart);
  // The slots sit at offsets 0, 8 and 16, which puts the entry at 24. Blocks jump to these fixed
  // places, so order and alignment must agree with the layout constants.
  const size_t toDispatch = e.jmpRel32();
  e.align(8, 0xCC);
  const size_t toBudget = e.jmpRel32();
  e.align(8, 0xCC);
  const size_t toInterpret = e.jmpRel32();
  e.align(8, 0xCC);
  for (Gpr r : {rbx, rbp, r12, r13, r14, r15}) e.push(r);
  // Kept on the stack because the dispatcher reuses rdx and kBudget counts down; the epilogue pops
  // it to work out the cycles used.
  e.push(rdx);  // the initial budget
  e.movReg64(kCtx, rdi);
  e.movReg64(kRuntime, rsi);
  e.load64(kRam, kRuntime, kRtRam);
  e.load64(kDefined, kRuntime, kRtDefined);
  e.load64(kPages, kRuntime, kRtPages);
  e.movReg32(kBudget, rdx);
  e.storeImm32(kRuntime, kRtExit, 0);

  e.bind(toDispatch);
  // The test is signed, so a budget of 0x80000000 would look spent at once; run caps it at
  // 0x7FFFFFFF for that reason.
  e.aluImm32(kCmp, kBudget, 0);
  const size_t spent = e.jccRel32(kLe);
  e.load32(rax, kCtx, kPc);
  // The masked copy in rcx serves only the range check. eax keeps the segment bits, because a
  // block is tagged with its full pc.
  e.movReg32(rcx, rax);
  e.aluImm32(kAnd, rcx, kIopAddressMask);
  e.aluImm32(kCmp, rcx, kIopRamBytes);
  const size_t outside = e.jccRel32(kAe);
  e.testImm8(rax, 3);
  const size_t unaligned = e.jccRel32(kNe);
  e.movReg32(rcx, rax);
  e.shiftImm32(kShr, rcx, 2);
  e.aluImm32(kAnd, rcx, kSlots - 1);
  // Scales by the 16 bytes of an IopJitBlock. For pc 0x80001000 the slot is 0x400 and the offset
  // 0x4000; pc 0x1000 shares that slot and is told apart by the compare below.
  e.shiftImm32(kShl, rcx, 4);
  e.load64(rdx, kRuntime, kRtBlocks);
  e.addReg64(rdx, rcx);
  e.cmpRegMem32(rax, rdx, offsetof(IopJitBlock, pc));
  const size_t otherPc = e.jccRel32(kNe);
  e.load32(rcx, kRuntime, kRtGeneration);
  e.cmpRegMem32(rcx, rdx, offsetof(IopJitBlock, generation));
  const size_t stale = e.jccRel32(kNe);
  // A jump, not a call: blocks come back through the slots, so the stack stays as the epilogue
  // expects it.
  e.jumpMem64(rdx, offsetof(IopJitBlock, code));

  std::vector<size_t> toEpilogue;
  e.bind(toBudget);
  e.bind(spent);
  e.storeImm32(kRuntime, kRtExit, static_cast<uint32_t>(IopJitExit::BudgetExhausted));
  toEpilogue.push_back(e.jmpRel32());
  e.bind(otherPc);
  e.bind(stale);
  e.storeImm32(kRuntime, kRtExit, static_cast<uint32_t>(IopJitExit::NoBlock));
  toEpilogue.push_back(e.jmpRel32());
  e.bind(toInterpret);
  e.bind(outside);
  e.bind(unaligned);
  e.storeImm32(kRuntime, kRtExit, static_cast<uint32_t>(IopJitExit::Interpret));
  for (size_t at : toEpilogue) e.bind(at);
  e.pop(rax);
  // Initial budget minus what is left: 100 with 30 remaining returns 70.
  e.alu32(kSub, rax, kBudget);
  for (Gpr r : {r15, r14, r13, r12, rbp, rbx}) e.pop(r);
  e.ret();
  e.align(kCodeStart, 0xCC);
  if (e.overflowed()) release();  // the trampoline outgrew its 224 bytes: never run it
}

}  // namespace halx::iop
