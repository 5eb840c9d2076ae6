// Entry points translated code calls for what lies beyond registers and
// plain RDRAM: slow-path accesses, exceptions, SYSCALL/BREAK/TRAP, the TLB
// instructions, ERET and the scheduler poll.
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "kernel/ee_scheduler.h"
#include "platform/runtime_log.h"
#include "runtime/ps2_runtime.h"

namespace {

template <typename T, typename Read>
T slowRead(R5900Context* ctx, Read read) {
  T value{};
  if (read(value)) return value;
  ctx->raiseException(EXC_ADDRESS_LOAD, false);
  return T{};
}

}  // namespace

u8 PS2Runtime::guestRead8(u8*, R5900Context* ctx, u32 addr) {
  return slowRead<u8>(ctx, [&](u8& v) { return read8(addr, v); });
}
u16 PS2Runtime::guestRead16(u8*, R5900Context* ctx, u32 addr) {
  return slowRead<u16>(ctx, [&](u16& v) { return read16(addr, v); });
}
u32 PS2Runtime::guestRead32(u8*, R5900Context* ctx, u32 addr) {
  return slowRead<u32>(ctx, [&](u32& v) { return read32(addr, v); });
}
u64 PS2Runtime::guestRead64(u8*, R5900Context* ctx, u32 addr) {
  return slowRead<u64>(ctx, [&](u64& v) { return read64(addr, v); });
}
u128 PS2Runtime::guestRead128(u8*, R5900Context* ctx, u32 addr) {
  return slowRead<u128>(ctx, [&](u128& v) { return read128(addr, v); });
}

void PS2Runtime::guestWrite8(u8*, R5900Context* ctx, u32 addr, u8 value) {
  if (!write8(addr, value)) ctx->raiseException(EXC_ADDRESS_STORE, false);
}
void PS2Runtime::guestWrite16(u8*, R5900Context* ctx, u32 addr, u16 value) {
  if (!write16(addr, value)) ctx->raiseException(EXC_ADDRESS_STORE, false);
}
void PS2Runtime::guestWrite32(u8* rdram, R5900Context* ctx, u32 addr, u32 value) {
  if (!write32(addr, value)) {
    ctx->raiseException(EXC_ADDRESS_STORE, false);
    return;
  }
  // A register store may have finished a DMA transfer; its causes go to
  // the kernel now, while the guest still sits at the store.
  if (hasPendingDmacCauses()) deliverPendingInterrupts(rdram);
}
void PS2Runtime::guestWrite64(u8*, R5900Context* ctx, u32 addr, u64 value) {
  if (!write64(addr, value)) ctx->raiseException(EXC_ADDRESS_STORE, false);
}
void PS2Runtime::guestWrite128(u8*, R5900Context* ctx, u32 addr, const u128& value) {
  if (!write128(addr, value)) ctx->raiseException(EXC_ADDRESS_STORE, false);
}

void PS2Runtime::deliverPendingInterrupts(u8* rdram) {
  const std::vector<u32> causes = takePendingDmacCauses();
  if (scheduler_ == nullptr) return;
  for (u32 cause : causes) scheduler_->raiseDmacInterrupt(rdram, this, cause);
}

void PS2Runtime::signalException(R5900Context* ctx, u32 code) { ctx->raiseException(code, code == EXC_TLB_REFILL_LOAD); }
void PS2Runtime::handleBreak(u8*, R5900Context* ctx) { ctx->raiseException(EXC_BREAKPOINT, false); }
void PS2Runtime::handleTrap(u8*, R5900Context* ctx) { ctx->raiseException(EXC_TRAP, false); }

void PS2Runtime::handleSyscall(u8* rdram, R5900Context* ctx, u32 code) {
  if (ctx->inDelaySlot != 0) {
    throw std::runtime_error(
        "Attempted to execute a syscall inside a branch delay slot! This breaks the atomic basic block model and is "
        "structurally unsupported by the emulator.");
  }
  const u32 number = code != 0 ? code : ctx->gpr[GPR_V1].w[0];
  if (scheduler_ == nullptr) {
    // No kernel attached: the call cannot be served; report it and return 0.
    RUNTIME_LOG("[Syscall TODO] encoded=0x%x v1=0x%x pc=0x%x (no kernel)\n", code, ctx->gpr[GPR_V1].w[0],
                ctx->pc);
    ctx->gpr[GPR_V0].d[0] = 0;
    return;
  }
  if (scheduler_->syscallTable(static_cast<s32>(number), rdram, ctx, this)) return;
  scheduler_->reportUnimplementedSyscall(rdram, ctx, this, code);
}

void PS2Runtime::tlbProbe(u8*, R5900Context* ctx) {
  const int found = probeTlb(ctx->cop0EntryHi & 0xFFFFF000u);
  if (found < 0) {
    ctx->cop0Index |= 0x80000000u;
  } else {
    ctx->cop0Index = (ctx->cop0Index & 0x7FFFFFC0u) | (static_cast<u32>(found) & 0x3F);
  }
}

void PS2Runtime::tlbRead(u8*, R5900Context* ctx) {
  u32 vpn = 0, pfn = 0, mask = 0;
  bool valid = false;
  if (!readTlbEntry(ctx->cop0Index & 0x3F, vpn, pfn, mask, valid)) {
    ctx->raiseException(EXC_RESERVED_INSTRUCTION, false);
    return;
  }
  ctx->cop0EntryHi = (vpn & 0xFFFFF000u) | (ctx->cop0EntryHi & 0xFFF);
  ctx->cop0EntryLo0 = (ctx->cop0EntryLo0 & 0xFC00003Du) | ((pfn & 0xFFFFF) << 6) | (valid ? 0x2 : 0);
  ctx->cop0PageMask = mask & 0x1FFE000;
}

namespace {

// One entry maps one page: EntryLo1 is not used.
bool writeTlbFromContext(PS2Memory& memory, const R5900Context* ctx, u32 index) {
  return memory.writeTlbEntry(index, ctx->cop0EntryHi & 0xFFFFF000u, (ctx->cop0EntryLo0 >> 6) & 0xFFFFF,
                              ctx->cop0PageMask & 0x1FFE000, (ctx->cop0EntryLo0 & 0x2) != 0);
}

}  // namespace

void PS2Runtime::tlbWriteIndexed(u8*, R5900Context* ctx) {
  if (!writeTlbFromContext(*this, ctx, ctx->cop0Index & 0x3F)) ctx->raiseException(EXC_RESERVED_INSTRUCTION, false);
}

void PS2Runtime::tlbWriteRandom(u8*, R5900Context* ctx) {
  const u32 n = static_cast<u32>(tlb().size());
  if (n == 0) {
    ctx->raiseException(EXC_RESERVED_INSTRUCTION, false);
    return;
  }
  const u32 wired = std::min(ctx->cop0Wired, n - 1);
  const u32 index = std::max(ctx->cop0Random % n, wired);
  if (!writeTlbFromContext(*this, ctx, index)) {
    ctx->raiseException(EXC_RESERVED_INSTRUCTION, false);
    return;
  }
  ctx->cop0Index = (ctx->cop0Index & ~0x3Fu) | index;
  ctx->cop0Random = index > wired ? index - 1 : n - 1;
}

void PS2Runtime::afterEret(R5900Context* ctx) {
  ctx->eretScratch[0] = 0;
  ctx->eretScratch[1] = 0;
}

namespace {

// Any scheduler but the runtime's kernel: its yields are counted here.
[[gnu::noinline]] bool pollOtherScheduler(EeKernelPort* scheduler, EeCycleBudget& budget, u32 cycles) {
  if (scheduler == nullptr || !scheduler->accountCycles(cycles)) return false;
  ++budget.guestYields;
  return true;
}

}  // namespace

// The runtime's own kernel binding, the product's port, is called without
// the virtual call and counts its own yields, so this is a tail call;
// attachKernel sets it only with a kernel bound. Every caller charges at
// least one cycle.
bool PS2Runtime::pollScheduler(u32 cycles) {
  if (scheduler_ == &kernelBinding_) return kernelBinding_.kernel()->accountCharge(cycles);
  return pollOtherScheduler(scheduler_, budget_, cycles);
}

bool chargeCycles(PS2Runtime* runtime, u32 cycles) {
  const u32 n = cycles != 0 ? cycles : 1;
  if (runtime->budget().cycleBudget > n && runtime->budget().pollRequest == 0) {
    takeBudgetCycles(runtime->budget(), n);
    return false;
  }
  return runtime->pollScheduler(n);
}
