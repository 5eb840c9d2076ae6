// Scheduler lifecycle, the run loop, host controls and the debug snapshot.
#include "kernel/ee_scheduler.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>

#include "kernel/ee_syscalls.h"
#include "platform/env_flags.h"
#include "runtime/memory/ps2_memory.h"

namespace {

u64 hostThreadId() { return static_cast<u64>(pthread_self()); }

}  // namespace

// Only the first four arguments are kept, in A0 to A3; further ones are dropped. SP isn't set
// here: a record that still has SP zero when the loop takes it from the queue is given an
// invocation stack then.
GuestCallbackRecord GuestCallbackRecord::make(u8 kind, u32 handler, u32 gp, std::initializer_list<u32> args) {
  GuestCallbackRecord r;
  r.kind = kind;
  r.context.reset();
  r.context.pc = handler;
  u32 reg = GPR_A0;
  for (u32 a : args) {
    if (reg > GPR_A3) break;
    // Registers hold 32-bit values sign-extended to 64 bits, as the R5900 does: an argument of
    // 0x80001000 is stored as 0xFFFFFFFF80001000.
    r.context.gpr[reg].d[0] = static_cast<u64>(static_cast<s64>(static_cast<s32>(a)));
    ++reg;
  }
  r.context.gpr[GPR_GP].d[0] = static_cast<u64>(static_cast<s64>(static_cast<s32>(gp)));
  return r;
}

EeScheduler::EeScheduler(PS2Memory& mem, EeCycleBudget& words, EeKernelHost& services, GuestHeap& guestHeap)
    : memory(mem), budget(words), host(services), heap(guestHeap) {
  vsyncRate = readVSyncHz();
  // Adding half the rate before dividing rounds to the nearest cycle. At 60 Hz the period is
  // 4915200 cycles; at 70 Hz the exact 4213028.57 becomes 4213029 instead of 4213028.
  cyclesPerVBlank = (vsyncRate / 2 + EE_CLOCK_HZ) / vsyncRate;
  turbo = platform::envFlagOne("VELQUOR_TURBO") || platform::envFlagOne("VELQUOR_FAST_HEADLESS");
  if (const std::string path = platform::envText("VELQUOR_CYCLE_TRACE"); !path.empty())
    cycleTrace = std::fopen(path.c_str(), "w");
  // Tests shorten the batches to reach the IOP and the timers between few instructions.
  if (const std::string slice = platform::envText("VELQUOR_GUEST_SLICE"); !slice.empty())
    batchCeiling = std::clamp<u64>(std::strtoull(slice.c_str(), nullptr, 0), 1, EE_BATCH_LIMIT);
  iopClock = host.iopClock();
  // The fallback lambda captures nothing, so it converts to a plain function pointer, and the host
  // travels as the target. After this the route has a function to call whichever way the host
  // answered.
  if (iopClock.advance == nullptr)
    iopClock = {[](void* h, u64 eeCycles) { static_cast<EeKernelHost*>(h)->runIop(eeCycles); }, &host};
}

EeScheduler::~EeScheduler() {
  requestStop();
  if (cycleTrace) std::fclose(cycleTrace);
}

// The whole text must be one positive decimal number, otherwise the rate is 60; a valid number is
// clamped to 30..120. So "50" gives 50, "200" gives 120, "10" gives 30, and both "50Hz" and "0"
// give 60.
u64 EeScheduler::readVSyncHz() {
  const std::string text = platform::envText("VELQUOR_VSYNC_HZ");
  if (text.empty()) return 60;
  const char* v = text.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but doesn't clear it on success, so an old ERANGE would
  // otherwise reject a good value.
  errno = 0;
  long long n = std::strtoll(v, &end, 10);
  if (end == v || *end != '\0' || errno == ERANGE || n <= 0) return 60;
  return static_cast<u64>(std::clamp<long long>(n, 30, 120));
}

s64 EeScheduler::now() const {
  return host.nowNs();
}

void EeScheduler::clearKernelState() {
  for (auto& q : readyQueues) q.clear();
  readyMask = {};
  threads.clear();
  // Clearing the map destroyed the node this pointer may name, so findThread must not answer from
  // it again.
  lastFound = nullptr;
  semaphores.clear();
  eventFlags.clear();
  alarms.clear();
  handlers[0].clear();
  handlers[1].clear();
  // Id 1 is kept for the boot thread that start() adds. Carrier ids start at -1, so the sign alone
  // tells the threads that only run callbacks from guest threads.
  nextThreadId = 2;
  nextCarrierId = -1;
  nextSemaId = nextEventFlagId = nextAlarmId = 1;
  nextHandlerId[0] = nextHandlerId[1] = 1;
  handlerHead[0] = handlerHead[1] = 0;
  handlerTail[0] = handlerTail[1] = 1000;
  causeEnableMask[0] = causeEnableMask[1] = 0xFFFFFFFFu;
  currentId = 0;
  preemptPending = requeueAtBack = inInterruptContext = false;
  timerInterruptMask = 0;
  eeCycle = 0;
  sliceEnd = EE_TIME_SLICE;
  refreshQuietHorizon();
  exitHandlers.clear();
}

// Resets the kernel and builds thread 1 from the boot context. The thread is left ready, not
// running: the first runPass() or enterKernel() makes it current.
void EeScheduler::start(u8* base, const R5900Context& boot) {
  // The calling host thread becomes the game thread. enterKernel() reads a non-zero value as
  // "already started", and requestHostTask() compares against it to tell whether it is called from
  // the loop's own thread.
  schedulerThreadId = hostThreadId();
  rdram = base;
  clearKernelState();

  stopRequested = host.isStopRequested();
  exited = false;
  rescheduleRequested = false;
  wakeRequested = false;
  hostTaskRequested = false;
  resyncRequested = false;
  mirrorCountdown = 0;
  // The rate and the turbo switch are read again, so a restart picks up settings changed since
  // construction.
  vsyncRate = readVSyncHz();
  cyclesPerVBlank = (vsyncRate / 2 + EE_CLOCK_HZ) / vsyncRate;
  turbo = platform::envFlagOne("VELQUOR_TURBO") || platform::envFlagOne("VELQUOR_FAST_HEADLESS");
  rotateLogCount = 0;
  {
    std::lock_guard<std::mutex> lock(schedulerMutex);
    postedEvents.clear();
    timedEvents.clear();
    pendingCallbacks.clear();
    nextEventCycle = 0;
    refreshQuietHorizon();
  }
  timedEventSeq = callbackSeq = 0;
  vblankCounter = 0;
  vsyncFlagAddr = vsyncCounterAddr = 0;
  vsyncHandler = vsyncGp = vsyncSp = 0;
  memory.gsPrivilegedRegisters()[PS2_GS_CSR_SLOT + 1] = 0;
  memory.resetTimers();
  budget.cycleBudget = 0;
  budget.chargedCycles = 0;
  if (host.isStopRequested()) budget.pollRequest = 1;
  hostThreadBatch() = HostCycleBatch{this, 0, batchCeiling, 0};

  bootStackPointer = boot.gprLow32(GPR_SP) & PS2_RAM_MASK;
  EeThread main;
  main.id = 1;
  main.context = boot;
  main.entry = boot.pc;
  main.gp = boot.gpr[GPR_GP].w[0];
  main.status = THS_READY;
  threads.emplace(1, std::move(main));
  readyQueues[0].push_back(1);
  // The push made queue 0 non-empty, so its bit in readyMask must be refreshed, or the bit scan
  // would not see the thread.
  noteReadyQueue(0);

  pacingAnchorNs = now();
  pacingFrameIndex = 1;
  // The event has two due times: EE time (cycle 4915200 at 60 Hz, as eeCycle is 0 here) and a host
  // deadline, which is reckoned from the pacing anchor and so needs it set first.
  postTimedEvent(eeCycle + cyclesPerVBlank, hostDeadlineForVBlanks(1), {EVENT_VBLANK_START, 0, 0});

  publishDebugSnapshot(true);
  // A stop can arrive while the state above is being built, so the host is asked once more before
  // the loop gets going.
  if (host.isStopRequested()) {
    stopRequested = true;
    budget.pollRequest = 1;
  }
}

// Makes sure some thread is current. The first call boots the kernel with the caller's context as
// thread 1; a later call with no current thread hands the CPU to thread 1; with one current, only
// the memory base is updated.
void EeScheduler::enterKernel(R5900Context* caller, u8* base) {
  if (schedulerThreadId == 0) {
    start(base, *caller);
    if (EeThread* t = popNextReady()) {
      t->status = THS_RUN;
      currentId = t->id;
      startTimeSlice();
    }
    return;
  }
  rdram = base;
  if (currentId == 0) {
    if (EeThread* t = findThread(1)) {
      // This path bypasses popNextReady(), so the thread has to leave its queue here, or it could
      // be picked again while already running.
      removeFromReadyQueue(*t);
      t->status = THS_RUN;
      currentId = 1;
      startTimeSlice();
    }
  }
}

// --- host controls -----------------------------------------------------------

void EeScheduler::requestStop() {
  {
    // The flags change under the mutex the loop waits with, so a stop can't slip in between the
    // loop's test of its condition and its going to sleep.
    std::lock_guard<std::mutex> lock(schedulerMutex);
    stopRequested = true;
    wakeRequested = true;
    rescheduleRequested = true;
    budget.pollRequest = 1;
  }
  schedulerCond.notify_all();
  { std::lock_guard<std::mutex> lock(vblankMutex); }
  // Passing through vblankMutex just before lets a waiter that has tested its condition but isn't
  // asleep yet finish going to sleep, so this notify reaches it.
  vblankCond.notify_all();
}

void EeScheduler::setPaused(bool value) {
  {
    std::lock_guard<std::mutex> lock(schedulerMutex);
    bool old = paused.exchange(value);
    // Only a real change has an effect. Pausing interrupts the guest so the loop sees the flag
    // soon; resuming asks for a pacing resync, and the notify below ends the loop's paused wait.
    if (old != value) {
      if (value) {
        wakeRequested = true;
        rescheduleRequested = true;
        budget.pollRequest = 1;
      } else {
        resyncRequested = true;
      }
    }
  }
  schedulerCond.notify_all();
}

void EeScheduler::setHostTask(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(hostTaskMutex);
  hostTask = std::move(task);
}

void EeScheduler::requestHostTask() {
  // On the game thread the loop can't be asleep, so the flag is enough and is seen between passes.
  // Any other thread must also interrupt guest code or a wait.
  if (schedulerThreadId != 0 && hostThreadId() == schedulerThreadId) {
    hostTaskRequested = true;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(schedulerMutex);
    hostTaskRequested = true;
    wakeRequested = true;
    rescheduleRequested = true;
    budget.pollRequest = 1;
  }
  schedulerCond.notify_all();
}

void EeScheduler::debugSnapshot(EeDebugSnapshot& out) const {
  std::lock_guard<std::mutex> lock(snapshotMutex);
  out = snapshot;
}

bool EeScheduler::hasExited() {
  std::lock_guard<std::mutex> lock(vblankMutex);
  return exited;
}

// Callback frames and continuations hold work half done, partly in host callables, so any of them
// on any thread, or a callback still queued, makes the answer false. saveState() needs a true
// answer.
bool EeScheduler::isQuiescent() const {
  if (inInterruptContext) return false;
  {
    std::lock_guard<std::mutex> lock(schedulerMutex);
    if (!pendingCallbacks.empty()) return false;
  }
  for (const auto& [id, t] : threads) {
    if (!t.frames.empty() || t.wait.continuation || t.continuation) return false;
  }
  return true;
}

// --- queries -----------------------------------------------------------------

// Map nodes never move, so the last answer stays valid until its thread is
// erased; every erase of the thread map forgets it.
EeThread* EeScheduler::findThread(s32 id) {
  // The pointer test matters after an erase, when lastFoundId may still name the old thread.
  if (id == lastFoundId && lastFound) return lastFound;
  auto it = threads.find(id);
  if (it == threads.end()) return nullptr;
  lastFoundId = id;
  lastFound = &it->second;
  return lastFound;
}
const EeThread* EeScheduler::findThread(s32 id) const {
  auto it = threads.find(id);
  return it == threads.end() ? nullptr : &it->second;
}
EeThread* EeScheduler::currentThread() { return currentId ? findThread(currentId) : nullptr; }
R5900Context* EeScheduler::currentGuestContext() {
  EeThread* t = currentThread();
  return t ? &t->currentContext() : nullptr;
}

size_t EeScheduler::timedEventCount() {
  std::lock_guard<std::mutex> lock(schedulerMutex);
  return timedEvents.size();
}
std::vector<EeTimedEvent> EeScheduler::timedEventsCopy() {
  std::lock_guard<std::mutex> lock(schedulerMutex);
  return timedEvents;
}

void EeScheduler::syncMainContext() {
  if (const EeThread* t = findThread(1)) {
    host.syncMainContext(t->context);
  }
}

void EeScheduler::publishGuestRegisters() {
  // Thread 1 is preferred even when dormant. Without it, the first guest thread found that isn't
  // dormant is shown, in no fixed order; with none, nothing is published.
  const EeThread* pick = findThread(1);
  if (!pick) {
    for (const auto& [id, t] : threads) {
      if (id >= 1 && t.status != THS_DORMANT) {
        pick = &t;
        break;
      }
    }
  }
  if (!pick) return;
  const R5900Context& c = pick->currentContext();
  host.publishRegisters(c.pc, c.gprLow32(GPR_RA), c.gprLow32(GPR_SP), c.gprLow32(GPR_GP));
}

void EeScheduler::publishDebugSnapshot(bool force) {
  const u64 tick = vblankCounter.load(std::memory_order_relaxed);
  // Unforced calls build at most one snapshot per VBlank count while the loop runs, and force
  // bypasses that limit.
  if (!force && snapshotSeq != 0 && tick == snapshotTick && running && !stopRequested) return;
  snapshotTick = tick;
  ++snapshotSeq;

  EeDebugSnapshot s;
  s.sequence = snapshotSeq;
  // Charged cycles haven't been moved into eeCycle yet, so both are added to show the present
  // time.
  s.eeCycle = eeCycle + budget.chargedCycles;
  s.sliceEnd = sliceEnd;
  s.nextEventCycle = nextEventCycle;
  s.currentThreadId = static_cast<u32>(currentId);
  for (const auto& [id, t] : threads) {
    if (id < 0) continue;
    const R5900Context& c = t.currentContext();
    EeThreadRow row;
    row.id = static_cast<u32>(id);
    row.pc = c.pc;
    row.ra = c.gprLow32(GPR_RA);
    row.sp = c.gprLow32(GPR_SP);
    row.gp = c.gprLow32(GPR_GP);
    row.entry = t.entry;
    row.stack = t.stack;
    row.stackSize = t.stackSize;
    row.createGp = t.gp;
    row.initPriority = static_cast<u32>(t.initPriority);
    row.currentPriority = static_cast<u32>(t.currentPriority);
    row.status = t.status;
    row.waitKind = t.wait.kind;
    // The wait kind decides which payload alternative is active. std::get throws on a mismatch, so
    // whoever sets the kind must set the matching payload.
    if (t.wait.kind == WAIT_SEMA) row.waitId = std::get<1>(t.wait.payload);
    if (t.wait.kind == WAIT_EVENT_FLAG) row.waitId = std::get<2>(t.wait.payload).id;
    row.suspendCount = t.suspendCount;
    row.wakeupCount = t.wakeupCount;
    row.frameCount = static_cast<u32>(t.frames.size());
    row.registers = threadRegisters(c);
    s.threads.push_back(row);
  }
  for (const auto& [id, sema] : semaphores) {
    s.semaphores.push_back({id, static_cast<u32>(sema.count), static_cast<u32>(sema.maxCount),
                            static_cast<u32>(sema.waiters.size())});
  }
  for (const auto& [id, f] : eventFlags) {
    s.eventFlags.push_back({id, f.bits, f.initBits, f.attr, static_cast<u32>(f.waiters.size())});
  }
  // The tables are hash maps with no useful order; sorting keeps rows in place from one snapshot
  // to the next.
  std::sort(s.threads.begin(), s.threads.end(), [](auto& a, auto& b) { return a.id < b.id; });
  std::sort(s.semaphores.begin(), s.semaphores.end(), [](auto& a, auto& b) { return a.id < b.id; });
  std::sort(s.eventFlags.begin(), s.eventFlags.end(), [](auto& a, auto& b) { return a.id < b.id; });
  // The snapshot is built without the lock, so a reader on another thread waits only for this
  // move.
  std::lock_guard<std::mutex> lock(snapshotMutex);
  snapshot = std::move(s);
}

// --- the loop ----------------------------------------------------------------

void EeScheduler::runHostTask() {
  std::function<void()> task;
  {
    std::lock_guard<std::mutex> lock(hostTaskMutex);
    // The task is copied out and runs without the lock, so it may itself call setHostTask().
    task = hostTask;
  }
  if (task) task();
}

// Each round advances time, honours stop, resync, pause and host task requests in that order, then
// makes one pass. On leaving, it marks the scheduler exited, wakes the VBlank waiters and
// publishes the final state.
void EeScheduler::run() {
  running = true;
  PS2Memory::setThreadEventSink(&memory, this, &EeScheduler::onMemoryEvent);
  // The destructor takes the memory event sink off this host thread on every way out, including an
  // exception that dispatchCurrent() rethrows.
  struct Leave {
    EeScheduler& s;
    ~Leave() { PS2Memory::setThreadEventSink(&s.memory, nullptr, nullptr); }
  } leave{*this};

  auto stopping = [&] { return stopRequested || host.isStopRequested(); };
  for (;;) {
    if (stopping()) break;
    advanceTime();
    if (stopping()) break;
    if (resyncRequested.exchange(false)) {
      std::lock_guard<std::mutex> lock(schedulerMutex);
      resyncPacingLocked();
    }
    if (paused) {
      flushCycles(0);
      while (paused) {
        if (stopping()) break;
        // Host tasks are served during a pause too. The flag is cleared before the task runs, so a
        // request made meanwhile brings another round instead of being lost.
        if (hostTaskRequested.exchange(false)) {
          runHostTask();
          if (!paused || stopping()) break;
          continue;
        }
        std::unique_lock<std::mutex> lock(schedulerMutex);
        schedulerCond.wait(lock, [&] { return !paused || hostTaskRequested || stopping(); });
      }
      {
        std::lock_guard<std::mutex> lock(schedulerMutex);
        // setPaused(false) asked for a resync that is done right here; leaving the flag set would
        // repeat it in the next round.
        resyncRequested = false;
        resyncPacingLocked();
      }
      if (stopping()) break;
    }
    if (hostTaskRequested.exchange(false)) {
      flushCycles(0);
      runHostTask();
      if (stopping()) break;
    }
    runPass();
  }

  inGuestCode = false;
  running = false;
  {
    std::lock_guard<std::mutex> lock(vblankMutex);
    exited = true;
  }
  vblankCond.notify_all();
  syncMainContext();
  publishDebugSnapshot(true);
}

// Steps 7 to 12 of one pass: pick a thread, apply its resumption actions and
// dispatch its guest code or end its top frame.
void EeScheduler::runPass() {
  if (currentId == 0) {
    EeThread* t = popNextReady();
    if (t) {
      t->status = THS_RUN;
      currentId = t->id;
      startTimeSlice();
    } else {
      bool haveCallback;
      {
        std::lock_guard<std::mutex> lock(schedulerMutex);
        haveCallback = !pendingCallbacks.empty();
      }
      if (!haveCallback) {
        // Nothing can run, so the current state is published before the host thread goes idle, and
        // debug readers see it during the wait.
        syncMainContext();
        publishGuestRegisters();
        publishDebugSnapshot(true);
        idleWait();
        return;
      }
      // No thread is ready but a callback is queued: a carrier thread becomes current just to hold
      // the callback's frame.
      EeThread& carrier = acquireCarrierThread();
      const s32 carrierId = carrier.id;
      carrier.status = THS_RUN;
      currentId = carrierId;
      startTimeSlice();
      GuestCallbackRecord record;
      {
        std::lock_guard<std::mutex> lock(schedulerMutex);
        record = std::move(pendingCallbacks.front());
        pendingCallbacks.pop_front();
      }
      if (record.context.gprLow32(GPR_SP) == 0) record.context.gpr[GPR_SP].d[0] = acquireInvocationStack();
      findThread(carrierId)->frames.push_back(std::move(record));
    }
  }

  const s32 id = currentId;
  EeThread* t = findThread(id);
  if (!t) {
    currentId = 0;
    return;
  }
  if (t->continuation) {
    // The continuation is moved out and the slot emptied before the call, so it can install a
    // successor, and the running closure survives even if its thread is erased.
    EeContinuation cont = std::move(t->continuation);
    t->continuation = nullptr;
    try {
      cont(t->currentContext());
    } catch (const EeDispatcherTransfer&) {
    }
    // Zero means the continuation gave up the CPU, so there is nothing left to dispatch in this
    // pass.
    if (currentId == 0) return;
    t = findThread(id);  // the continuation may have ended the thread
    if (!t) return;
  }
  if (t->pendingResult.kind != 0) {
    EePendingResult pending = t->pendingResult;
    // Cleared before it is applied, so that a resumed read can leave a new pending result. Kind 1
    // redirects the PC; kind 2 re-enters the CD stream read, but only if V0 isn't negative: a V0
    // of 0xFFFFFFFF is -1 and skips it.
    t->pendingResult = {};
    R5900Context& c = t->currentContext();
    if (pending.kind == 1) {
      c.pc = pending.words[0];
    } else if (pending.kind == 2 && static_cast<s32>(c.gpr[GPR_V0].w[0]) >= 0) {
      try {
        host.resumeCdStreamRead(rdram, c, pending.words);
      } catch (const EeDispatcherTransfer&) {
      }
    }
    if (currentId == 0) return;
    t = findThread(id);
    if (!t) return;
  }
  dispatchCurrent(*t);
}

void EeScheduler::dispatchCurrent(EeThread& thread) {
  const s32 id = thread.id;
  R5900Context& c = thread.currentContext();
  // The mirrors are refreshed on every 4096th dispatch: once at zero, then 4095 dispatches count
  // down.
  if (mirrorCountdown == 0) {
    syncMainContext();
    publishDebugSnapshot(false);
    mirrorCountdown = 4095;
  } else {
    --mirrorCountdown;
  }
  if (id >= 0) {
    host.publishRegisters(c.pc, c.gprLow32(GPR_RA), c.gprLow32(GPR_SP), c.gprLow32(GPR_GP));
  }

  // A PC of zero means the function has returned. With callback frames present it ends the top
  // frame; without them the thread's own code is finished and the thread goes dormant.
  if (c.pc == 0) {
    if (!thread.frames.empty()) {
      endTopFrame(id);
      return;
    }
    makeDormant(thread);
    currentId = 0;
    syncMainContext();
    publishGuestRegisters();
    publishDebugSnapshot(true);
    return;
  }

  bool callbackWaiting = false;
  // Queued callbacks start only on a thread without frames, so one taken from the queue never
  // interrupts another.
  if (thread.frames.empty()) {
    std::lock_guard<std::mutex> lock(schedulerMutex);
    callbackWaiting = !pendingCallbacks.empty();
  }
  if (callbackWaiting) {
    GuestCallbackRecord record;
    {
      std::lock_guard<std::mutex> lock(schedulerMutex);
      record = std::move(pendingCallbacks.front());
      pendingCallbacks.pop_front();
    }
    if (record.context.gprLow32(GPR_SP) == 0) record.context.gpr[GPR_SP].d[0] = acquireInvocationStack();
    // From now on the thread's current context is the new frame's, while c still refers to the old
    // one. Returning lets the next pass fetch the right context.
    thread.frames.push_back(std::move(record));
    return;
  }

  // In a callback, a PC with no function is treated as a return: zeroing it makes the next pass
  // end the frame. In the thread's own code it is reported and the thread goes dormant.
  if (!host.hasGuestFunction(c.pc)) {
    if (!thread.frames.empty()) {
      c.pc = 0;
      return;
    }
    host.reportMissingFunction(rdram, c);
    makeDormant(thread);
    currentId = 0;
    return;
  }
  GuestFunction fn = host.lookupFunction(c.pc);
  // A yield before any guest code runs is no guest yield: not counted.
  const u32 yields = budget.guestYields;
  // Every dispatch costs 8 cycles, so code that returns to the loop without charging anything
  // still moves EE time forward. If the thread must yield here, its PC is untouched and the same
  // function is entered later.
  if (accountCycles(8)) {
    budget.guestYields = yields;
    return;
  }
  // This relies on the numeric order of the callback kinds: those up to CALLBACK_VSYNC count as
  // interrupt context, so the value given to a new kind decides how it is treated.
  inInterruptContext = !thread.frames.empty() && thread.frames.back().kind <= CALLBACK_VSYNC;
  inGuestCode = true;
  // The release store pairs with the acquire load in liveGuestContext(). The pointer is taken back
  // on each path out of the guest call.
  liveContext.store(&c, std::memory_order_release);
  const bool profile = platform::profileEnabled();
  const auto t0 = profile ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  try {
    fn(rdram, &c, host.guestRuntime());
  } catch (const EeDispatcherTransfer&) {
  } catch (...) {
    liveContext.store(nullptr, std::memory_order_release);
    inGuestCode = false;
    inInterruptContext = false;
    // The rethrow skips the closing steps of run(), so the flag is cleared here.
    running = false;
    publishDebugSnapshot(false);
    throw;
  }
  liveContext.store(nullptr, std::memory_order_release);
  inGuestCode = false;
  inInterruptContext = false;
  if (profile) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    guestMicros.fetch_add(static_cast<u64>(us), std::memory_order_relaxed);
  }
  advanceTime();
}

void EeScheduler::endTopFrame(s32 id) {
  EeThread* t = findThread(id);
  // The frame is moved out and popped before its handler runs. The handler therefore gets the
  // finished context and the one underneath, may push new frames, and stays alive even if it
  // deletes the thread.
  GuestCallbackRecord frame = std::move(t->frames.back());
  t->frames.pop_back();
  if (frame.onReturn) {
    try {
      frame.onReturn(frame.context, t->currentContext());
    } catch (const EeDispatcherTransfer&) {
    }
    t = findThread(id);  // the handler may have deleted the thread
    if (!t) return;
  }
  // Suspension and preemption that came up during callbacks take effect once the last frame is
  // gone and the thread is still current.
  if (t->frames.empty() && currentId == id) {
    // Suspension is tested first and drops a pending preemption, because a suspended thread must
    // not enter a ready queue.
    if (t->suspendCount != 0) {
      t->status = THS_SUSPEND;
      currentId = 0;
      preemptPending = requeueAtBack = false;
      publishDebugSnapshot(false);
    } else if (preemptPending) {
      // A preempted thread goes back to the front of its queue and keeps its turn; with
      // requeueAtBack set it goes behind its equals.
      makeReady(*t, !requeueAtBack);
      currentId = 0;
      preemptPending = requeueAtBack = false;
    }
  }
}
