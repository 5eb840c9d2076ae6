// thbase exports and the scheduler's side of the thread manager.
#include "iop/emu/kernel/iop_thread_manager.h"

#include <algorithm>
#include <utility>

#include "iop/emu/iop_memory.h"

namespace halx::iop {
namespace {

constexpr uint32_t kMinusOne = 0xFFFFFFFF;
// Put in ra when a thread starts, so an entry function that returns lands on this address rather
// than in guest code.
constexpr uint32_t kThreadReturn = 0x1FFFFF00;
constexpr uint64_t kNoWake = ~uint64_t{0};

// Keeps priorities within 1 to 126, where the smaller number is the more urgent: 0 becomes 1 and
// 200 becomes 126.
uint32_t clampPriority(uint32_t p) { return p == 0 ? 1 : std::min<uint32_t>(p, 126); }

// A guest clock is two words, low word first.
uint64_t readClock(IopMemory& m, uint32_t address) {
  return m.read32(address) | (static_cast<uint64_t>(m.read32(address + 4)) << 32);
}

void writeClock(IopMemory& m, uint32_t address, uint64_t value) {
  m.write32(address, static_cast<uint32_t>(value));
  m.write32(address + 4, static_cast<uint32_t>(value >> 32));
}

// The state numbers that guests see. All four kinds of wait share code 4, and waitType tells them
// apart; dormant and exiting threads both report 16.
uint32_t statusCode(IopThreadState s) {
  switch (s) {
    case IopThreadState::Running: return 1;
    case IopThreadState::Ready: return 2;
    case IopThreadState::Sleeping:
    case IopThreadState::Delayed:
    case IopThreadState::WaitingSemaphore:
    case IopThreadState::WaitingEventFlag: return 4;
    case IopThreadState::Suspended: return 8;
    default: return 16;
  }
}

uint32_t waitType(IopThreadState s) {
  switch (s) {
    case IopThreadState::Sleeping: return 1;
    case IopThreadState::Delayed: return 2;
    case IopThreadState::WaitingSemaphore: return 3;
    case IopThreadState::WaitingEventFlag: return 4;
    default: return 0;
  }
}

// A suspended thread does not count as waiting, so the release exports refuse it.
bool isWaiting(IopThreadState s) {
  return s == IopThreadState::Sleeping || s == IopThreadState::Delayed || s == IopThreadState::WaitingSemaphore ||
         s == IopThreadState::WaitingEventFlag;
}

}  // namespace

// Returns a pointer into a record that threads_ owns. It stays good while other threads are added,
// and ends when this one is erased.
IopThread* IopThreadManager::find(int32_t id) {
  for (auto& t : threads_) {
    if (t->id == id) return t.get();
  }
  return nullptr;
}

// For the exports where id 0 means the caller; null when no thread is running.
IopThread* IopThreadManager::target(uint32_t id) { return id == 0 ? current_ : find(static_cast<int32_t>(id)); }

// Leaving or entering the delayed state invalidates the cached earliest wake.
void IopThreadManager::setState(IopThread& t, IopThreadState state) {
  if (t.state == IopThreadState::Delayed || state == IopThreadState::Delayed) wakeCacheDirty_ = true;
  t.state = state;
}

void IopThreadManager::ready(IopThread& t) {
  // The wait details are cleared along with the state, so a later status query does not report a
  // wait that has ended.
  setState(t, IopThreadState::Ready);
  t.waitId = t.waitBits = t.waitMode = t.waitResultAddress = 0;
  // The running thread's own context: the slice ends at the next instruction
  // boundary of that thread, after any handler that did this has returned.
  if (current_ && current_ != &t && current_->state == IopThreadState::Running && t.priority < current_->priority)
    current_->context.yieldRequested = 1;
}

// Brings both cached cycles forward and never back, so adding one delayed thread needs no walk
// over the list.
void IopThreadManager::lowerWake(uint64_t cycle) {
  nextScanCycle_ = std::min(nextScanCycle_, cycle);
  earliestWakeCycle_ = std::min(earliestWakeCycle_, cycle);
}

// Builds the context afresh, so a thread started again keeps no registers or flags from its last
// run.
void IopThreadManager::startThread(IopThread& t, uint32_t argument, uint32_t gp) {
  t.context = IopCpuContext{};
  t.context.pc = t.entry;
  t.context.gpr[kRegA0] = argument;
  t.context.gpr[kRegGp] = gp;
  // Rounds the stack top up to 16 and leaves 16 bytes for the callee's argument area: a stack at
  // 0x10000 of 0x101 bytes gives 0x10100. The rounding can pass the requested size, which the 64
  // spare bytes from createThread cover.
  t.context.gpr[kRegSp] = ((t.stackAddress + t.stackSize + 15) & ~15u) - 16;
  t.context.gpr[kRegRa] = kThreadReturn;
  ready(t);
}

void IopThreadManager::writeThreadStatus(const IopThread& t, uint32_t a) {
  // The order of these twelve words is the layout the guest reads, 48 bytes in all.
  const uint32_t words[12] = {t.attributes, t.option, statusCode(t.state), t.entry, t.stackAddress, t.stackSize,
                              t.context.gpr[kRegGp], t.initialPriority, t.priority, waitType(t.state), t.waitId,
                              static_cast<uint32_t>(t.wakeupCount)};
  for (uint32_t k = 0; k < 12; ++k) memory_->write32(a + 4 * k, words[k]);
}

// Routes by export number. Only the waits and the queries receive the cycle, for delays and for
// the system clock.
bool IopThreadManager::handleThbase(uint16_t exportNumber, IopCpuContext& ctx, uint64_t cycle) {
  if (exportNumber == 4) return createThread(ctx);
  if (exportNumber >= 5 && exportNumber <= 11) return lifecycleExport(exportNumber, ctx);
  if ((exportNumber >= 16 && exportNumber <= 19) || (exportNumber >= 24 && exportNumber <= 33)) {
    return waitExport(exportNumber, ctx, cycle);
  }
  return queryExport(exportNumber, ctx, cycle);
}

bool IopThreadManager::createThread(IopCpuContext& ctx) {
  IopMemory& m = *memory_;
  const uint32_t block = ctx.gpr[kRegA0];
  auto t = std::make_unique<IopThread>();
  t->id = nextThreadId_++;  // taken even when the stack cannot be had
  t->attributes = m.read32(block);
  t->option = m.read32(block + 4);
  t->entry = m.read32(block + 8);
  t->stackSize = std::max<uint32_t>(m.read32(block + 12), 256);
  t->priority = t->initialPriority = clampPriority(m.read32(block + 16));
  // Sizes above 0xFFFFFFBF are refused first, as adding the 64 spare bytes would wrap round to a
  // tiny allocation.
  t->stackAddress = t->stackSize <= 0xFFFFFFFF - 64 ? m.allocate(t->stackSize + 64, 16) : 0;
  // The new record is dropped here before it ever joins the list, so no half-made thread can be
  // found by id.
  if (!t->stackAddress) {
    ctx.gpr[kRegV0] = static_cast<uint32_t>(kIopNoMemory);
    return true;
  }
  ctx.gpr[kRegV0] = static_cast<uint32_t>(t->id);
  threads_.push_back(std::move(t));
  return true;
}

// Delete, start, exit and terminate (exports 5 to 11).
bool IopThreadManager::lifecycleExport(uint16_t exportNumber, IopCpuContext& ctx) {
  const uint32_t a0 = ctx.gpr[kRegA0];
  uint32_t& v0 = ctx.gpr[kRegV0];
  if (exportNumber == 8 || exportNumber == 9) {
    v0 = 0;
    // With no current thread there is nothing to end, and the call just returns 0.
    if (!current_) return true;
    setState(*current_, exportNumber == 8 ? IopThreadState::Dormant : IopThreadState::Exiting);
    // The record is still in use by the slice being run, so finishSlice frees the stack and erases
    // it later.
    if (exportNumber == 9) exitDeletePending_ = true;
    ctx.finished = 1;
    ctx.yieldRequested = 1;
    return true;
  }
  IopThread* t = find(static_cast<int32_t>(a0));
  // The running thread's record must outlive its slice, so it is not deleted.
  v0 = !t || (exportNumber == 5 && t == current_) ? kMinusOne : 0;
  if (v0) return true;
  // Starting a thread that runs or waits would throw away where it stands.
  if ((exportNumber == 6 || exportNumber == 7) && t->state != IopThreadState::Dormant)
    return (v0 = static_cast<uint32_t>(kIopNotDormant)), true;
  switch (exportNumber) {
    case 5:
      // The erase below does not go through setState, so the wake cache has to be marked stale
      // here.
      if (t->state == IopThreadState::Delayed) wakeCacheDirty_ = true;
      if (t->stackAddress) memory_->free(t->stackAddress);
      threads_.erase(std::find_if(threads_.begin(), threads_.end(), [&](auto& p) { return p.get() == t; }));
      return true;
    case 6:
    // Export 6 takes the thread's argument from a1 and export 7 from a2. Either way the new thread
    // starts with the caller's gp.
    case 7: startThread(*t, exportNumber == 6 ? ctx.gpr[kRegA1] : ctx.gpr[kRegA2], ctx.gpr[kRegGp]); return true;
    default: setState(*t, IopThreadState::Dormant); return true;  // 10, 11
  }
}

// Yield, release, sleep and wake-up, suspend and resume, delay (16 to 19, 24 to 33).
bool IopThreadManager::waitExport(uint16_t exportNumber, IopCpuContext& ctx, uint64_t cycle) {
  const uint32_t a0 = ctx.gpr[kRegA0];
  uint32_t& v0 = ctx.gpr[kRegV0];
  v0 = 0;
  if (exportNumber == 16 || exportNumber == 17) {
    // The thread stays Running until its slice ends; finishSlice then makes it Ready again.
    ctx.yieldRequested = 1;
    return true;
  }
  if (exportNumber == 24) {
    // A wake-up that came early is used up here, and the thread carries on without sleeping.
    if (current_ && current_->wakeupCount > 0) --current_->wakeupCount;
    else if (current_) sleepCurrent(ctx);
    return true;
  }
  if (exportNumber == 33) {
    // Microseconds are rounded up to whole cycles: at 36,864,000 a second, 1 becomes 37. A delay
    // of 0 still lasts one cycle, so the wake always lies after the present.
    delayCurrentUntil(cycle + std::max<uint64_t>((uint64_t{a0} * kIopCyclesPerSecond + 999999) / 1000000, 1), ctx);
    return true;
  }
  // The exports from here on need a real id; 0 does not mean the caller, because find() is used
  // and ids start at 1.
  IopThread* t = find(static_cast<int32_t>(a0));
  if (!t) return (v0 = kMinusOne), true;
  switch (exportNumber) {
    case 18: case 19:
      // The released wait reports the release and takes nothing.
      if (!isWaiting(t->state)) return (v0 = static_cast<uint32_t>(kIopNotWaiting)), true;
      // Written to the waiting thread's saved v0, so it sees this code as the result of the call
      // it was blocked in.
      t->context.gpr[kRegV0] = static_cast<uint32_t>(kIopReleasedWait);
      ready(*t);
      return true;
    case 25: case 26:
      // Only a sleeping thread is woken. For any other state, a delay included, the wake-up is
      // counted and saved for its next sleep.
      if (t->state == IopThreadState::Sleeping) ready(*t);
      else ++t->wakeupCount;
      return true;
    // Returns how many wake-ups were pending and clears them.
    case 27: case 28: v0 = static_cast<uint32_t>(std::exchange(t->wakeupCount, 0)); return true;
    case 29: case 30:
      setState(*t, IopThreadState::Suspended);
      // A thread that suspends itself must stop running as well; finishSlice leaves the Suspended
      // state alone.
      if (t == current_) ctx.yieldRequested = 1;
      return true;
    default:  // 31, 32
      if (t->state == IopThreadState::Suspended) ready(*t);
      return true;
  }
}

// Priority, status, current id and the clock conversions.
bool IopThreadManager::queryExport(uint16_t exportNumber, IopCpuContext& ctx, uint64_t cycle) {
  const uint32_t a0 = ctx.gpr[kRegA0], a1 = ctx.gpr[kRegA1], a2 = ctx.gpr[kRegA2];
  uint32_t& v0 = ctx.gpr[kRegV0];
  IopMemory& m = *memory_;
  if (exportNumber < 12 || exportNumber > 41) return false;  // unserved: v0 stays as it was
  v0 = 0;
  switch (exportNumber) {
    // Accepted without effect and reported as success.
    case 12: case 13: case 35: case 36: case 37: case 38: case 41: return true;
    case 21: v0 = 4096; return true;
    case 14:
    case 15: {
      IopThread* t = target(a0);
      // The new priority counts from the next comparison in pickRunnable or ready(); this call
      // does not ask for a yield itself.
      if (t) t->priority = clampPriority(a1);
      v0 = t ? 0 : kMinusOne;
      return true;
    }
    case 20: v0 = current_ ? static_cast<uint32_t>(current_->id) : 0; return true;
    case 22:
    case 23: {
      IopThread* t = target(a0);
      v0 = t && a1 ? 0 : kMinusOne;
      if (t && a1) writeThreadStatus(*t, a1);
      return true;
    }
    case 34: writeClock(m, a0, cycle); return true;
    // Widened to 64 bits before the multiplication, as even 1000 microseconds times the clock rate
    // passes 32 bits.
    case 39: writeClock(m, a1, uint64_t{a0} * kIopCyclesPerSecond / 1000000); return true;
    case 40: {
      // Turns cycles into microseconds and then splits them: 55,296,000 cycles are 1,500,000,
      // stored as 1 second and 500,000. Either result is left out when its address is null.
      const uint64_t total = readClock(m, a0) * 1000000 / kIopCyclesPerSecond;
      if (a1) m.write32(a1, static_cast<uint32_t>(total / 1000000));
      if (a2) m.write32(a2, static_cast<uint32_t>(total % 1000000));
      return true;
    }
    // The numbers left in the range, 16 to 19 and 24 to 33, have already gone to waitExport.
    default: return false;
  }
}

IopThread* IopThreadManager::pickRunnable(uint64_t cycle) {
  // No delayed thread is due before nextScanCycle_. That value may be too early, once a delayed
  // thread has been released, but this costs a scan and misses no wake.
  if (cycle >= nextScanCycle_) {
    uint64_t earliest = kNoWake;
    for (auto& t : threads_) {
      if (t->state != IopThreadState::Delayed) continue;
      // The state is set directly because the scan rebuilds both cached cycles itself just below.
      if (t->wakeCycle <= cycle) t->state = IopThreadState::Ready;
      else earliest = std::min(earliest, t->wakeCycle);
    }
    nextScanCycle_ = earliestWakeCycle_ = earliest;
    wakeCacheDirty_ = false;
  }
  IopThread* best = nullptr;
  for (auto& t : threads_) {
    if (t->state != IopThreadState::Ready) continue;
    // The lowest priority number wins, and among equals the lowest id, whatever the order of the
    // list.
    if (!best || t->priority < best->priority || (t->priority == best->priority && t->id < best->id)) best = t.get();
  }
  if (!best) return nullptr;
  best->state = IopThreadState::Running;
  // Flags left over from the last slice would end the new one at once.
  best->context.finished = 0;
  best->context.yieldRequested = 0;
  current_ = best;
  return best;
}

void IopThreadManager::finishSlice(IopThread& t, uint32_t returnSentinel) {
  // Exiting is tested first: export 9 also sets finished, and turning that thread Dormant would
  // keep it from being erased below. A thread that blocked during its slice keeps its waiting
  // state.
  if (t.state != IopThreadState::Exiting && (t.context.pc == returnSentinel || t.context.finished)) {
    setState(t, IopThreadState::Dormant);
  } else if (t.state == IopThreadState::Running) {
    t.state = IopThreadState::Ready;
  }
  // Cleared before the erase, so current_ never points at a deleted record. The caller's reference
  // to an exiting thread is dead after this function.
  current_ = nullptr;
  if (!exitDeletePending_) return;
  exitDeletePending_ = false;
  for (auto it = threads_.begin(); it != threads_.end();) {
    if ((*it)->state == IopThreadState::Exiting) {
      if ((*it)->stackAddress) memory_->free((*it)->stackAddress);
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

uint64_t IopThreadManager::nextWakeCycle(uint64_t limit) {
  // Recomputed only after a thread entered or left the delayed state through setState, or was
  // deleted while delayed; otherwise the cached value holds.
  if (wakeCacheDirty_) {
    earliestWakeCycle_ = kNoWake;
    for (auto& t : threads_) {
      if (t->state == IopThreadState::Delayed) earliestWakeCycle_ = std::min(earliestWakeCycle_, t->wakeCycle);
    }
    wakeCacheDirty_ = false;
  }
  // The limit comes back when no thread wakes before it, so the result never lies past what the
  // caller can run to.
  return std::min(earliestWakeCycle_, limit);
}

IopThread* IopThreadManager::delayCurrentUntil(uint64_t cycle, IopCpuContext& caller) {
  // Without a running thread nothing is delayed, and the caller is not asked to yield.
  if (!current_) return nullptr;
  current_->wakeCycle = cycle;
  // Set directly, because lowerWake() below can merge the new wake into the cache; setState would
  // force a full recount.
  current_->state = IopThreadState::Delayed;
  caller.yieldRequested = 1;
  lowerWake(cycle);
  return current_;
}

IopThread* IopThreadManager::sleepCurrent(IopCpuContext& caller) {
  if (!current_) return nullptr;
  // A sleeping thread has no wake cycle, so pickRunnable never wakes it; another call has to pass
  // it to ready().
  setState(*current_, IopThreadState::Sleeping);
  caller.yieldRequested = 1;
  return current_;
}

void IopThreadManager::reset() {
  threads_.clear();
  semaphores_.clear();
  eventFlags_.clear();
  // Ids restart at 1, which keeps 0 free to mean the calling thread.
  nextThreadId_ = nextSemaphoreId_ = nextEventFlagId_ = 1;
  current_ = nullptr;
  nextScanCycle_ = earliestWakeCycle_ = kNoWake;
  wakeCacheDirty_ = exitDeletePending_ = false;
}

}  // namespace halx::iop
