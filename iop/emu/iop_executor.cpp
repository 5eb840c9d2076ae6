// One unit of guest work: sentinels, the RAM bound, pending interrupts, import
// stubs, else one interpreted instruction; and the routing of import calls by
// library kind, with the guest-registered libraries as the fallback.
#include <algorithm>
#include <cstdio>
#include <string>

#include "iop/emu/iop_emulator_impl.h"
#include "iop/iop_host.h"

namespace halx::iop {
namespace {

constexpr uint32_t kJrRa = 0x03E00008;

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", v);
  return text;
}

}  // namespace

bool IopEmulator::Impl::step(IopCpuContext& ctx) {
  if (ctx.finished) return false;
  if (ctx.pc == kThreadReturnSentinel || ctx.pc == kCallReturnSentinel) {
    ctx.finished = 1;
    return false;
  }
  const uint32_t p = ctx.pc & kIopAddressMask;
  if (p >= kIopRamBytes) {
    host.log(kIopLogError, "[IOP] execution outside RAM pc=0x" + hex(ctx.pc));
    ctx.finished = 1;
    return false;
  }
  // Interrupts are taken only with IEc set and KUc clear; most code runs with both clear.
  if ((ctx.cop0[kCop0Status] & 3) == 1 && checkInterrupt(ctx)) return true;
  if (!(p & 3) && p + 7 < kIopRamBytes && memory.ramWord(p) == kJrRa) {
    const uint32_t next = memory.ramWord(p + 4);
    IopImportCall call;
    if ((next >> 16) == 0x2400 && imports.resolveStub(ctx.pc, next, call)) {
      const Outcome outcome = dispatchImport(call, ctx);
      ++executed;
      ++cycle;
      if (outcome == Outcome::Redirected) return true;
      ctx.pc = ctx.gpr[kRegRa];
      ctx.branchPending = 0;
      return !ctx.finished;
    }
  }
  const uint32_t faultPc = ctx.pc;
  const bool running = interpreter.step(ctx);
  if (memory.dmaCompletionPending()) scheduleBusInterrupt();
  ++executed;
  ++cycle;
  // Nothing was ever written at the vector: running it would run zeroed RAM.
  const uint32_t vector = ctx.pc & kIopAddressMask;
  if (ctx.exceptionRaised && vector < kIopRamBytes && !memory.isRangeDefined(vector, 4)) {
    host.log(kIopLogError, "[IOP] exception " + std::to_string((ctx.cop0[kCop0Cause] >> 2) & 31) + " at pc=0x" +
                               hex(faultPc) + " with no handler at 0x" + hex(ctx.pc));
    ctx.finished = 1;
    return false;
  }
  return running;
}

// With no thread to park, a wait can only be met by what is already scheduled:
// run the clock to each due interrupt or alarm and ask again.
void IopEmulator::Impl::retryEventFlagWait(IopCpuContext& ctx) {
  if (scheduledInterrupts.empty() && alarms.empty()) return;
  for (int k = 0; k < 16 && static_cast<int32_t>(ctx.gpr[kRegV0]) == kIopEventFlagCannotWait; ++k) {
    const uint64_t due = std::min(earliestInterruptDue, earliestAlarmDue);
    if (due == kNever) return;
    cycle = std::max(cycle, due);
    fireDueInterrupts();
    fireDueAlarms();
    threads.handleThevent(10, ctx);
  }
}

IopEmulator::Impl::Outcome IopEmulator::Impl::dispatchImport(const IopImportCall& call, IopCpuContext& ctx) {
  const uint16_t number = call.exportNumber;
  bool served = false;
  switch (call.kind) {
    case IopLibraryKind::Sysmem: served = sysmem.handleImport(number, ctx); break;
    case IopLibraryKind::Loadcore: served = loadcore.handleImport(number, ctx); break;
    case IopLibraryKind::Stdio: served = stdio.handleImport(number, ctx); break;
    case IopLibraryKind::Heaplib: served = heaplib.handleImport(number, ctx); break;
    case IopLibraryKind::Vblank: served = vblank.handleImport(number, ctx, cycle); break;
    case IopLibraryKind::Timrman: served = rootCounters.handleImport(number, ctx, cycle); break;
    case IopLibraryKind::Ioman: served = ioman.handleImport(number, ctx, *this); break;
    case IopLibraryKind::Intrman: served = intrman.handleImport(number, ctx, *this); break;
    case IopLibraryKind::Cdvdman: served = serveCdvd(number, ctx); break;
    case IopLibraryKind::Sysclib: sysclib.handleImport(number, ctx); return Outcome::Returned;
    // Unserved exports of these kinds return with nothing changed.
    case IopLibraryKind::Thbase: threads.handleThbase(number, ctx, cycle); return Outcome::Returned;
    case IopLibraryKind::Thsemap: threads.handleThsemap(number, ctx); return Outcome::Returned;
    case IopLibraryKind::Thevent:
      if (threads.handleThevent(number, ctx) && number == 10) retryEventFlagWait(ctx);
      return Outcome::Returned;
    case IopLibraryKind::Sifcmd: sif.handleSifcmd(number, ctx); return Outcome::Returned;
    case IopLibraryKind::Sifman: sif.handleSifman(number, ctx); return Outcome::Returned;
    case IopLibraryKind::Dmacman: ctx.gpr[kRegV0] = 0; return Outcome::Returned;
    case IopLibraryKind::Secrman:
    case IopLibraryKind::Modload: {
      const int slot = call.kind == IopLibraryKind::Modload ? (number == 13 ? 2 : -1) : (number == 4 ? 0 : number == 5 ? 1 : -1);
      if (slot >= 0) {
        handlerSlots[slot] = {ctx.gpr[kRegA0], ctx.gpr[kRegGp]};
        ctx.gpr[kRegV0] = 0;
        served = true;
      }
      break;
    }
    default: break;
  }
  if (served) return Outcome::Returned;
  const uint32_t target = imports.exportAddress(call.name, number, call.version | kRequireMajorVersion);
  if (target) {
    ctx.pc = target;  // ra still holds the importer's return address
    ctx.branchPending = 0;
    return Outcome::Redirected;
  }
  // A module polling an export nobody serves would flood the log from the game thread.
  if (unservedImports.emplace(call.name, number).second)
    host.log(kIopLogWarning, "[IOP] unhandled import " + std::string(call.name) + ":" + std::to_string(number) +
                                 " version=0x" + hex(call.version) + " pc=0x" + hex(ctx.pc));
  ctx.gpr[kRegV0] = 0;
  return Outcome::Returned;
}

}  // namespace halx::iop
