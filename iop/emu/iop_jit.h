// The IOP JIT: straight runs of R3000A code compiled into x86-64 blocks in a
// 4 MiB read-write-execute buffer, found through a direct-mapped table keyed
// by the full pc and chained through one dispatcher. Compiled code leaves the
// context, RAM, defined bytes and cycle counts exactly as the interpreter
// would; whatever it cannot reproduce cheaply it hands to the interpreter.
// Nothing of it is saved. Switched off by HALX_DISABLE_IOP_JIT being present.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/exec_memory.h"

namespace platform::x64 {
class CodeEmitter;
}

namespace halx::iop {

class IopMemory;
struct IopCpuContext;

enum class IopJitExit : uint8_t { BudgetExhausted = 0, NoBlock = 1, Interpret = 2 };

struct IopJitBlock {
  int32_t pc = -1;  // full guest pc, segment bits included; -1 empty
  uint32_t generation = 0;
  uint64_t code = 0;
};

// Read by the trampoline and compiled code; field offsets are baked into it.
struct IopJitRuntime {
  uint64_t ramBase = 0;
  uint64_t definedBase = 0;
  uint64_t codePages = 0;
  uint64_t blocks = 0;
  uint32_t generation = 1;
  uint32_t exitReason = 0;
};

struct IopJitExitStub {
  uint64_t patchOffset = 0;
  uint32_t pc = 0;
  uint32_t pendingLoadRegister = 0;
  uint8_t budgetExit = 0;
  uint8_t refundCycle = 0;
};

class IopJit {
 public:
  static constexpr size_t kBufferBytes = 0x400000;
  static constexpr size_t kBlockBytes = 0x4000;
  static constexpr size_t kCodeStart = 224;
  static constexpr uint32_t kSlots = 8192;
  static constexpr uint32_t kMaxInstructions = 24;
  // Test seam: replaces the buffer's allocation.
  using Allocator = bool (*)(platform::ExecutableMemory& buffer, size_t bytes);

  explicit IopJit(IopMemory& memory, Allocator allocate = nullptr);
  ~IopJit() { release(); }
  IopJit(const IopJit&) = delete;
  IopJit& operator=(const IopJit&) = delete;

  bool enabled() const { return enabled_ != 0; }
  // budget: 1 .. 2^31 - 1 cycles; cyclesUsed never exceeds it.
  IopJitExit run(IopCpuContext& context, uint32_t budget, uint32_t& cyclesUsed);
  bool compileBlock(uint32_t pc);
  // After a reset or state load: compiled code is dropped.
  void rebindMemory(IopMemory& memory);
  void flushAll();
  void release();

  // Introspection for tests and the benchmark.
  size_t writeOffset() const { return writeOffset_; }
  uint32_t generation() const { return runtime_.generation; }
  void setGeneration(uint32_t generation) { runtime_.generation = generation; }
  const IopJitBlock& slot(uint32_t pc) const { return blocks_[(pc >> 2) & (kSlots - 1)]; }
  void setWriteOffset(size_t offset) { writeOffset_ = offset; }
  const uint8_t* code() const { return buffer_.data(); }
  // Guest instructions completed by compiled code and blocks compiled, since construction.
  uint64_t compiledCycles() const { return compiledCycles_; }
  uint64_t blocksCompiled() const { return blocksCompiled_; }

 private:
  void reset();
  void emptyTable();
  void nextGeneration();
  void bindRuntime();
  void emitTrampoline();
  uint32_t wordAt(uint32_t physical) const;
  void emitInstruction(platform::x64::CodeEmitter& e, uint32_t pc, uint32_t word, uint32_t& pendingLoad,
                       std::vector<IopJitExitStub>& exits) const;
  void emitBranch(platform::x64::CodeEmitter& e, uint32_t pc, uint32_t word, uint32_t& pendingLoad,
                  std::vector<IopJitExitStub>& exits) const;
  void emitBlockEnd(platform::x64::CodeEmitter& e, uint32_t endPc, uint32_t pendingLoad) const;
  void emitStubs(platform::x64::CodeEmitter& e, const std::vector<IopJitExitStub>& exits) const;

  IopMemory* memory_;
  uint8_t enabled_ = 0;
  platform::ExecutableMemory buffer_;
  size_t writeOffset_ = kCodeStart;
  uint64_t memoryGeneration_ = 0;
  IopJitRuntime runtime_;
  std::vector<IopJitBlock> blocks_;
  using Entry = uint32_t (*)(IopCpuContext*, IopJitRuntime*, uint32_t);
  Entry entry_ = nullptr;
  uint64_t compiledCycles_ = 0;
  uint64_t blocksCompiled_ = 0;
};

}  // namespace halx::iop
