// Waits, semaphores, event flags, sleep and wake-up.
#include <algorithm>
#include <cstring>

#include "kernel/ee_scheduler.h"
#include "runtime/memory/ps2_memory.h"

namespace {

// Writes v0 as a whole register. The value is sign-extended, so -418 becomes 0xFFFFFFFFFFFFFE5E in
// the low half, and the high half is cleared.
void setResult(R5900Context& c, s32 value) {
  c.gpr[GPR_V0].d[0] = static_cast<u64>(static_cast<s64>(value));
  c.gpr[GPR_V0].d[1] = 0;
}

}  // namespace

// Searches upward from the counter and wraps from 0x7FFFFFFF to 1, so an id is never 0 or negative
// and callers can treat a negative result as failure. With the counter at 3 and ids 3 and 4 in
// use, it returns 5 and leaves the counter at 6. A freed id is therefore not handed out again
// until the counter comes round to it.
s32 EeScheduler::allocateId(u32& counter, const std::function<bool(u32)>& inUse) {
  u32 candidate = counter < 1 ? 1 : counter;
  for (u64 tried = 0; tried < 0x7FFFFFFFull; ++tried) {
    if (!inUse(candidate)) {
      counter = candidate >= 0x7FFFFFFFu ? 1 : candidate + 1;
      return static_cast<s32>(candidate);
    }
    candidate = candidate >= 0x7FFFFFFFu ? 1 : candidate + 1;
  }
  return KE_ERROR;
}

// Does not return: it records the wait, leaves no thread current and unwinds to the dispatcher
// with an exception. Whatever the wake-up will need, such as the entry in a waiter list, must be
// in place before the call.
void EeScheduler::blockCurrentThread(EeWaitDescriptor wait) {
  EeThread* t = currentThread();
  // Read now because the descriptor is moved into the thread below.
  const bool vblank = wait.kind == WAIT_VBLANK;
  if (t) {
    t->wait = std::move(wait);
    t->status = t->suspendCount ? THS_WAITSUSPEND : THS_WAIT;
  }
  currentId = 0;
  publishDebugSnapshot(vblank);
  throw EeDispatcherTransfer{};
}

// Ends a wait by putting the result in v0 and making the thread runnable. It does not touch the
// waiter lists of semaphores or event flags, so the caller must have removed the thread there
// first.
void EeScheduler::wakeThread(EeThread& t, s32 result, bool inInterrupt) {
  // The continuation and the pending result live inside the wait descriptor, so they are taken out
  // before it is reset and then handed to the thread.
  EeContinuation cont = std::move(t.wait.continuation);
  EePendingResult pending = t.wait.pendingResult;
  t.wait = EeWaitDescriptor{};
  setResult(t.currentContext(), result);
  t.continuation = std::move(cont);
  t.pendingResult = pending;
  // A thread that was suspended while it waited stays off the ready queue: its wait is over, but
  // it still needs to be resumed.
  if (t.suspendCount != 0) {
    t.status = THS_SUSPEND;
  } else {
    makeReady(t, false);
    checkPreemption(t, inInterrupt);
  }
}

// Takes the thread out of the list of the object it waits on, using the kind and payload of its
// descriptor. Resetting the descriptor also drops the continuation, so a thread released this way
// gets its result code without it.
void EeScheduler::cancelWait(EeThread& t) {
  auto dropFrom = [&](std::deque<s32>& waiters) {
    auto it = std::find(waiters.begin(), waiters.end(), t.id);
    if (it != waiters.end()) waiters.erase(it);
  };
  if (t.wait.kind == WAIT_SEMA) {
    auto it = semaphores.find(std::get<1>(t.wait.payload));
    if (it != semaphores.end()) dropFrom(it->second.waiters);
  } else if (t.wait.kind == WAIT_EVENT_FLAG) {
    auto it = eventFlags.find(std::get<2>(t.wait.payload).id);
    if (it != eventFlags.end()) dropFrom(it->second.waiters);
  }
  t.wait = EeWaitDescriptor{};
}

// Blocks until the VBlank count has passed target. A negative result asks wakeVBlankWaiters to
// supply the field parity instead of a fixed value.
void EeScheduler::waitForEvent(u64 target, s32 result, EeContinuation continuation) {
  EeWaitDescriptor w;
  w.kind = WAIT_VBLANK;
  w.payload = EeWaitVBlank{target, result};
  w.continuation = std::move(continuation);
  blockCurrentThread(std::move(w));
}

// Same wait as waitForEvent, but it carries a pending result instead of a continuation;
// wakeVBlankWaiters wakes both.
void EeScheduler::waitForCdStream(u64 target, s32 result, EePendingResult pending) {
  EeWaitDescriptor w;
  w.kind = WAIT_VBLANK;
  w.payload = EeWaitVBlank{target, result};
  w.pendingResult = pending;
  blockCurrentThread(std::move(w));
}

// wakeEventWaiters finds the thread again only if kind is WAIT_EVENT_KEY or WAIT_EVENT_KEY_MOVIE,
// the two kinds for which it reads this payload.
void EeScheduler::waitWithContinuation(u8 kind, u32 key, u64 value, EeContinuation continuation) {
  EeWaitDescriptor w;
  w.kind = kind;
  w.payload = EeWaitKey{key, value};
  w.continuation = std::move(continuation);
  blockCurrentThread(std::move(w));
}

// Wakes threads whose target is below count: a target of 10 is reached at count 11, not at 10. Ids
// are gathered and sorted first, so threads wake in id order and no thread changes state during
// the scan.
void EeScheduler::wakeVBlankWaiters(u64 count) {
  std::vector<s32> ids;
  for (auto& [id, t] : threads) {
    if ((t.status == THS_WAIT || t.status == THS_WAITSUSPEND) && t.wait.kind == WAIT_VBLANK &&
        std::get<3>(t.wait.payload).target < count) {
      ids.push_back(id);
    }
  }
  std::sort(ids.begin(), ids.end());
  for (s32 id : ids) {
    EeThread* t = findThread(id);
    if (!t) continue;
    // Read before wakeThread, which resets the payload. For a negative value the parity of the
    // VBlank just finished is returned, so count 11 gives (11 - 1) & 1 = 0.
    s32 stored = std::get<3>(t->wait.payload).result;
    wakeThread(*t, stored < 0 ? static_cast<s32>((count - 1) & 1) : stored, false);
  }
  publishDebugSnapshot(true);
}

// Key and value must both be equal here, unlike the VBlank wait, where passing the target is
// enough.
void EeScheduler::wakeEventWaiters(u32 key, u64 value, s32 result) {
  std::vector<s32> ids;
  for (auto& [id, t] : threads) {
    if ((t.status == THS_WAIT || t.status == THS_WAITSUSPEND) &&
        (t.wait.kind == WAIT_EVENT_KEY || t.wait.kind == WAIT_EVENT_KEY_MOVIE)) {
      const auto& k = std::get<4>(t.wait.payload);
      if (k.key == key && k.value == value) ids.push_back(id);
    }
  }
  std::sort(ids.begin(), ids.end());
  for (s32 id : ids) {
    if (EeThread* t = findThread(id)) wakeThread(*t, result, false);
  }
  publishDebugSnapshot(false);
}

void EeScheduler::wakeWaitersWith(std::deque<s32>& waiters, s32 result, bool inInterrupt) {
  // The list is emptied before the first thread wakes, so nobody is still listed as a waiter while
  // running again. The clear is needed because a moved-from deque has no guaranteed content.
  std::deque<s32> list = std::move(waiters);
  waiters.clear();
  for (s32 id : list) {
    if (EeThread* t = findThread(id)) wakeThread(*t, result, inInterrupt);
  }
}

// --- semaphores ------------------------------------------------------------------

s32 EeScheduler::createSema(s32 initCount, s32 maxCount, u32 attr, u32 option) {
  // A maximum of 0 means no limit, so (5, 0) is accepted while (2, 1) is refused.
  if (initCount < 0 || maxCount < 0 || (maxCount > 0 && maxCount < initCount)) return KE_ERROR;
  s32 id = allocateId(nextSemaId, [&](u32 c) { return semaphores.count(c) != 0; });
  if (id < 0) return KE_ERROR;
  EeSemaphore s;
  s.id = static_cast<u32>(id);
  s.count = s.initCount = initCount;
  s.maxCount = maxCount;
  s.attr = attr;
  s.option = option;
  semaphores.emplace(s.id, std::move(s));
  publishDebugSnapshot(false);
  return id;
}

s32 EeScheduler::deleteSema(u32 id, bool inInterrupt) {
  auto it = semaphores.find(id);
  if (it == semaphores.end()) return KE_UNKNOWN_SEMID;
  // The waiters are saved and the semaphore erased before anyone wakes, so the id is already
  // unknown by the time the woken threads run.
  std::deque<s32> waiters = std::move(it->second.waiters);
  semaphores.erase(it);
  wakeWaitersWith(waiters, KE_WAIT_DELETE, inInterrupt);
  publishDebugSnapshot(false);
  return static_cast<s32>(id);
}

s32 EeScheduler::signalSema(u32 id, bool inInterrupt) {
  auto it = semaphores.find(id);
  if (it == semaphores.end()) return KE_UNKNOWN_SEMID;
  EeSemaphore& s = it->second;
  // A signal goes straight to the oldest waiter and the count stays as it is. Raising it as well
  // would let a second thread through on one signal.
  if (!s.waiters.empty()) {
    s32 waiter = s.waiters.front();
    s.waiters.pop_front();
    if (EeThread* t = findThread(waiter)) wakeThread(*t, static_cast<s32>(id), inInterrupt);
  } else if (s.maxCount > 0 && s.count >= s.maxCount) {
    return KE_SEMA_OVF;
  } else {
    ++s.count;
  }
  publishDebugSnapshot(false);
  return static_cast<s32>(id);
}

// Delivers its result in the caller's v0. When it blocks, nothing is written now: wakeThread later
// stores the id, KE_WAIT_DELETE or KE_RELEASE_WAIT.
void EeScheduler::waitSema(u32 id) {
  R5900Context* c = currentGuestContext();
  auto it = semaphores.find(id);
  if (it == semaphores.end()) {
    if (c) setResult(*c, KE_UNKNOWN_SEMID);
    return;
  }
  if (it->second.count > 0) {
    --it->second.count;
    if (c) setResult(*c, static_cast<s32>(id));
    publishDebugSnapshot(false);
    return;
  }
  // Must come before the block, which clears currentId and does not return.
  it->second.waiters.push_back(currentId);
  EeWaitDescriptor w;
  w.kind = WAIT_SEMA;
  w.payload = id;
  blockCurrentThread(std::move(w));
}

s32 EeScheduler::pollSema(u32 id) {
  auto it = semaphores.find(id);
  if (it == semaphores.end()) return KE_UNKNOWN_SEMID;
  if (it->second.count == 0) return KE_SEMA_ZERO;
  --it->second.count;
  publishDebugSnapshot(false);
  return static_cast<s32>(id);
}

const EeSemaphore* EeScheduler::findSema(u32 id) const {
  auto it = semaphores.find(id);
  return it == semaphores.end() ? nullptr : &it->second;
}

// --- event flags ------------------------------------------------------------------

bool EeScheduler::eventFlagSatisfied(u32 bits, u32 wanted, u32 mode) const {
  // With bits 5 and wanted 6, the AND test fails because 5 & 6 is 4, while the OR test passes.
  // With wanted 0, AND is met at once and OR cannot be met.
  return (mode & EVF_MODE_OR) ? (bits & wanted) != 0 : (bits & wanted) == wanted;
}

void EeScheduler::writeRdram32(u32 addr, u32 value) {
  if (u8* p = guestResultPointer(rdram, addr, 4)) std::memcpy(p, &value, 4);
}

void EeScheduler::writeRdram64(u32 addr, u64 value) {
  if (u8* p = guestResultPointer(rdram, addr, 8)) std::memcpy(p, &value, 8);
}

// Writes the pattern as it was, then clears by mode.
void EeScheduler::eventFlagConsume(EeEventFlag& f, u32 wanted, u32 mode, u32 resultAddr) {
  if (resultAddr) writeRdram32(resultAddr, f.bits);
  // Tested first, so clear-all wins when both clear modes are set: bits 5 with wanted 1 become 0,
  // not 4.
  if (mode & EVF_MODE_CLEAR_ALL) {
    f.bits = 0;
  } else if (mode & EVF_MODE_CLEAR) {
    f.bits &= ~wanted;
  }
}

s32 EeScheduler::createEventFlag(u32 initBits, u32 attr, u32 option) {
  s32 id = allocateId(nextEventFlagId, [&](u32 c) { return eventFlags.count(c) != 0; });
  if (id < 0) return KE_ERROR;
  EeEventFlag f;
  f.id = static_cast<u32>(id);
  f.attr = attr;
  f.option = option;
  f.initBits = f.bits = initBits;
  eventFlags.emplace(f.id, std::move(f));
  publishDebugSnapshot(false);
  return id;
}

s32 EeScheduler::deleteEventFlag(u32 id, bool inInterrupt) {
  auto it = eventFlags.find(id);
  if (it == eventFlags.end()) return KE_UNKNOWN_EVFID;
  std::deque<s32> waiters = std::move(it->second.waiters);
  eventFlags.erase(it);
  wakeWaitersWith(waiters, KE_WAIT_DELETE, inInterrupt);
  publishDebugSnapshot(false);
  return 0;
}

s32 EeScheduler::setEventFlag(u32 id, u32 bits, bool inInterrupt) {
  auto it = eventFlags.find(id);
  if (it == eventFlags.end()) return KE_UNKNOWN_EVFID;
  EeEventFlag& f = it->second;
  f.bits |= bits;
  // One pass in arrival order. Consuming may clear bits, so later waiters are tested against what
  // is left: with bits 3, a waiter for 1 with clear-all wakes and leaves 0, and a following AND
  // waiter for 3 stays.
  for (auto w = f.waiters.begin(); w != f.waiters.end();) {
    EeThread* t = findThread(*w);
    if (!t || t->wait.kind != WAIT_EVENT_FLAG) {
      ++w;
      continue;
    }
    const EeWaitEventFlag want = std::get<2>(t->wait.payload);
    if (!eventFlagSatisfied(f.bits, want.bits, want.mode)) {
      ++w;
      continue;
    }
    eventFlagConsume(f, want.bits, want.mode, want.resultAddr);
    // erase yields the next position, which keeps the loop valid, and the waiter is off the list
    // before it can run.
    w = f.waiters.erase(w);
    wakeThread(*t, 0, inInterrupt);
  }
  publishDebugSnapshot(false);
  return 0;
}

// The mask names the bits to keep, so ~1 turns 3 into 2. Waiters need no check, since removing
// bits cannot satisfy a condition that was not met.
s32 EeScheduler::clearEventFlag(u32 id, u32 mask) {
  auto it = eventFlags.find(id);
  if (it == eventFlags.end()) return KE_UNKNOWN_EVFID;
  it->second.bits &= mask;
  publishDebugSnapshot(false);
  return 0;
}

void EeScheduler::waitEventFlag(u32 id, u32 bits, u32 mode, u32 resultAddr) {
  R5900Context* c = currentGuestContext();
  auto it = eventFlags.find(id);
  if (it == eventFlags.end()) {
    if (c) setResult(*c, KE_UNKNOWN_EVFID);
    return;
  }
  if (eventFlagSatisfied(it->second.bits, bits, mode)) {
    eventFlagConsume(it->second, bits, mode, resultAddr);
    if (c) setResult(*c, 0);
    publishDebugSnapshot(false);
    return;
  }
  // Nothing is written to resultAddr yet; setEventFlag does that from the saved payload once the
  // condition holds.
  it->second.waiters.push_back(currentId);
  EeWaitDescriptor w;
  w.kind = WAIT_EVENT_FLAG;
  w.payload = EeWaitEventFlag{id, bits, mode, resultAddr};
  blockCurrentThread(std::move(w));
}

s32 EeScheduler::pollEventFlag(u32 id, u32 bits, u32 mode, u32& outBits) {
  auto it = eventFlags.find(id);
  if (it == eventFlags.end()) return KE_UNKNOWN_EVFID;
  EeEventFlag& f = it->second;
  if (!eventFlagSatisfied(f.bits, bits, mode)) return KE_EVF_COND;
  // Set only on success, and before consuming, so the caller sees the pattern as it was ahead of
  // any clearing.
  outBits = f.bits;
  eventFlagConsume(f, bits, mode, 0);
  publishDebugSnapshot(false);
  return 0;
}

const EeEventFlag* EeScheduler::findEventFlag(u32 id) const {
  auto it = eventFlags.find(id);
  return it == eventFlags.end() ? nullptr : &it->second;
}

// --- sleep and wake-up ----------------------------------------------------------

void EeScheduler::sleepThread() {
  EeThread* t = currentThread();
  // Each wake-up counted earlier pays for one sleep that returns at once: with a count of 2, the
  // third call blocks.
  if (t && t->wakeupCount > 0) {
    --t->wakeupCount;
    setResult(t->currentContext(), 0);
    return;
  }
  EeWaitDescriptor w;
  w.kind = WAIT_SLEEP;
  blockCurrentThread(std::move(w));
}

// Ends a sleep directly. Any other live state has the wake-up counted for a later sleepThread,
// except a more urgent thread waiting for the VBlank, for which the clock is moved. A lower
// priority number is more urgent.
s32 EeScheduler::wakeupThread(s32 id, bool inInterrupt) {
  if (id == 0 || id == currentId) return KE_ILLEGAL_THID;
  EeThread* t = findThread(id);
  if (!t) return KE_UNKNOWN_THID;
  if (t->status == THS_DORMANT) return KE_DORMANT;
  const bool waiting = t->status == THS_WAIT || t->status == THS_WAITSUSPEND;
  EeThread* cur = currentThread();
  if (waiting && t->wait.kind == WAIT_SLEEP) {
    wakeThread(*t, 0, inInterrupt);
  } else if (!inInterrupt && cur && t->currentPriority < cur->currentPriority && waiting &&
             t->wait.kind == WAIT_VBLANK) {
    advanceClockForVBlankWaiter();
  } else {
    ++t->wakeupCount;
  }
  publishDebugSnapshot(false);
  return 0;
}

// A high-priority thread woken while it waits for the VBlank: move the clock
// toward the next event instead of counting the wake-up, so the waiter is
// reached sooner without skipping any timer or event.
void EeScheduler::advanceClockForVBlankWaiter() {
  absorbChargedCycles();
  EeThread* cur = currentThread();
  u64 step;
  // Other work is already pending, so the clock moves by a fixed amount and the distance to the
  // next event is not considered.
  if ((cur && hasReadyAtOrAbove(cur->currentPriority)) || preemptPending || rescheduleRequested ||
      timerInterruptMask) {
    // The next event is already due, so a reschedule and a poll are requested and the clock moves
    // by one cycle. Handling this case here also keeps the subtraction below from wrapping.
    step = 4096;
  } else if (nextEventCycle != 0 && eeCycle >= nextEventCycle) {
    rescheduleRequested = true;
    budget.pollRequest = 1;
    step = 1;
  } else {
    // d becomes the nearer of the next event and the next timer event, where ~0 stands for no
    // timer and 0 for nothing found. A distance of 300 is used as it is, and 300000 is cut to
    // 0x20000.
    u64 d = nextEventCycle ? nextEventCycle - eeCycle : 0;
    const u64 r = memory.cyclesUntilTimerEvent();
    if (r != ~0ull && (d == 0 || r < d)) d = r;
    if (d >= 4096) {
      step = std::min<u64>(d, 0x20000);
    } else if (d >= 1) {
      step = d;
    } else {
      step = r == 0 ? 1 : 4096;
    }
  }
  flushCycles(static_cast<u32>(step));
}

s32 EeScheduler::cancelWakeup(s32 id) {
  // Here 0 means the calling thread, whereas wakeupThread and releaseWait refuse it.
  if (id == 0) id = currentId;
  EeThread* t = findThread(id);
  if (!t) return KE_UNKNOWN_THID;
  s32 previous = static_cast<s32>(t->wakeupCount);
  t->wakeupCount = 0;
  publishDebugSnapshot(false);
  return previous;
}

s32 EeScheduler::releaseWait(s32 id, bool inInterrupt) {
  if (id == 0) return KE_ILLEGAL_THID;
  EeThread* t = findThread(id);
  if (!t) return KE_UNKNOWN_THID;
  if (t->status != THS_WAIT && t->status != THS_WAITSUSPEND) return KE_NOT_WAIT;
  // Has to run before wakeThread, which resets the kind and payload needed to find the waiter
  // list.
  cancelWait(*t);
  wakeThread(*t, KE_RELEASE_WAIT, inInterrupt);
  publishDebugSnapshot(false);
  return 0;
}
