// Timed events (VBlank chain, alarms), real-time pacing, the idle wait and
// the host loop's VBlank wait.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "kernel/ee_scheduler.h"
#include "runtime/memory/ps2_memory.h"

namespace {

// A paced wait sleeps on the condition variable until about 2 ms before the deadline, then leaves
// the rest to a loop that yields and, for the last 0.25 ms, pauses. Waits of 2.5 ms or less go
// straight to that loop.
constexpr s64 kSpinThresholdNs = 2500000;
constexpr s64 kWaitEarlyNs = 2000000;
constexpr s64 kYieldThresholdNs = 250000;
constexpr s64 kVBlankPulseNs = 500000;
constexpr s64 kMaxWaitMs = 86400000;

inline void cpuPause() { __builtin_ia32_pause(); }

// t + ns held at the largest deadline: a loaded state may name an event
// centuries ahead.
s64 deadlineAfter(s64 t, s64 ns) {
  s64 d;
  return __builtin_add_overflow(t, ns, &d) ? std::numeric_limits<s64>::max() : d;
}

}  // namespace

s64 EeScheduler::scaleNs(s64 ns) const {
  const float f = speedFactor.load();
  // Written as !(f > 0) so that NaN also leaves ns unscaled. Below, a positive wait never scales
  // to zero: at speed 2, 500000 becomes 250000, but 1 stays 1.
  if (f == 1.0f || !(f > 0.0f) || ns <= 0) return ns;
  s64 scaled = static_cast<s64>(static_cast<double>(ns) / static_cast<double>(f));
  return scaled < 1 ? 1 : scaled;
}

s64 EeScheduler::cyclesToNs(u64 c) const {
  constexpr u64 kMaxNs = static_cast<u64>(std::numeric_limits<s64>::max());
  // Whole seconds beyond the largest deadline would wrap the product.
  if (c / EE_CLOCK_HZ >= kMaxNs / 1000000000ull) return scaleNs(static_cast<s64>(kMaxNs));
  // Whole seconds and the remainder are converted apart so the products fit in 64 bits. The
  // remainder rounds up, so a deadline never falls before its cycles have elapsed: 1000 cycles
  // give 3391 ns.
  const u64 ns = (c / EE_CLOCK_HZ) * 1000000000ull + ((c % EE_CLOCK_HZ) * 1000000000ull + EE_CLOCK_HZ - 1) / EE_CLOCK_HZ;
  return scaleNs(static_cast<s64>(std::min<u64>(ns, kMaxNs)));
}

// Gives the length of k periods together, not of one. A rate of 0 counts as 1 to keep the division
// defined.
u64 EeScheduler::vblankPeriodNs(u64 k) const {
  const u64 hz = std::max<u64>(vsyncRate, 1);
  const float f = speedFactor.load();
  if (f == 1.0f) return k * 1000000000ull / hz;
  double d = std::trunc(1000000000.0 / (static_cast<double>(f) * static_cast<double>(hz)) * static_cast<double>(k));
  return d < 0 ? 0 : static_cast<u64>(d);
}

s64 EeScheduler::hostDeadlineForVBlanks(u64 k) const {
  const u64 hz = std::max<u64>(vsyncRate, 1);
  const float f = speedFactor.load();
  // Multiplying before dividing keeps rounding from piling up: at 60 Hz, k = 3 gives 50000000 ns,
  // where three truncated periods would give 49999998.
  if (f == 1.0f) return pacingAnchorNs + static_cast<s64>(k * 1000000000ull / hz);
  double d = std::trunc(static_cast<double>(k) * 1000000000.0 / (static_cast<double>(hz) * static_cast<double>(f)));
  return pacingAnchorNs + (d < 0 ? 0 : static_cast<s64>(d));
}

// Call with schedulerMutex held after adding or removing timed events. The lowest cycle wins and
// the lower seq breaks ties; with an empty queue nextEventCycle is 0, which advanceTime reads as
// no event.
void EeScheduler::updateNextEventLocked() {
  const EeTimedEvent* best = nullptr;
  for (const auto& e : timedEvents) {
    if (!best || e.cycle < best->cycle || (e.cycle == best->cycle && e.seq < best->seq)) best = &e;
  }
  nextEventCycle = best ? best->cycle : 0;
  refreshQuietHorizon();
}

void EeScheduler::postTimedEvent(u64 cycle, s64 deadlineNs, EeEventPayload payload) {
  {
    std::lock_guard<std::mutex> lock(schedulerMutex);
    ++timedEventSeq;
    timedEvents.push_back({cycle, deadlineNs, payload, timedEventSeq});
    updateNextEventLocked();
    budget.cycleBudget = 0;
  }
  schedulerCond.notify_one();
}

// Settles guest time in a fixed order: cycles, timed events, timer interrupts, posted events, then
// preemption.
void EeScheduler::advanceTime() {
  flushCycles(0);
  processDueEvents();
  const u32 timers = timerInterruptMask;
  timerInterruptMask = 0;
  for (u32 i = 0; i < 4; ++i) {
    if (timers & (1u << i)) raiseInterrupt(0, static_cast<s32>(INTC_CAUSE_TIMER0 + i));
  }
  std::deque<EeEventPayload> posted;
  {
    std::lock_guard<std::mutex> lock(schedulerMutex);
    // Swapping the queue out lets the handlers run without the mutex, which some of them need to
    // take. Anything posted meanwhile lands in the emptied queue and is caught by the check below.
    posted.swap(postedEvents);
    wakeRequested = false;
  }
  for (const auto& p : posted) handleTimedEvent(p);
  {
    std::lock_guard<std::mutex> lock(schedulerMutex);
    // Keeps the poll request up while work remains, such as an event whose cycle has come but
    // whose host deadline has not.
    const bool again = !postedEvents.empty() || (nextEventCycle != 0 && eeCycle >= nextEventCycle) || paused ||
                       stopRequested;
    rescheduleRequested = again;
    budget.pollRequest = again ? 1 : 0;
  }
  if (preemptPending) {
    if (EeThread* cur = currentThread()) {
      makeReady(*cur, !requeueAtBack);
      currentId = 0;
    }
    // Cleared even with no current thread, so an old request cannot preempt whichever thread runs
    // next.
    preemptPending = requeueAtBack = false;
  }
}

// Outside turbo an event runs only when the guest clock has reached its cycle and the host clock
// its deadline; turbo ignores the deadline. The loop repeats because handling a batch takes time
// and can post new events.
void EeScheduler::processDueEvents() {
  std::unique_lock<std::mutex> lock(schedulerMutex);
  for (;;) {
    if (timedEvents.empty()) break;
    s64 w = 0;
    bool due = false;
    for (const auto& e : timedEvents) {
      // Finds the earliest host deadline among events whose cycle has come, which is the one to
      // wait for.
      if (e.cycle <= eeCycle && (!due || e.deadlineNs < w)) {
        w = e.deadlineNs;
        due = true;
      }
    }
    if (!due) break;
    if (!turbo && now() < w) {
      // A wake request cuts the wait short. The events stay queued for a later call.
      if (paceToDeadline(lock, w)) {
        updateNextEventLocked();
        return;
      }
    }
    const s64 f = turbo ? 0 : now();
    std::vector<EeTimedEvent> ready;
    auto keep = std::partition(timedEvents.begin(), timedEvents.end(), [&](const EeTimedEvent& e) {
      return !(e.cycle <= eeCycle && (turbo || e.deadlineNs <= f));
    });
    ready.assign(std::make_move_iterator(keep), std::make_move_iterator(timedEvents.end()));
    timedEvents.erase(keep, timedEvents.end());
    updateNextEventLocked();
    // postTimedEvent locks this same non-recursive mutex, so the batch must be handled unlocked.
    lock.unlock();

    // std::partition does not keep order. Sorting by cycle, kind, id and seq makes the order
    // repeatable: in one cycle a VBlank start precedes an end, and both precede alarms.
    std::sort(ready.begin(), ready.end(), [](const EeTimedEvent& a, const EeTimedEvent& b) {
      if (a.cycle != b.cycle) return a.cycle < b.cycle;
      if (a.payload.kind != b.payload.kind) return a.payload.kind < b.payload.kind;
      if (a.payload.id != b.payload.id) return a.payload.id < b.payload.id;
      return a.seq < b.seq;
    });
    for (const auto& e : ready) {
      if (e.payload.kind == EVENT_VBLANK_START) {
        const s64 t = now();
        const s64 pulse = scaleNs(kVBlankPulseNs);
        // The counter rises only in handleTimedEvent below, hence the + 1 to name this VBlank.
        postTimedEvent(e.cycle + EE_VBLANK_END_DELAY, std::max(e.deadlineNs + pulse, t),
                       {EVENT_VBLANK_END, 0, vblankCount() + 1});
        const s64 period = scaleNs(static_cast<s64>(1000000000ull / std::max<u64>(vsyncRate, 1)));
        s64 deadline;
        // Up to one period late, the next deadline still counts from the old anchor, so small
        // delays are caught up. Later than that, or with index 0 after a resync, the schedule
        // restarts from now: a 50 ms stall at 60 Hz gives no burst of quick VBlanks.
        if (turbo || (pacingFrameIndex != 0 && t <= e.deadlineNs + period)) {
          ++pacingFrameIndex;
          deadline = pacingAnchorNs + static_cast<s64>(vblankPeriodNs(pacingFrameIndex));
        } else {
          pacingAnchorNs = t;
          pacingFrameIndex = 1;
          deadline = t + static_cast<s64>(vblankPeriodNs(1));
        }
        postTimedEvent(e.cycle + cyclesPerVBlank, deadline, {EVENT_VBLANK_START, 0, 0});
      }
      handleTimedEvent(e.payload);
    }
    lock.lock();
  }
  updateNextEventLocked();
}

void EeScheduler::handleTimedEvent(const EeEventPayload& p) {
  switch (p.kind) {
    case EVENT_STOP:
      requestStop();
      break;
    case EVENT_VBLANK_START: {
      const u64 n = vblankCounter.fetch_add(1) + 1;
      host.onVBlankStart(n);
      u64* gs = memory.gsPrivilegedRegisters();
      gs[PS2_GS_CSR_SLOT + 1] = n;
      std::atomic_ref<u64> csr(gs[PS2_GS_CSR_SLOT]);
      // Odd VBlanks set the field bit and even ones clear it; the atomic operation leaves the
      // other CSR bits alone.
      if (n & 1) {
        csr.fetch_or(GS_CSR_FIELD);
      } else {
        csr.fetch_and(~GS_CSR_FIELD);
      }
      if (vsyncFlagAddr) writeRdram32(vsyncFlagAddr, 1);
      if (vsyncCounterAddr) writeRdram64(vsyncCounterAddr, n);
      // The flag and counter addresses serve one VBlank and must be armed again.
      vsyncFlagAddr = vsyncCounterAddr = 0;
      wakeVBlankWaiters(n);
      { std::lock_guard<std::mutex> lock(vblankMutex); }
      // The empty lock above closes the gap in which a waiter has tested the old count but is not
      // yet asleep, and would miss this notify.
      vblankCond.notify_all();
      if (vsyncHandler && host.hasGuestFunction(vsyncHandler)) {
        GuestCallbackRecord r = GuestCallbackRecord::make(CALLBACK_VSYNC, vsyncHandler, vsyncGp, {static_cast<u32>(n)});
        r.context.gpr[GPR_SP].d[0] = static_cast<u64>(static_cast<s64>(static_cast<s32>(vsyncSp)));
        queueGuestCallback(std::move(r));
      }
      raiseInterrupt(0, INTC_CAUSE_VBLANK_START);
      break;
    }
    case EVENT_VBLANK_END:
      raiseInterrupt(0, INTC_CAUSE_VBLANK_END);
      break;
    case EVENT_WAKE_KEY:
      wakeEventWaiters(p.id, p.arg, 0);
      break;
    case EVENT_ALARM: {
      auto it = alarms.find(p.id);
      // An alarm no longer in the map is dropped silently. A found one is copied and erased first,
      // so it fires once.
      if (it == alarms.end()) break;
      EeAlarm a = it->second;
      alarms.erase(it);
      queueGuestCallback(GuestCallbackRecord::make(CALLBACK_ALARM, a.handler, a.gp, {a.id, a.ticks, a.common}));
      break;
    }
    default:
      break;
  }
}

// Needs schedulerMutex. Cycles stay as they are, so nextEventCycle remains valid; only host
// deadlines are recomputed at the current speed, and overdue events become due now.
void EeScheduler::resyncPacingLocked() {
  const s64 t = now();
  pacingAnchorNs = t;
  pacingFrameIndex = 0;
  for (auto& e : timedEvents) {
    const u64 remaining = e.cycle > eeCycle ? e.cycle - eeCycle : 0;
    e.deadlineNs = deadlineAfter(t, cyclesToNs(remaining));
  }
}

bool EeScheduler::wakeConditionLocked() const {
  return !postedEvents.empty() || wakeRequested || hostTaskRequested || paused || resyncRequested || stopRequested;
}

// Returns true when woken and false when the deadline passed. The lock is held on entry and on
// every return, though released while waiting.
bool EeScheduler::paceToDeadline(std::unique_lock<std::mutex>& lock, s64 deadline) {
  for (;;) {
    if (wakeConditionLocked()) return true;
    s64 t = now();
    if (t >= deadline) return false;
    if (deadline - t <= kSpinThresholdNs) break;
    bool signalled = false;
    while (t < deadline - kWaitEarlyNs) {
      s64 waitNs = deadline - kWaitEarlyNs - t;
      // Rounds up to whole milliseconds, overshooting by less than 1 ms, which the 2 ms margin
      // absorbs: 5.3 ms away, it sleeps 4 ms and leaves 1.3 ms.
      s64 waitMs = std::min<s64>((waitNs + 999999) / 1000000, kMaxWaitMs);
      signalled = schedulerCond.wait_for(lock, std::chrono::milliseconds(waitMs)) == std::cv_status::no_timeout;
      if (signalled && wakeConditionLocked()) return true;
      t = now();
    }
  }
  lock.unlock();
  for (;;) {
    // postedEvents needs the mutex, so it is not tested here; the check after relocking covers it.
    if (wakeRequested || hostTaskRequested || paused || resyncRequested || stopRequested) {
      lock.lock();
      return true;
    }
    const s64 t = now();
    if (t >= deadline) {
      lock.lock();
      return wakeConditionLocked();
    }
    if (deadline - t > kYieldThresholdNs) {
      std::this_thread::yield();
    } else {
      cpuPause();
    }
  }
}

// Jumps the guest clock to the next event or timer, after waiting out the host time unless in
// turbo.
void EeScheduler::idleWait() {
  std::unique_lock<std::mutex> lock(schedulerMutex);
  if (wakeConditionLocked()) return;
  const u64 untilTimer = memory.cyclesUntilTimerEvent();
  const bool timerWillFire = untilTimer != ~0ull;
  if (timedEvents.empty() && !timerWillFire) {
    schedulerCond.wait(lock, [&] {
      return !postedEvents.empty() || hostTaskRequested || paused || resyncRequested || stopRequested;
    });
    return;
  }
  u64 targetCycle = 0;
  s64 targetDeadline = std::numeric_limits<s64>::max();
  const EeTimedEvent* best = nullptr;
  for (const auto& e : timedEvents) {
    if (!best || e.cycle < best->cycle || (e.cycle == best->cycle && e.seq < best->seq)) best = &e;
  }
  if (best) {
    targetCycle = best->cycle;
    targetDeadline = best->deadlineNs;
  }
  if (timerWillFire) {
    // Turbo compares guest cycles, while pacing compares host deadlines. A timer 1000 cycles ahead
    // is due in 3391 ns at speed 1.
    if (turbo) {
      if (!best || eeCycle + untilTimer < targetCycle) targetCycle = eeCycle + untilTimer;
    } else {
      const s64 d = deadlineAfter(now(), cyclesToNs(untilTimer));
      if (d < targetDeadline) {
        targetCycle = eeCycle + untilTimer;
        targetDeadline = d;
      }
    }
  }
  const bool woken = turbo ? (!postedEvents.empty() || hostTaskRequested || paused || resyncRequested ||
                              stopRequested)
                           : paceToDeadline(lock, targetDeadline);
  // When woken early the clock is not moved, since the target time has not come.
  if (woken) return;
  u64 skip = targetCycle > eeCycle ? targetCycle - eeCycle : 0;
  lock.unlock();
  while (skip > 0) {
    // Split because each piece must fit in 32 bits.
    const u32 piece = static_cast<u32>(std::min<u64>(skip, 0xFFFFFFFFull));
    flushCycles(piece);
    skip -= piece;
  }
  rescheduleRequested = true;
  budget.pollRequest = 1;
}

// Any count other than seen answers true, even a lower one. A stop or exit ends the wait but
// returns false if the count has not changed; a timeout of zero or less only polls.
bool EeScheduler::waitForVBlank(u64 seen, s64 timeoutMs) {
  std::unique_lock<std::mutex> lock(vblankMutex);
  auto changed = [&] { return vblankCounter.load() != seen || stopRequested || exited; };
  if (timeoutMs > 0) {
    vblankCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), changed);
  }
  return vblankCounter.load() != seen;
}

void EeScheduler::setSpeedFactor(float x) {
  float v = x > 0.0f ? x : 1.0f;  // NaN fails the comparison too
  // Examples: 0.1 becomes 0.25, 100 becomes 16, and -3 becomes 1 through the line above.
  v = std::clamp(v, 0.25f, 16.0f);
  const float old = speedFactor.exchange(v);
  if (old != v) {
    std::lock_guard<std::mutex> lock(schedulerMutex);
    // Existing deadlines were computed at the old speed. Setting the flag under the mutex keeps a
    // thread about to wait from missing it.
    resyncRequested = true;
  }
  schedulerCond.notify_all();
}
