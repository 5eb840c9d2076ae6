// What the dispatch and ABI entry points need of the EE kernel. The
// runtime's kernel binding implements it; tests attach doubles. Every
// caller goes through PS2Runtime::getScheduler and tests it for null.
#pragma once

#include "runtime/memory/r5900_context.h"

class EeKernelPort {
 public:
  virtual ~EeKernelPort() = default;

  // Moves `cycles` (at least 1) plus the runtime's charged cycles into EE
  // time, zeroes the budget and the charged cycles and sets a new budget. True
  // when the guest thread must give up the host now.
  virtual bool accountCycles(u32 cycles) = 0;

  // The kernel's syscall table (a guest-installed override first). False
  // for a number it does not know.
  virtual bool syscallTable(s32 number, u8* rdram, R5900Context* ctx, PS2Runtime* runtime) = 0;

  // Logs an unknown syscall and sets v0 = 0.
  virtual void reportUnimplementedSyscall(u8* rdram, R5900Context* ctx, PS2Runtime* runtime, u32 code) = 0;

  // Raises a cause on the DMAC controller (queues enabled handlers).
  virtual void raiseDmacInterrupt(u8* rdram, PS2Runtime* runtime, u32 cause) = 0;
};
