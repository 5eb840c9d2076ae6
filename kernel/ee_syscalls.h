// Kernel calls: the number table, guest overrides installed with SetSyscall,
// the report of unknown numbers, and the handlers behind each number.
#pragma once

#include <mutex>
#include <unordered_map>
#include <vector>

#include "kernel/ee_scheduler.h"

namespace ps2_syscalls {

// The SYSCALL table: guest override first, then the built-in call. False
// for a number that is not a kernel call here.
bool syscallTable(s32 number, u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
bool dispatchSyscallOverride(u32 number, u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void reportUnimplementedSyscall(u8* rdram, R5900Context* ctx, PS2Runtime* runtime, u32 encoded);

// The VBlank wait of the graphics library; does not return.
[[noreturn]] void waitVSyncEvent(u8* rdram, R5900Context* ctx, PS2Runtime* runtime, s32 result);

// Handlers bound directly at title routines that make the same call.
void initTlb(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iWakeupThread(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iRotateThreadReadyQueue(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Exit handlers per thread id (filled from save states only).
struct ExitHandler {
  u32 handler = 0;
  u32 arg = 0;
};
std::vector<ExitHandler> takeExitHandlers(PS2Runtime* runtime, s32 threadId);
void eraseExitHandlers(PS2Runtime* runtime, s32 threadId);
void setExitHandlers(PS2Runtime* runtime, s32 threadId, std::vector<ExitHandler> list);

// Console configuration words (GetOsdConfigParam and friends).
struct OsdConfigStore {
  std::mutex lock;
  bool initialised = false;
  u32 configWord = 0;
  u32 config2Word = 0;
};
OsdConfigStore& osdConfigStore();
u32 sanitizeOsdConfigParam(u32 word);
// Clears the store so the next Get fills the defaults again (tests).
void resetOsdConfigStore();

// SIF register map behind sceSifSetReg/sceSifGetReg.
void resetSifRegisters();

}  // namespace ps2_syscalls
