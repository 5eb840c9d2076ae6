// thbase exports and the scheduler's side of the thread manager.
#include "iop/emu/kernel/iop_thread_manager.h"

#include <algorithm>
#include <utility>

#include "iop/emu/iop_memory.h"

namespace halx::iop {
namespace {

constexpr uint32_t kMinusOne = 0xFFFFFFFF;
constexpr uint32_t kThreadReturn = 0x1FFFFF00;
constexpr uint64_t kNoWake = ~uint64_t{0};

uint32_t clampPriority(uint32_t p) { return p == 0 ? 1 : std::min<uint32_t>(p, 126); }

uint64_t readClock(IopMemory& m, uint32_t address) {
  return m.read32(address) | (static_cast<uint64_t>(m.read32(address + 4)) << 32);
}

void writeClock(IopMemory& m, uint32_t address, uint64_t value) {
  m.write32(address, static_cast<uint32_t>(value));
  m.write32(address + 4, static_cast<uint32_t>(value >> 32));
}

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

bool isWaiting(IopThreadState s) {
  return s == IopThreadState::Sleeping || s == IopThreadState::Delayed || s == IopThreadState::WaitingSemaphore ||
         s == IopThreadState::WaitingEventFlag;
}

}  // namespace

IopThread* IopThreadManager::find(int32_t id) {
  for (auto& t : threads_) {
    if (t->id == id) return t.get();
  }
  return nullptr;
}

IopThread* IopThreadManager::target(uint32_t id) { return id == 0 ? current_ : find(static_cast<int32_t>(id)); }

// Leaving or entering the delayed state invalidates the cached earliest wake.
void IopThreadManager::setState(IopThread& t, IopThreadState state) {
  if (t.state == IopThreadState::Delayed || state == IopThreadState::Delayed) wakeCacheDirty_ = true;
  t.state = state;
}

void IopThreadManager::lowerWake(uint64_t cycle) {
  nextScanCycle_ = std::min(nextScanCycle_, cycle);
  earliestWakeCycle_ = std::min(earliestWakeCycle_, cycle);
}

void IopThreadManager::startThread(IopThread& t, uint32_t argument, uint32_t gp) {
  t.context = IopCpuContext{};
  t.context.pc = t.entry;
  t.context.gpr[kRegA0] = argument;
  t.context.gpr[kRegGp] = gp;
  t.context.gpr[kRegSp] = ((t.stackAddress + t.stackSize + 15) & ~15u) - 16;
  t.context.gpr[kRegRa] = kThreadReturn;
  setState(t, IopThreadState::Ready);
}

void IopThreadManager::writeThreadStatus(const IopThread& t, uint32_t a) {
  const uint32_t words[12] = {t.attributes, t.option, statusCode(t.state), t.entry, t.stackAddress, t.stackSize,
                              t.context.gpr[kRegGp], t.initialPriority, t.priority, waitType(t.state), t.waitId,
                              static_cast<uint32_t>(t.wakeupCount)};
  for (uint32_t k = 0; k < 12; ++k) memory_->write32(a + 4 * k, words[k]);
}

bool IopThreadManager::handleThbase(uint16_t exportNumber, IopCpuContext& ctx, uint64_t cycle) {
  const uint32_t a0 = ctx.gpr[kRegA0], a1 = ctx.gpr[kRegA1], a2 = ctx.gpr[kRegA2];
  uint32_t& v0 = ctx.gpr[kRegV0];
  IopMemory& m = *memory_;
  auto known = [&](IopThread* t) {
    v0 = t ? 0 : kMinusOne;
    return t;
  };
  switch (exportNumber) {
    case 4: {
      auto t = std::make_unique<IopThread>();
      t->id = nextThreadId_++;
      t->attributes = m.read32(a0);
      t->option = m.read32(a0 + 4);
      t->entry = m.read32(a0 + 8);
      t->stackSize = std::max<uint32_t>(m.read32(a0 + 12), 256);
      t->priority = t->initialPriority = clampPriority(m.read32(a0 + 16));
      t->stackAddress = t->stackSize <= 0xFFFFFFFF - 64 ? m.allocate(t->stackSize + 64, 16) : 0;
      if (!t->stackAddress) {
        v0 = static_cast<uint32_t>(-400);
        return true;
      }
      v0 = static_cast<uint32_t>(t->id);
      threads_.push_back(std::move(t));
      return true;
    }
    case 5: {
      IopThread* t = find(static_cast<int32_t>(a0));
      // The running thread's record must outlive its slice.
      if (!t || t == current_) {
        v0 = kMinusOne;
        return true;
      }
      if (t->state == IopThreadState::Delayed) wakeCacheDirty_ = true;
      if (t->stackAddress) m.free(t->stackAddress);
      threads_.erase(std::find_if(threads_.begin(), threads_.end(), [&](auto& p) { return p.get() == t; }));
      v0 = 0;
      return true;
    }
    case 6:
    case 7:
      if (IopThread* t = known(find(static_cast<int32_t>(a0)))) startThread(*t, exportNumber == 6 ? a1 : a2, ctx.gpr[kRegGp]);
      return true;
    case 8:
    case 9:
      v0 = 0;
      if (current_) {
        setState(*current_, exportNumber == 8 ? IopThreadState::Dormant : IopThreadState::Exiting);
        if (exportNumber == 9) exitDeletePending_ = true;
        ctx.finished = 1;
        ctx.yieldRequested = 1;
      }
      return true;
    case 10:
    case 11:
      if (IopThread* t = known(find(static_cast<int32_t>(a0)))) setState(*t, IopThreadState::Dormant);
      return true;
    case 12: case 13: case 21: case 35: case 36: case 37: case 38: case 41:
      v0 = exportNumber == 21 ? 4096 : 0;
      return true;
    case 14:
    case 15:
      if (IopThread* t = known(target(a0))) t->priority = clampPriority(a1);
      return true;
    case 16:
    case 17:
      ctx.yieldRequested = 1;
      v0 = 0;
      return true;
    case 18:
    case 19:
      if (IopThread* t = known(find(static_cast<int32_t>(a0)))) {
        if (isWaiting(t->state)) setState(*t, IopThreadState::Ready);
      }
      return true;
    case 20: v0 = current_ ? static_cast<uint32_t>(current_->id) : 0; return true;
    case 22:
    case 23: {
      IopThread* t = target(a0);
      v0 = t && a1 ? 0 : kMinusOne;
      if (t && a1) writeThreadStatus(*t, a1);
      return true;
    }
    case 24:
      v0 = 0;
      if (current_ && current_->wakeupCount > 0) {
        --current_->wakeupCount;
      } else if (current_) {
        setState(*current_, IopThreadState::Sleeping);
        ctx.yieldRequested = 1;
      }
      return true;
    case 25:
    case 26:
      if (IopThread* t = known(find(static_cast<int32_t>(a0)))) {
        if (t->state == IopThreadState::Sleeping) setState(*t, IopThreadState::Ready);
        else ++t->wakeupCount;
      }
      return true;
    case 27:
    case 28:
      if (IopThread* t = find(static_cast<int32_t>(a0))) {
        v0 = static_cast<uint32_t>(std::exchange(t->wakeupCount, 0));
      } else {
        v0 = kMinusOne;
      }
      return true;
    case 29:
    case 30:
      if (IopThread* t = known(find(static_cast<int32_t>(a0)))) {
        setState(*t, IopThreadState::Suspended);
        if (t == current_) ctx.yieldRequested = 1;
      }
      return true;
    case 31:
    case 32:
      if (IopThread* t = known(find(static_cast<int32_t>(a0)))) {
        if (t->state == IopThreadState::Suspended) setState(*t, IopThreadState::Ready);
      }
      return true;
    case 33: {
      v0 = 0;
      const uint64_t cycles = std::max<uint64_t>((uint64_t{a0} * kIopCyclesPerSecond + 999999) / 1000000, 1);
      delayCurrentUntil(cycle + cycles, ctx);
      return true;
    }
    case 34: writeClock(m, a0, cycle); v0 = 0; return true;
    case 39: writeClock(m, a1, uint64_t{a0} * kIopCyclesPerSecond / 1000000); v0 = 0; return true;
    case 40: {
      const uint64_t total = readClock(m, a0) * 1000000 / kIopCyclesPerSecond;
      if (a1) m.write32(a1, static_cast<uint32_t>(total / 1000000));
      if (a2) m.write32(a2, static_cast<uint32_t>(total % 1000000));
      v0 = 0;
      return true;
    }
    default: return false;
  }
}

IopThread* IopThreadManager::pickRunnable(uint64_t cycle) {
  if (cycle >= nextScanCycle_) {
    uint64_t earliest = kNoWake;
    for (auto& t : threads_) {
      if (t->state != IopThreadState::Delayed) continue;
      if (t->wakeCycle <= cycle) t->state = IopThreadState::Ready;
      else earliest = std::min(earliest, t->wakeCycle);
    }
    nextScanCycle_ = earliestWakeCycle_ = earliest;
    wakeCacheDirty_ = false;
  }
  IopThread* best = nullptr;
  for (auto& t : threads_) {
    if (t->state != IopThreadState::Ready) continue;
    if (!best || t->priority < best->priority || (t->priority == best->priority && t->id < best->id)) best = t.get();
  }
  if (!best) return nullptr;
  best->state = IopThreadState::Running;
  best->context.finished = 0;
  best->context.yieldRequested = 0;
  current_ = best;
  return best;
}

void IopThreadManager::finishSlice(IopThread& t, uint32_t returnSentinel) {
  if (t.state != IopThreadState::Exiting && (t.context.pc == returnSentinel || t.context.finished)) {
    setState(t, IopThreadState::Dormant);
  } else if (t.state == IopThreadState::Running) {
    t.state = IopThreadState::Ready;
  }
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
  if (wakeCacheDirty_) {
    earliestWakeCycle_ = kNoWake;
    for (auto& t : threads_) {
      if (t->state == IopThreadState::Delayed) earliestWakeCycle_ = std::min(earliestWakeCycle_, t->wakeCycle);
    }
    wakeCacheDirty_ = false;
  }
  return std::min(earliestWakeCycle_, limit);
}

IopThread* IopThreadManager::delayCurrentUntil(uint64_t cycle, IopCpuContext& caller) {
  if (!current_) return nullptr;
  current_->wakeCycle = cycle;
  current_->state = IopThreadState::Delayed;
  caller.yieldRequested = 1;
  lowerWake(cycle);
  return current_;
}

IopThread* IopThreadManager::sleepCurrent(IopCpuContext& caller) {
  if (!current_) return nullptr;
  setState(*current_, IopThreadState::Sleeping);
  caller.yieldRequested = 1;
  return current_;
}

void IopThreadManager::reset() {
  threads_.clear();
  semaphores_.clear();
  eventFlags_.clear();
  nextThreadId_ = nextSemaphoreId_ = nextEventFlagId_ = 1;
  current_ = nullptr;
  nextScanCycle_ = earliestWakeCycle_ = kNoWake;
  wakeCacheDirty_ = exitDeletePending_ = false;
}

}  // namespace halx::iop
