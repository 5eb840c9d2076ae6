// Guest calls to completion, the run loop of one context, the IOP clock and
// the delivery of delayed interrupt lines and alarms.
#include <algorithm>

#include "iop/emu/iop_emulator_impl.h"
#include "iop/iop_host.h"

namespace halx::iop {
namespace {

constexpr uint32_t kTopStack = 0x1FFEE0;
constexpr uint32_t kFixedStacks = 7;
constexpr uint32_t kFixedStackBytes = 0x2000;
constexpr uint64_t kSpu2SyncCycles = 768;
constexpr uint64_t kInterruptSlice = 4096;
constexpr uint64_t kMaskedSlice = 256;
constexpr uint64_t kRpcRunAhead = 250000;

// Clears a flag on every exit path.
class FlagScope {
 public:
  explicit FlagScope(uint8_t& flag) : flag_(flag) { flag_ = 1; }
  ~FlagScope() { flag_ = 0; }

 private:
  uint8_t& flag_;
};

}  // namespace

uint32_t IopEmulator::Impl::call(uint32_t entry, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t gp) {
  return callGuest(entry, a0, a1, a2, a3, gp, kDefaultCallBudget);
}

uint32_t IopEmulator::Impl::callWithBudget(uint32_t entry, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                           uint32_t gp, uint32_t budget) {
  return callGuest(entry, a0, a1, a2, a3, gp, budget);
}

uint32_t IopEmulator::Impl::callGuest(uint32_t entry, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t gp,
                                      uint32_t budget, bool* returned) {
  idle = 0;
  const int32_t depth = callDepth;
  // Guest code that keeps calling itself through handlers would exhaust the host stack.
  if (depth >= kMaxCallDepth) {
    if (!callDepthWarned) {
      callDepthWarned = true;
      host.log(kIopLogError, "[IOP] guest calls nested too deeply; the call was not run");
    }
    if (returned) *returned = false;
    return 0xFFFFFFFF;
  }
  ++callDepth;
  IopCpuContext ctx;
  ctx.pc = entry;
  ctx.gpr[kRegA0] = a0;
  ctx.gpr[kRegA1] = a1;
  ctx.gpr[kRegA2] = a2;
  ctx.gpr[kRegA3] = a3;
  ctx.gpr[kRegGp] = gp;
  ctx.gpr[kRegRa] = kCallReturnSentinel;
  if (depth < static_cast<int32_t>(kFixedStacks)) {
    ctx.gpr[kRegSp] = kTopStack - static_cast<uint32_t>(depth) * kFixedStackBytes;
  } else if (currentContext && currentContext->gpr[kRegSp] > 0x1F0040) {
    ctx.gpr[kRegSp] = (currentContext->gpr[kRegSp] - 64) & ~15u;
  } else {
    ctx.gpr[kRegSp] = 0x1EFFE0;
  }
  runContext(ctx, budget);
  --callDepth;
  if (returned) *returned = ctx.finished != 0;
  return ctx.gpr[kRegV0];
}

void IopEmulator::Impl::runContext(IopCpuContext& ctx, uint64_t budget) {
  IopCpuContext* previous = currentContext;
  const uint64_t start = executed;
  currentContext = &ctx;
  idle = 0;
  while (!ctx.finished) {
    if (ctx.yieldRequested || executed - start >= budget) break;
    if (memory.interruptControl()) {
      if (!inInterruptDispatch && cycle >= earliestInterruptDue) {
        fireDueInterrupts();
        if (ctx.finished || ctx.yieldRequested) break;
      }
      if (!inAlarmDispatch && cycle >= earliestAlarmDue) {
        fireDueAlarms();
        if (ctx.finished || ctx.yieldRequested) break;
      }
    }
    if (jit.enabled() && runCompiled(ctx, budget - (executed - start))) continue;
    if (executed - start >= budget) break;  // compiled code spent the budget before handing over
    if (!step(ctx)) break;
  }
  currentContext = previous;
}

// Compiled code runs from an instruction boundary outside any delay, for as
// long as the budget and the next due interrupt or alarm allow. True when the
// interpreter's step is not needed this turn.
bool IopEmulator::Impl::runCompiled(IopCpuContext& ctx, uint64_t budgetLeft) {
  const uint32_t p = ctx.pc & kIopAddressMask;
  if (ctx.loadDelayPending || ctx.branchPending || ctx.pc == kThreadReturnSentinel || ctx.pc == kCallReturnSentinel ||
      p >= kIopRamBytes || (p & 3)) {
    return false;
  }
  if (checkInterrupt(ctx)) return true;
  uint64_t n = budgetLeft;
  if (memory.interruptControl()) {
    if (!inInterruptDispatch && earliestInterruptDue > cycle) n = std::min(n, earliestInterruptDue - cycle);
    if (!inAlarmDispatch && earliestAlarmDue > cycle) n = std::min(n, earliestAlarmDue - cycle);
  }
  n = std::min<uint64_t>(n, 0x7FFFFFFF);  // compiled code holds the budget as signed 32 bits
  if (n == 0) return false;
  uint32_t used = 0;
  const IopJitExit exit = jit.run(ctx, static_cast<uint32_t>(n), used);
  executed += used;
  cycle += used;
  if (exit == IopJitExit::BudgetExhausted) return true;
  return exit == IopJitExit::NoBlock && jit.compileBlock(ctx.pc);
}

// Inline: the idle path of every EE batch ends here.
[[gnu::always_inline]] inline void IopEmulator::Impl::syncSpu2() {
  if (cycle <= lastSpu2Sync || cycle - lastSpu2Sync < kSpu2SyncCycles) return;
  memory.spu2().advanceCycles(cycle - lastSpu2Sync);
  lastSpu2Sync = cycle;
}

void IopEmulator::Impl::advanceEe(uint64_t eeCycles) {
  const uint64_t total = eeCycleRemainder + eeCycles;
  eeCycleRemainder = total % 8;
  uint64_t n = total / 8;
  if (rpcCredit) {
    if (!n) return;
    const uint64_t paid = std::min(rpcCredit, n);
    rpcCredit -= paid;
    n -= paid;
  }
  if (!n) return;
  if (idle && cycle + n < idleUntil) {
    cycle += n;
    syncSpu2();
    return;
  }
  advance(n);
}

// Lazy counting is exact when each waiting count alone would take the idle
// path and sync the SPU2 (at least kSpu2SyncCycles IOP cycles), no RPC credit
// is paid, the SPU2 only adds, and the sum stays short of the next wake: the
// one advance of the sum then leaves the state the advances one by one leave.
constexpr uint64_t kLazyMinEe = kSpu2SyncCycles * 8;
constexpr uint64_t kLazySpanEe = uint64_t{1} << 62;  // keeps the sums from wrapping

void IopEmulator::Impl::settlePending() {
  const uint64_t p = pendingEe;
  pendingEe = 0;
  advanceEe(p);
}

void IopEmulator::Impl::openLazyPath() {
  lazyLimitEe = 0;
  if (!idle || rpcCredit || cycle < lastSpu2Sync || idleUntil <= cycle || !memory.spu2().onlyAddsCycles()) return;
  const uint64_t span = idleUntil - cycle;
  lazyLimitEe = span >= kLazySpanEe / 8 ? kLazySpanEe : span * 8 - eeCycleRemainder;
}

void IopEmulator::Impl::advanceCounted(uint64_t eeCycles) {
  settle();
  advanceEe(eeCycles);
  openLazyPath();
}

// A leaf while the batch waits.
[[gnu::always_inline]] inline void IopEmulator::Impl::advanceFromEe(uint64_t eeCycles) {
  const uint64_t pending = pendingEe + eeCycles;
  if (__builtin_expect(eeCycles - kLazyMinEe < kLazySpanEe && pending < lazyLimitEe, 1)) {
    pendingEe = pending;
    return;
  }
  advanceCounted(eeCycles);
}

void IopEmulator::advance(uint64_t eeCycles) { impl_->advanceFromEe(eeCycles); }
void IopEmulator::advanceOf(void* emulator, uint64_t eeCycles) {
  static_cast<IopEmulator*>(emulator)->impl_->advanceFromEe(eeCycles);
}

// Delivers due events, then runs one thread slice of at most `limit` cycles;
// false when no thread was runnable. nextCounter gets the next timer event.
bool IopEmulator::Impl::scheduleStep(uint64_t limit, uint64_t& nextCounter) {
  const bool interrupts = memory.interruptControl() != 0;
  nextCounter = kNever;
  if (interrupts) {
    if (cycle >= earliestInterruptDue) fireDueInterrupts();
    if (cycle >= earliestAlarmDue) fireDueAlarms();
    nextCounter = rootCounters.nextEventCycle(kNever);
    if (cycle >= nextCounter) {
      rootCounters.update(cycle, *this);
      nextCounter = rootCounters.nextEventCycle(kNever);
    }
  }
  IopThread* thread = threads.pickRunnable(cycle);
  if (!thread) return false;
  uint64_t slice = limit;
  if (interrupts) {
    if (nextCounter > cycle) slice = std::min(slice, nextCounter - cycle);
    const uint64_t wake = threads.nextWakeCycle(kNever);
    if (wake > cycle) slice = std::min(slice, wake - cycle);
    slice = std::min(slice, kInterruptSlice);
  } else {
    slice = std::min(slice, kMaskedSlice);
  }
  const uint64_t before = cycle;
  runContext(thread->context, std::max<uint64_t>(slice, 1));
  threads.finishSlice(*thread, kThreadReturnSentinel);
  if (cycle == before) ++cycle;
  return true;
}

// With nothing runnable the clock jumps to the next wake, or goes idle when
// that lies past the target.
void IopEmulator::Impl::advance(uint64_t iopCycles) {
  const uint64_t target = cycle + iopCycles;
  if (idle && target < idleUntil) {
    cycle = target;
    syncSpu2();
    return;
  }
  idle = 0;
  while (cycle < target) {
    uint64_t nextCounter;
    if (scheduleStep(target - cycle, nextCounter)) continue;
    uint64_t wake = threads.nextWakeCycle(kNever);
    if (memory.interruptControl()) wake = std::min({wake, earliestInterruptDue, earliestAlarmDue, nextCounter});
    if (wake > target) {
      cycle = target;
      idle = 1;
      idleUntil = wake;
      break;
    }
    cycle = std::max(cycle + 1, wake);
  }
  syncSpu2();
}

// Before an RPC: runnable threads run ahead of the EE clock, and the cycles
// are paid back from later advances.
void IopEmulator::Impl::runUntilIdle() {
  uint64_t spent = 0;
  while (spent < kRpcRunAhead) {
    const uint64_t before = cycle;
    uint64_t nextCounter;
    if (!scheduleStep(kRpcRunAhead - spent, nextCounter)) break;
    spent += cycle - before;
  }
  rpcCredit += spent;
  syncSpu2();
}

SifRpcReply IopEmulator::Impl::handleSifRpc(const SifRpcRequest& request) {
  idle = 0;
  runUntilIdle();
  return sif.dispatchRpc(request, *this);
}

bool IopEmulator::Impl::checkInterrupt(IopCpuContext& ctx) {
  const uint32_t sr = ctx.cop0[kCop0Status];
  if ((sr & 3) != 1 || !memory.interruptControl() || !(memory.interruptStatus() & memory.interruptMask())) return false;
  ctx.cop0[kCop0Cause] |= 0x400;
  R3000Interpreter::raiseException(ctx, kExcInterrupt, ctx.pc, false);
  return true;
}

void IopEmulator::Impl::scheduleBusInterrupt() {
  IopDmaCompletion done;
  if (!memory.takeDmaCompletion(done)) return;
  const uint64_t due = cycle + done.delayCycles;
  auto it = std::find_if(scheduledInterrupts.begin(), scheduledInterrupts.end(),
                         [&](const IopScheduledInterrupt& s) { return s.line == done.interruptLine; });
  if (it != scheduledInterrupts.end()) {
    it->dueCycle = due;
  } else {
    scheduledInterrupts.push_back({done.interruptLine, due});
  }
  earliestInterruptDue = kNever;
  for (const IopScheduledInterrupt& s : scheduledInterrupts) earliestInterruptDue = std::min(earliestInterruptDue, s.dueCycle);
}

// Due lines are collected first (the moved last entry is examined next), then
// their handlers run in collection order.
void IopEmulator::Impl::fireDueInterrupts() {
  if (inInterruptDispatch || cycle < earliestInterruptDue) return;
  FlagScope scope(inInterruptDispatch);
  uint64_t earliest = kNever;
  uint32_t inlineLines[16];
  std::vector<uint32_t> moreLines;
  size_t collected = 0;
  for (size_t k = 0; k < scheduledInterrupts.size();) {
    if (scheduledInterrupts[k].dueCycle <= cycle) {
      if (collected < 16) inlineLines[collected] = scheduledInterrupts[k].line;
      else moreLines.push_back(scheduledInterrupts[k].line);
      ++collected;
      scheduledInterrupts[k] = scheduledInterrupts.back();
      scheduledInterrupts.pop_back();
    } else {
      earliest = std::min(earliest, scheduledInterrupts[k].dueCycle);
      ++k;
    }
  }
  earliestInterruptDue = earliest;
  for (size_t k = 0; k < collected; ++k) {
    intrman.runHandler(static_cast<int32_t>(k < 16 ? inlineLines[k] : moreLines[k - 16]), *this);
  }
}

void IopEmulator::Impl::fireDueAlarms() {
  if (inAlarmDispatch || cycle < earliestAlarmDue) return;
  std::vector<IopAlarm> due;
  while (!alarms.empty() && alarms.begin()->first <= cycle) {
    due.push_back(alarms.begin()->second);
    alarms.erase(alarms.begin());
  }
  earliestAlarmDue = alarms.empty() ? kNever : alarms.begin()->first;
  if (due.empty()) return;
  FlagScope scope(inAlarmDispatch);
  for (const IopAlarm& alarm : due) {
    if (alarm.function) callWithBudget(alarm.function, alarm.argument, 0, 0, 0, alarm.gp, kHandlerCallBudget);
  }
}

void IopEmulator::Impl::addAlarm(uint64_t dueCycle, const IopAlarm& alarm) {
  alarms.emplace(dueCycle, alarm);
  earliestAlarmDue = std::min(earliestAlarmDue, dueCycle);
}


}  // namespace halx::iop
