/*
 * Forwards calls both ways between the runtime and the EE scheduler. Cycle charges, syscalls and
 * DMAC causes go down to the bound kernel, while function lookup, overlays, IOP time and register
 * snapshots go up to the runtime. The port methods use the kernel pointer without a test, so bind
 * must come first; enterKernelCall does test it and throws.
 */
#include "runtime/dispatch/ee_kernel_binding.h"

#include <stdexcept>

#include "kernel/ee_scheduler.h"
#include "runtime/ps2_runtime.h"

bool EeKernelBinding::accountCycles(u32 cycles) { return kernel_->accountCycles(cycles); }

// The SIF calls belong to the SIF layers; the kernel serves the rest.
bool EeKernelBinding::syscallTable(s32 number, u8* rdram, R5900Context* ctx, PS2Runtime*) {
  // SIF gets the first chance; a runtime without SIF, or a number SIF declines, falls through to
  // the kernel table.
  if (runtime_.sif() && runtime_.sif()->kernelCall(number, rdram, ctx)) return true;
  return ps2_syscalls::syscallTable(*kernel_, number, rdram, ctx);
}

void EeKernelBinding::reportUnimplementedSyscall(u8*, R5900Context* ctx, PS2Runtime*, u32 code) {
  ps2_syscalls::reportUnimplementedSyscall(ctx, code);
}

void EeKernelBinding::raiseDmacInterrupt(u8*, PS2Runtime*, u32 cause) {
  kernel_->raiseInterrupt(1, static_cast<s32>(cause));
}

bool EeKernelBinding::hasGuestFunction(u32 pc) { return runtime_.hasGuestFunction(pc); }

GuestFunction EeKernelBinding::lookupFunction(u32 pc) { return runtime_.lookupFunction(pc); }

void EeKernelBinding::reportMissingFunction(u8* rdram, R5900Context& ctx) {
  // No branch led here, so the current pc serves as both target and source.
  reportMissingBranchTarget(&runtime_, rdram, &ctx, ctx.pc, ctx.pc, 0, "EE scheduler");
}

bool EeKernelBinding::isStopRequested() const { return runtime_.isStopRequested(); }

bool EeKernelBinding::activateOverlayFromMemory(u8* rdram) { return runtime_.activateOverlayFromMemory(rdram); }

bool EeKernelBinding::lookupSyscallOverride(s32 number, u32& handler) {
  // The leading :: picks the free function; a bare name would find this member and not compile.
  return ::lookupSyscallOverride(&runtime_, number, handler);
}

void EeKernelBinding::installSyscallOverride(u8* rdram, s32 number, u32 handler) {
  ::installSyscallOverride(&runtime_, rdram, number, handler);
}

void EeKernelBinding::runIop(u64 eeCycles) { runtime_.runIop(eeCycles); }
EeIopClock EeKernelBinding::iopClock() { return runtime_.iopClock(); }

void EeKernelBinding::onVBlankStart(u64 count) {
  runtime_.announceVBlank(count);
}

// Four separate atomic stores, so a reader on another thread can see a new pc beside an old ra.
void EeKernelBinding::publishRegisters(u32 pc, u32 ra, u32 sp, u32 gp) {
  runtime_.lastGuest().pc.store(pc, std::memory_order_release);
  runtime_.lastGuest().ra.store(ra, std::memory_order_release);
  runtime_.lastGuest().sp.store(sp, std::memory_order_release);
  runtime_.lastGuest().gp.store(gp, std::memory_order_release);
}

void EeKernelBinding::syncMainContext(const R5900Context& ctx) { runtime_.bootContext() = ctx; }

s64 EeKernelBinding::nowNs() {
  int64_t ns = 0;
  // Uses the runtime's clock if it supplies a time, otherwise the host interface's default.
  return runtime_.hostNowNs(ns) ? ns : EeKernelHost::nowNs();
}

void EeKernelBinding::resumeCdStreamRead(u8* rdram, R5900Context& ctx, const u32 (&words)[4]) {
  // Does nothing until bring-up has set the callback.
  if (cdStreamResume) cdStreamResume(rdram, ctx, &runtime_, words);
}

void enterKernelCall(ps2_syscalls::EeKernelCall call, u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* kernel = runtime ? runtime->kernel() : nullptr;
  if (!kernel) throw std::runtime_error("kernel call without an EE scheduler");
  call(*kernel, rdram, ctx);
}
