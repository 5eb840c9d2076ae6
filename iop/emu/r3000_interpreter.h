// The IOP's R3000A: its register context and a one-instruction interpreter
// with branch delay slots, the load delay (a write to the loaded register in
// the delay slot wins), overflow and alignment traps and the exception entry.
// These are the reference semantics compiled code must reproduce exactly.
#pragma once

#include <cstdint>
#include <optional>

namespace halx::iop {

class IopMemory;

enum IopReg : uint32_t { kRegV0 = 2, kRegA0 = 4, kRegA1 = 5, kRegA2 = 6, kRegA3 = 7, kRegGp = 28, kRegSp = 29, kRegRa = 31 };
enum IopCop0 : uint32_t { kCop0BadVAddr = 8, kCop0Status = 12, kCop0Cause = 13, kCop0Epc = 14 };
enum IopException : uint32_t {
  kExcInterrupt = 0,
  kExcAddressLoad = 4,
  kExcAddressStore = 5,
  kExcSyscall = 8,
  kExcBreak = 9,
  kExcReserved = 10,
  kExcOverflow = 12,
};

struct IopCpuContext {
  uint32_t gpr[32] = {};
  uint32_t hi = 0, lo = 0;
  uint32_t pc = 0;
  uint32_t cop0[32] = {};
  uint32_t loadDelayRegister = 0;
  uint32_t loadDelayValue = 0;
  uint8_t loadDelayPending = 0;
  uint8_t branchPending = 0;
  uint32_t branchTarget = 0;
  uint8_t finished = 0;        // set by the owner at a return sentinel or outside RAM
  uint8_t yieldRequested = 0;  // set by kernel services; cleared by every step
  uint8_t exceptionRaised = 0;
};

class R3000Interpreter {
 public:
  explicit R3000Interpreter(IopMemory& memory) : memory_(&memory) {}
  void rebind(IopMemory& memory) { memory_ = &memory; }

  // Executes one instruction; false when the context is finished afterwards.
  bool step(IopCpuContext& context);

  // Enters the exception vector and returns it; drops pending load and branch.
  static uint32_t raiseException(IopCpuContext& context, uint32_t code, uint32_t faultPc, bool inDelaySlot,
                                 std::optional<uint32_t> badAddress = std::nullopt);

 private:
  IopMemory* memory_;
};

}  // namespace halx::iop
