// Guest threads, ready queues and preemption.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "kernel/ee_scheduler.h"
#include "platform/env_flags.h"
#include "runtime/memory/guest_heap.h"
#include "runtime/memory/ps2_memory.h"

namespace {

// Title diagnostics (VELQUOR_VERBOSE_LOGS): its top thread's entry, its boot thread's id.
constexpr u32 kTitleTopThreadEntry = 0x11A6E0;
constexpr s32 kTitleBootThread = 29;

// A 32-bit value sits sign-extended in a 64-bit register: 0x80000000 becomes 0xFFFFFFFF80000000.
u64 signExtend32(u32 v) { return static_cast<u64>(static_cast<s64>(static_cast<s32>(v))); }

void setReg32(R5900Context& c, u32 reg, u32 value) {
  c.gpr[reg].d[0] = signExtend32(value);
  c.gpr[reg].d[1] = 0;
}

}  // namespace

// Only adds: a thread that is still in a queue must be removed first, or its id would be there
// twice. The front is for a preempted thread, which keeps its turn; the back is for one that newly
// becomes ready or gives up its turn.
void EeScheduler::makeReady(EeThread& t, bool atFront) {
  t.status = THS_READY;
  auto& q = readyQueues[static_cast<u32>(t.currentPriority) & 127];
  if (atFront) {
    q.push_front(t.id);
  } else {
    q.push_back(t.id);
  }
  noteReadyQueue(static_cast<u32>(t.currentPriority) & 127);
}

// Keeps one bit per priority, set while that queue holds a thread: priority 70 is bit 6 of word 1.
// It has to follow each change to a queue, since popNextReady trusts the mask and takes front()
// without an empty check.
void EeScheduler::noteReadyQueue(u32 priority) {
  const u64 bit = 1ull << (priority & 63);
  u64& word = readyMask[(priority >> 6) & 1];
  word = readyQueues[priority & 127].empty() ? word & ~bit : word | bit;
}

void EeScheduler::rebuildReadyMask() {
  readyMask = {};
  for (u32 p = 0; p < 128; ++p) noteReadyQueue(p);
}

// Looks in the queue of currentPriority, so it must run before that field or the status changes.
void EeScheduler::removeFromReadyQueue(EeThread& t) {
  if (t.status != THS_READY) return;
  auto& q = readyQueues[static_cast<u32>(t.currentPriority) & 127];
  for (auto it = q.begin(); it != q.end(); ++it) {
    if (*it == t.id) {
      q.erase(it);
      noteReadyQueue(static_cast<u32>(t.currentPriority) & 127);
      return;
    }
  }
}

// The lowest set bit is the smallest number and thus the highest priority. Each word is tested
// first because ctz of 0 is undefined. The thread comes off its queue with its status still
// THS_READY.
EeThread* EeScheduler::popNextReady() {
  const u32 p = readyMask[0] ? static_cast<u32>(__builtin_ctzll(readyMask[0]))
                : readyMask[1] ? 64 + static_cast<u32>(__builtin_ctzll(readyMask[1]))
                               : 128;
  if (p == 128) return nullptr;
  auto& q = readyQueues[p];
  const s32 id = q.front();
  q.pop_front();
  noteReadyQueue(p);
  return findThread(id);
}

// Out-of-range priorities are clamped. (2 << p) - 1 sets bits 0 to p; for p = 63 the shift wraps
// to 0 and the subtraction gives all ones.
bool EeScheduler::hasReadyAtOrAbove(s32 priority) const {
  const u32 p = static_cast<u32>(priority < 0 ? 0 : (priority > 127 ? 127 : priority));
  // Priorities 0..p; a shift by 64 would be undefined, so each word is
  // masked by its own count.
  if (readyMask[0] & ((2ull << std::min(p, 63u)) - 1)) return true;
  return p >= 64 && (readyMask[1] & ((2ull << (p - 64)) - 1));
}

// Only records the wish to switch; preemptIfNeeded acts on it. An equal priority doesn't preempt.
// From an interrupt it also sets rescheduleRequested and pollRequest, since preemptIfNeeded does
// nothing there.
void EeScheduler::checkPreemption(const EeThread& t, bool inInterrupt) {
  EeThread* cur = currentThread();
  if (!cur || t.currentPriority >= cur->currentPriority) return;
  preemptPending = true;
  if (inInterrupt || inInterruptContext) {
    rescheduleRequested = true;
    budget.pollRequest = 1;
  }
}

// Doesn't return when it switches: the throw unwinds to the dispatcher, so a caller must have
// stored its results first. The preempted thread goes to the front of its queue. When
// suspendThread or rotateReadyQueue has already set currentId to 0, nothing is requeued.
void EeScheduler::preemptIfNeeded(bool inInterrupt) {
  if (inInterrupt || inInterruptContext || !preemptPending) return;
  if (EeThread* cur = currentThread()) makeReady(*cur, true);
  currentId = 0;
  preemptPending = requeueAtBack = false;
  publishDebugSnapshot(false);
  throw EeDispatcherTransfer{};
}

void EeScheduler::makeDormant(EeThread& t) {
  // removeFromReadyQueue acts only on THS_READY, so it has to run before the status changes.
  removeFromReadyQueue(t);
  cancelWait(t);
  t.status = THS_DORMANT;
  t.wait = EeWaitDescriptor{};
  t.continuation = nullptr;
  t.pendingResult = {};
  t.suspendCount = 0;
  t.wakeupCount = 0;
  t.frames.clear();
}

s32 EeScheduler::createThread(const EeThreadParams& p) {
  if (static_cast<u32>(p.initPriority) > 127) return KE_ILLEGAL_PRIORITY;
  s32 id = -1;
  // Ids 2 to 255 make 254 candidates. The search goes on from the last id and wraps to 2, so a
  // freed id isn't reused until the others have been passed.
  for (int attempt = 0; attempt < 254; ++attempt) {
    u32 candidate = nextThreadId;
    nextThreadId = nextThreadId >= 255 ? 2 : nextThreadId + 1;
    if (candidate == 0) break;
    if (threads.find(static_cast<s32>(candidate)) == threads.end()) {
      id = static_cast<s32>(candidate);
      break;
    }
  }
  if (id < 0) return KE_ERROR;

  EeThread t;
  t.id = id;
  t.context.reset();
  t.entry = p.entry;
  t.stack = p.stack;
  t.stackSize = p.stackSize;
  t.gp = p.gp;
  t.attr = p.attr;
  t.option = p.option;
  t.initPriority = t.currentPriority = p.initPriority;
  t.status = THS_DORMANT;

  const bool verbose = platform::verboseLogsEnabled();
  if (verbose && p.entry == kTitleTopThreadEntry) {
    std::fprintf(stderr, "[velquor:topthread-create] id=%d entry=0x%x priority=%d stack=0x%x stackSize=0x%x\n", id,
                 p.entry, p.initPriority, p.stack, p.stackSize);
  }
  if (verbose && id == kTitleBootThread) {
    std::fprintf(stderr,
                 "[velquor:boot117-thread29] stage=create id=%d entry=0x%x stack=0x%x stackSize=0x%x priority=%d\n",
                 id, p.entry, p.stack, p.stackSize, p.initPriority);
  }
  threads.emplace(id, std::move(t));
  publishDebugSnapshot(false);
  return id;
}

// Starts only a dormant thread, from a fresh context. The new thread is queued and at most a
// preemption is flagged, so the caller still gets its 0.
s32 EeScheduler::startThread(s32 id, u32 arg, const R5900Context& caller, bool inInterrupt) {
  EeThread* t = findThread(id);
  if (!t) return KE_UNKNOWN_THID;
  if (t->status != THS_DORMANT) return KE_NOT_DORMANT;
  t->context.reset();
  t->context.pc = t->entry;
  t->startArg = arg;
  t->suspendCount = t->wakeupCount = 0;
  t->wait = EeWaitDescriptor{};
  setReg32(t->context, GPR_A0, arg);
  setReg32(t->context, GPR_GP, t->gp ? t->gp : caller.gprLow32(GPR_GP));
  // The stack top is rounded down to 16 bytes: 0x200000 + 0x1008 gives 0x201000. Without a stack
  // the thread starts on the caller's sp.
  u32 sp = t->stack ? ((t->stack + t->stackSize) & ~15u) : caller.gprLow32(GPR_SP);
  setReg32(t->context, GPR_SP, sp);
  setReg32(t->context, GPR_RA, 0);
  if (platform::verboseLogsEnabled()) {
    const s32 callerId = currentId;
    if (t->entry == kTitleTopThreadEntry)
      std::fprintf(stderr, "[velquor:topthread-start] id=%d priority=%d callerThread=%d\n", id, t->currentPriority,
                   callerId);
    if (id == kTitleBootThread)
      std::fprintf(stderr,
                   "[velquor:boot117-thread29] stage=start id=%d entry=0x%x arg=0x%x priority=%d callerThread=%d\n",
                   id, t->entry, arg, t->currentPriority, callerId);
  }
  makeReady(*t, false);
  checkPreemption(*t, inInterrupt);
  publishDebugSnapshot(false);
  return 0;
}

// Never returns: the throw hands control to the dispatcher. Thread 1 is made dormant but not
// erased.
void EeScheduler::exitCurrentThread(bool deleteIt) {
  EeThread* t = currentThread();
  const s32 id = currentId;
  if (t) {
    makeDormant(*t);
    currentId = 0;
    if (deleteIt && id != 1) {
      // Both values are copied because erase destroys the record t points to.
      const bool owned = t->ownsStack;
      const u32 stack = t->stack;
      threads.erase(id);
      lastFound = nullptr;
      if (owned) heap.guestFree(stack);
    }
  }
  currentId = 0;
  publishDebugSnapshot(false);
  throw EeDispatcherTransfer{};
}

// Refuses the running thread, which ends through exitCurrentThread. A kernel-owned stack is handed
// back in stackToFree for the caller to free, and the record forgets it so that a later
// deleteThread can't hand it back again.
s32 EeScheduler::terminateThread(s32 id, u32& stackToFree) {
  stackToFree = 0;
  if (id == 0 || id == currentId) return KE_ILLEGAL_THID;
  EeThread* t = findThread(id);
  if (!t) return KE_UNKNOWN_THID;
  if (t->status == THS_DORMANT) return KE_DORMANT;
  if (t->ownsStack) {
    stackToFree = t->stack;
    t->stack = 0;
    t->ownsStack = false;
  }
  makeDormant(*t);
  publishDebugSnapshot(false);
  return 0;
}

s32 EeScheduler::deleteThread(s32 id, u32& stackToFree) {
  stackToFree = 0;
  if (id <= 1) return KE_ILLEGAL_THID;
  EeThread* t = findThread(id);
  if (!t) return KE_UNKNOWN_THID;
  if (t->status != THS_DORMANT) return KE_NOT_DORMANT;
  if (t->ownsStack) stackToFree = t->stack;
  threads.erase(id);
  // lastFound may still point to the erased record and would answer for a new thread with the same
  // id.
  lastFound = nullptr;
  publishDebugSnapshot(false);
  return 0;
}

// Suspends nest through suspendCount, and a thread already suspended only has its count raised.
s32 EeScheduler::suspendThread(s32 id, bool inInterrupt) {
  if (id == 0) id = currentId;
  EeThread* t = findThread(id);
  if (!t) return KE_UNKNOWN_THID;
  if (t->status == THS_DORMANT) return KE_DORMANT;
  ++t->suspendCount;
  switch (t->status) {
    case THS_RUN:
      // In interrupt context the interrupted thread stays current and in THS_RUN; only the pending
      // flag is set.
      if (!inInterruptContext) {
        t->status = THS_SUSPEND;
        currentId = 0;
      }
      preemptPending = true;
      break;
    case THS_READY:
      removeFromReadyQueue(*t);
      t->status = THS_SUSPEND;
      break;
    case THS_WAIT:
      t->status = THS_WAITSUSPEND;
      break;
    default:
      break;
  }
  if (inInterrupt && inInterruptContext) preemptPending = true;
  publishDebugSnapshot(false);
  return 0;
}

s32 EeScheduler::resumeThread(s32 id, bool inInterrupt) {
  if (id == 0) return KE_ILLEGAL_THID;
  EeThread* t = findThread(id);
  if (!t) return KE_UNKNOWN_THID;
  if (t->suspendCount == 0) return KE_NOT_SUSPEND;
  if (--t->suspendCount > 0) return 0;
  if (t->status == THS_WAITSUSPEND) {
    t->status = THS_WAIT;
  } else if (t->status == THS_SUSPEND) {
    makeReady(*t, false);
    checkPreemption(*t, inInterrupt);
  }
  publishDebugSnapshot(false);
  return 0;
}

// Priority 0 is refused here although createThread accepts it. oldPriority is written only once
// the id is known to exist.
s32 EeScheduler::changeThreadPriority(s32 id, s32 priority, bool inInterrupt, s32& oldPriority) {
  if (priority < 1 || priority > 127) return KE_ILLEGAL_PRIORITY;
  if (id == 0) id = currentId;
  EeThread* t = findThread(id);
  if (!t) return KE_UNKNOWN_THID;
  oldPriority = t->currentPriority;
  if (platform::verboseLogsEnabled() && id == 1 && priority == 1)
    std::fprintf(stderr, "[velquor:main-priority-change] id=%d old=%d new=%d status=%d\n", id, oldPriority, priority,
                 static_cast<int>(t->status));
  if (t->status == THS_READY) {
    removeFromReadyQueue(*t);
    t->currentPriority = priority;
    makeReady(*t, false);
    checkPreemption(*t, inInterrupt);
  } else {
    t->currentPriority = priority;
    // Only a strictly higher priority counts: a change to 20 looks at 0 to 19.
    if (t->status == THS_RUN && priority > 0 && hasReadyAtOrAbove(priority - 1)) preemptPending = true;
  }
  publishDebugSnapshot(false);
  return 0;
}

s32 EeScheduler::rotateReadyQueue(s32 priority, bool inInterrupt) {
  EeThread* cur = currentThread();
  if (priority == 0) priority = cur ? cur->currentPriority : 0;
  if (priority < 0 || priority > 127) return KE_ILLEGAL_PRIORITY;
  if (cur && cur->currentPriority == priority) {
    if (platform::verboseLogsEnabled()) logRotateCycle(*cur, priority);
    if (inInterrupt || preemptPending || hasReadyAtOrAbove(priority)) {
      makeReady(*cur, false);
      // Clearing currentId keeps preemptIfNeeded from queueing the thread a second time, and at
      // the front.
      currentId = 0;
      preemptPending = true;
    }
  } else {
    auto& q = readyQueues[priority];
    if (q.size() > 1) {
      q.push_back(q.front());
      q.pop_front();
    }
  }
  publishDebugSnapshot(false);
  return 0;
}

// The title's frame loop rotates priority 20 once it runs (from VBlank 163):
// the first 16 rotations and every 8192nd are logged.
void EeScheduler::logRotateCycle(const EeThread& current, s32 priority) {
  if (priority != 20 || vblankCount() < 163) return;
  ++rotateLogCount;
  if (rotateLogCount > 16 && rotateLogCount % 8192 != 0) return;
  // An event already due counts as 0; the unsigned difference would wrap otherwise.
  const u64 toNext = nextEventCycle > eeCycle ? nextEventCycle - eeCycle : 0;
  std::fprintf(stderr,
               "[velquor:rotate-cycle] n=%llu tick=%llu thread=%d prio=%d eeCycle=%llu nextEvent=%llu toNext=%llu "
               "sliceEnd=%llu\n",
               static_cast<unsigned long long>(rotateLogCount), static_cast<unsigned long long>(vblankCount()),
               current.id, priority, static_cast<unsigned long long>(eeCycle),
               static_cast<unsigned long long>(nextEventCycle), static_cast<unsigned long long>(toNext),
               static_cast<unsigned long long>(sliceEnd));
}

// Changes the record only, not the registers; without a running thread it does nothing.
void EeScheduler::setCurrentThreadStack(u32 stack, u32 size, u32 gp) {
  if (EeThread* t = currentThread()) {
    t->stack = stack;
    t->stackSize = size;
    t->gp = gp;
  }
}
