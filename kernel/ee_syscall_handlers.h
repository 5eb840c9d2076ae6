// Internal helpers shared by the kernel-call handler files.
#pragma once

#include <cstring>

#include "kernel/ee_scheduler.h"
#include "kernel/ee_syscalls.h"
#include "runtime/memory/guest_heap.h"
#include "runtime/memory/ps2_memory.h"

namespace ps2_syscalls {

// v0 as a whole register: the 32-bit result sign-extended, high half 0.
inline void setV0(R5900Context& c, s32 value) {
  c.gpr[GPR_V0].d[0] = static_cast<u64>(static_cast<s64>(value));
  c.gpr[GPR_V0].d[1] = 0;
}
inline u32 arg(const R5900Context& c, u32 index) { return c.gpr[GPR_A0 + index].w[0]; }
inline s32 sarg(const R5900Context& c, u32 index) { return static_cast<s32>(c.gpr[GPR_A0 + index].w[0]); }

inline u32 loadWord(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void storeWord(u8* p, u32 v) { std::memcpy(p, &v, 4); }

// The handler for a number, null when it is not a kernel call here.
EeKernelCall builtinSyscall(s32 number);
EeKernelCall threadSyscall(s32 number);
EeKernelCall systemSyscall(s32 number);

}  // namespace ps2_syscalls
