// The IOP JIT's interface, shipped disabled: every run answers Interpret and
// no block compiles, so the interpreter runs everything. The memory's code
// pages and generation are already kept for it.
#pragma once

#include <cstdint>

namespace halx::iop {

class IopMemory;
struct IopCpuContext;

enum class IopJitExit : uint8_t { BudgetExhausted = 0, NoBlock = 1, Interpret = 2 };

class IopJit {
 public:
  explicit IopJit(IopMemory& memory) : memory_(&memory) {}
  bool enabled() const { return false; }
  IopJitExit run(IopCpuContext&, uint32_t maxCycles, uint32_t& cyclesUsed) {
    cyclesUsed = 0;
    return IopJitExit::Interpret;
  }
  bool compileBlock(uint32_t) { return false; }
  // After a reset or state load: compiled code is dropped.
  void rebindMemory(IopMemory& memory) { memory_ = &memory; }

 private:
  IopMemory* memory_;
};

}  // namespace halx::iop
