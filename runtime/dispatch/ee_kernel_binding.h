// The one place the runtime and the EE kernel meet. Dispatch and the ABI
// reach the kernel through the port; the kernel reaches the runtime
// through the host interface. Kernel calls keep the (rdram, ctx, runtime)
// shape up to here and run on the bound kernel below it.
#pragma once

#include "kernel/ee_kernel_host.h"
#include "kernel/ee_syscalls.h"
#include "runtime/dispatch/ee_kernel_port.h"

class EeKernelBinding final : public EeKernelPort, public EeKernelHost {
 public:
  explicit EeKernelBinding(PS2Runtime& runtime) : runtime_(runtime) {}
  EeKernelBinding(const EeKernelBinding&) = delete;
  EeKernelBinding& operator=(const EeKernelBinding&) = delete;

  // Null detaches; the port then must not be called.
  void bind(EeScheduler* kernel) { kernel_ = kernel; }
  EeScheduler* kernel() const { return kernel_; }

  // --- EeKernelPort -----------------------------------------------------------
  bool accountCycles(u32 cycles) override;
  bool syscallTable(s32 number, u8* rdram, R5900Context* ctx, PS2Runtime* runtime) override;
  void reportUnimplementedSyscall(u8* rdram, R5900Context* ctx, PS2Runtime* runtime, u32 code) override;
  void raiseDmacInterrupt(u8* rdram, PS2Runtime* runtime, u32 cause) override;

  // --- EeKernelHost -----------------------------------------------------------
  PS2Runtime* guestRuntime() override { return &runtime_; }
  bool hasGuestFunction(u32 pc) override;
  GuestFunction lookupFunction(u32 pc) override;
  void reportMissingFunction(u8* rdram, R5900Context& ctx) override;
  bool isStopRequested() const override;
  bool activateOverlayFromMemory(u8* rdram) override;
  bool lookupSyscallOverride(s32 number, u32& handler) override;
  void installSyscallOverride(u8* rdram, s32 number, u32 handler) override;
  void runIop(u64 eeCycles) override;
  EeIopClock iopClock() override;
  void publishRegisters(u32 pc, u32 ra, u32 sp, u32 gp) override;
  void onVBlankStart(u64 count) override;
  void syncMainContext(const R5900Context& ctx) override;
  s64 nowNs() override;
  void resumeCdStreamRead(u8* rdram, R5900Context& ctx, const u32 (&words)[4]) override;

  // The disc's re-entry of a parked stream reader; bound at bring-up.
  using CdStreamResume = void (*)(u8* rdram, R5900Context& ctx, PS2Runtime* runtime, const u32 (&words)[4]);
  CdStreamResume cdStreamResume = nullptr;

 private:
  PS2Runtime& runtime_;
  EeScheduler* kernel_ = nullptr;
};

// Runs a kernel call on the runtime's kernel; throws when none is bound.
void enterKernelCall(ps2_syscalls::EeKernelCall call, u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

// A kernel call bound as a guest function at a title routine.
template <ps2_syscalls::EeKernelCall Call>
void kernelCallEntry(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  enterKernelCall(Call, rdram, ctx, runtime);
}
