// What the EE kernel needs of the runtime above it. The runtime implements
// it once (runtime/dispatch); tests may implement it themselves. The kernel
// never looks inside the runtime: the pointer guest functions receive is
// passed through opaque.
#pragma once

#include <chrono>

#include "runtime/memory/r5900_context.h"

// A direct route for the IOP advance at every batch end: advance(target,
// eeCycles) does what EeKernelHost::runIop does, without the virtual call.
struct EeIopClock {
  void (*advance)(void* target, u64 eeCycles) = nullptr;
  void* target = nullptr;
};

class EeKernelHost {
 public:
  virtual ~EeKernelHost() = default;

  // The third argument of every guest function the kernel calls.
  virtual PS2Runtime* guestRuntime() = 0;
  virtual bool hasGuestFunction(u32 pc) = 0;
  // Never null: a fallback when nothing is registered at pc.
  virtual GuestFunction lookupFunction(u32 pc) = 0;
  // A thread's pc has no guest function; prints the first such report.
  virtual void reportMissingFunction(u8* rdram, R5900Context& ctx) = 0;
  virtual bool isStopRequested() const = 0;
  virtual bool activateOverlayFromMemory(u8* rdram) = 0;

  // Guest-installed kernel call handlers (SetSyscall).
  virtual bool lookupSyscallOverride(s32 number, u32& handler) = 0;
  virtual void installSyscallOverride(u8* rdram, s32 number, u32 handler) = 0;

  // Advances the IOP by EE cycles.
  virtual void runIop(u64 eeCycles) {}
  // Asked once, when the kernel is made; no route means runIop. The route
  // must stay valid as long as the host.
  virtual EeIopClock iopClock() { return {}; }
  // pc, ra, sp, gp of the thread the host loop shows.
  virtual void publishRegisters(u32 pc, u32 ra, u32 sp, u32 gp) {}
  // Copies thread 1's context into the runtime's boot context.
  virtual void syncMainContext(const R5900Context& ctx) {}
  // VBlank `count` just began, before the kernel handles it (game thread).
  virtual void onVBlankStart(u64 count) {}
  // Re-enters a blocked CD stream read.
  virtual void resumeCdStreamRead(u8* rdram, R5900Context& ctx, const u32 (&words)[4]) {}
  // Steady clock in ns; tests replace it.
  virtual s64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};
