// Kernel calls: the number table, guest overrides installed with SetSyscall,
// the report of unknown numbers, and the handlers behind each number.
#pragma once

#include <mutex>
#include <unordered_map>
#include <vector>

#include "kernel/ee_scheduler.h"

// Kernel view in RDRAM.
constexpr u32 KERNEL_SYSCALL_TABLE_OFFSET = 0x11F80;
constexpr u32 KERNEL_TABLE_ADDRESS_HI_OFFSET = 0x2F0;
constexpr u32 KERNEL_TABLE_ADDRESS_LO_OFFSET = 0x2F8;
constexpr s32 MIRROR_SYSCALL_MIN = -18400;
constexpr s32 MIRROR_SYSCALL_MAX = 112671;

namespace ps2_syscalls {

// A kernel call as the kernel runs it: on the kernel, with RDRAM and the
// caller's context. The runtime enters these through its one adapter.
using EeKernelCall = void (*)(EeScheduler& kernel, u8* rdram, R5900Context* ctx);

// The SYSCALL table: guest override first, then the built-in call. False
// for a number that is not a kernel call here.
bool syscallTable(EeScheduler& kernel, s32 number, u8* rdram, R5900Context* ctx);
bool dispatchSyscallOverride(EeScheduler& kernel, u32 number, u8* rdram, R5900Context* ctx);
// Logs a number that is not a kernel call here and sets v0 = 0.
void reportUnimplementedSyscall(R5900Context* ctx, u32 encoded);

// The VBlank wait of the graphics library; does not return.
[[noreturn]] void waitVSyncEvent(EeScheduler& kernel, u8* rdram, R5900Context* ctx, s32 result);

// Handlers bound directly at title routines that make the same call.
void initTlb(EeScheduler& kernel, u8* rdram, R5900Context* ctx);
void iWakeupThread(EeScheduler& kernel, u8* rdram, R5900Context* ctx);
void iRotateThreadReadyQueue(EeScheduler& kernel, u8* rdram, R5900Context* ctx);

u32 sanitizeOsdConfigParam(u32 word);
// Clears the console configuration so the next Get fills the defaults again.
void resetOsdConfigStore(EeScheduler& kernel);

}  // namespace ps2_syscalls
