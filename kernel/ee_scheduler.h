// The EE kernel: guest threads as saved contexts in 128 priority queues,
// waits, semaphores, event flags, callbacks on invocation stacks, interrupt
// handlers, alarms, the EE clock and the VBlank chain paced to real time.
//
// Threading: everything but the host controls runs on the game thread and
// takes no lock. The host controls (pause, speed, host task, stop, VBlank
// wait, debug snapshot) may be called from any thread.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kernel/ee_kernel_host.h"
#include "kernel/ee_types.h"
#include "runtime/memory/ee_cycle_budget.h"

class PS2Memory;
class GuestHeap;

constexpr u64 EE_CLOCK_HZ = 294912000;
constexpr u64 EE_TIME_SLICE = 0x10000;
constexpr u64 EE_BATCH_LIMIT = 8192;
constexpr u64 EE_VBLANK_END_DELAY = 0x24000;
constexpr u32 EE_INVOCATION_STACK_SIZE = 0x2800;
constexpr u64 EE_ALARM_TICK_CYCLES = 18875;
constexpr s64 EE_ALARM_TICK_NS = 64000;
constexpr u32 INTC_CAUSE_VBLANK_START = 2;
constexpr u32 INTC_CAUSE_VBLANK_END = 3;
constexpr u32 INTC_CAUSE_TIMER0 = 9;
constexpr u64 GS_CSR_FIELD = 0x2000;

// A handler a thread runs when it exits.
struct EeExitHandler {
  u32 handler = 0;
  u32 arg = 0;
};

class EeScheduler {
 public:
  // The collaborators outlive the scheduler: guest memory and its timers,
  // the words translated code charges against, the runtime's services and
  // the guest heap (thread stacks, invocation stacks, SetupHeap).
  EeScheduler(PS2Memory& memory, EeCycleBudget& budget, EeKernelHost& host, GuestHeap& heap);
  ~EeScheduler();
  EeScheduler(const EeScheduler&) = delete;
  EeScheduler& operator=(const EeScheduler&) = delete;

  static u64 readVSyncHz();

  // --- lifecycle (game thread) ----------------------------------------------
  void start(u8* rdram, const R5900Context& boot);
  void run();
  void enterKernel(R5900Context* caller, u8* rdram);

  // --- host controls (any thread) -------------------------------------------
  void requestStop();
  void setPaused(bool paused);
  void setHostTask(std::function<void()> task);
  void requestHostTask();
  void setSpeedFactor(float factor);
  bool waitForVBlank(u64 seen, s64 timeoutMs);
  void debugSnapshot(EeDebugSnapshot& out) const;
  bool isRunningGuestCode() const { return inGuestCode.load(); }
  // The context translated code is executing on, null between guest slices;
  // for the debugger's unlocked, best-effort reads.
  const R5900Context* liveGuestContext() const { return liveContext.load(std::memory_order_acquire); }
  bool isQuiescent() const;
  u64 vblankCount() const { return vblankCounter.load(std::memory_order_relaxed); }
  u64 vsyncHz() const { return vsyncRate; }
  float speed() const { return speedFactor.load(); }
  bool hasExited();
  // Microseconds spent in guest code since the last call (VELQUOR_PROFILE).
  u64 takeGuestMicros() { return guestMicros.exchange(0); }

  // --- queries (game thread) ------------------------------------------------
  s32 currentThreadId() const { return currentId; }
  EeThread* currentThread();
  R5900Context* currentGuestContext();
  EeThread* findThread(s32 id);
  const EeThread* findThread(s32 id) const;
  u64 cycle() const { return eeCycle; }
  u64 sliceEndCycle() const { return sliceEnd; }
  u64 nextEvent() const { return nextEventCycle; }
  u64 cyclesPerVBlankPeriod() const { return cyclesPerVBlank; }
  bool isTurbo() const { return turbo; }
  bool preemptionPending() const { return preemptPending; }
  bool inInterrupt() const { return inInterruptContext; }
  const std::deque<s32>& readyQueue(u32 priority) const { return readyQueues[priority & 127]; }
  size_t pendingCallbackCount() const { return pendingCallbacks.size(); }
  size_t timedEventCount();
  std::vector<EeTimedEvent> timedEventsCopy();
  void syncMainContext();
  void publishGuestRegisters();
  void publishDebugSnapshot(bool force);

  // --- threads (game thread) ------------------------------------------------
  s32 createThread(const EeThreadParams& params);
  s32 startThread(s32 id, u32 arg, const R5900Context& caller, bool inInterrupt);
  [[noreturn]] void exitCurrentThread(bool deleteThread);
  s32 terminateThread(s32 id, u32& stackToFree);
  s32 deleteThread(s32 id, u32& stackToFree);
  s32 suspendThread(s32 id, bool inInterrupt);
  s32 resumeThread(s32 id, bool inInterrupt);
  s32 changeThreadPriority(s32 id, s32 priority, bool inInterrupt, s32& oldPriority);
  s32 rotateReadyQueue(s32 priority, bool inInterrupt);
  void setCurrentThreadStack(u32 stack, u32 size, u32 gp);
  void makeReady(EeThread& t, bool atFront);
  void removeFromReadyQueue(EeThread& t);
  EeThread* popNextReady();
  bool hasReadyAtOrAbove(s32 priority) const;
  void checkPreemption(const EeThread& t, bool inInterrupt);
  void preemptIfNeeded(bool inInterrupt);
  void makeDormant(EeThread& t);

  // --- waits and synchronisation (game thread) ------------------------------
  [[noreturn]] void blockCurrentThread(EeWaitDescriptor wait);
  void wakeThread(EeThread& t, s32 result, bool inInterrupt);
  void cancelWait(EeThread& t);
  [[noreturn]] void waitForEvent(u64 targetVBlank, s32 result, EeContinuation continuation);
  [[noreturn]] void waitForCdStream(u64 targetVBlank, s32 result, EePendingResult pending);
  [[noreturn]] void waitWithContinuation(u8 kind, u32 key, u64 value, EeContinuation continuation);
  void wakeVBlankWaiters(u64 count);
  void wakeEventWaiters(u32 key, u64 value, s32 result);

  s32 createSema(s32 initCount, s32 maxCount, u32 attr, u32 option);
  s32 deleteSema(u32 id, bool inInterrupt);
  s32 signalSema(u32 id, bool inInterrupt);
  void waitSema(u32 id);
  s32 pollSema(u32 id);
  s32 createEventFlag(u32 initBits, u32 attr, u32 option);
  s32 deleteEventFlag(u32 id, bool inInterrupt);
  s32 setEventFlag(u32 id, u32 bits, bool inInterrupt);
  s32 clearEventFlag(u32 id, u32 mask);
  void waitEventFlag(u32 id, u32 bits, u32 mode, u32 resultAddr);
  s32 pollEventFlag(u32 id, u32 bits, u32 mode, u32& outBits);
  void sleepThread();
  s32 wakeupThread(s32 id, bool inInterrupt);
  s32 cancelWakeup(s32 id);
  s32 releaseWait(s32 id, bool inInterrupt);
  const EeSemaphore* findSema(u32 id) const;
  const EeEventFlag* findEventFlag(u32 id) const;

  // --- callbacks, interrupts, alarms (game thread) --------------------------
  void queueGuestCallback(GuestCallbackRecord record);
  [[noreturn]] void invokeGuestCallback(GuestCallbackRecord record);
  [[noreturn]] void invokeGuestCallbacks(std::vector<GuestCallbackRecord> records);
  u32 acquireInvocationStack();
  EeThread& acquireCarrierThread();
  void raiseInterrupt(u8 controller, s32 cause);
  // Drops the queued handlers of the chain that `raiseInterrupt` tagged.
  void endInterruptChain(u64 chain);
  s32 addHandler(u8 controller, u32 cause, u32 handler, bool atTail, u32 arg, u32 gp, u32 sp);
  s32 removeHandler(u8 controller, u32 cause, u32 id);
  s32 setHandlerEnabled(u8 controller, u32 id, bool enabled);
  s32 setCauseEnabled(u8 controller, u32 cause, bool enabled);
  s32 setAlarm(u16 ticks, u32 handler, u32 common, u32 gp, u32 sp);
  s32 releaseAlarm(u32 id);
  u32 setVSyncCallback(u32 handler, u32 gp);
  void setVSyncFlag(u32 flagAddr, u32 counterAddr);
  u32 causeMask(u8 controller) const { return causeEnableMask[controller & 1]; }
  // True when the current thread runs a frame of this kind and tag.
  bool hasActiveInvocation(u8 kind, u64 tag);

  // --- exit handlers of threads (game thread) --------------------------------
  std::vector<EeExitHandler> takeExitHandlers(s32 threadId);
  void eraseExitHandlers(s32 threadId);
  void setExitHandlers(s32 threadId, std::vector<EeExitHandler> list);
  // The whole table in thread-id order, and its wholesale replacement (save states).
  std::map<s32, std::vector<EeExitHandler>> exitHandlerTable() const;
  void replaceExitHandlers(const std::map<s32, std::vector<EeExitHandler>>& table);
  // Visits every guest thread's saved context in thread-id order.
  void forEachThreadContext(const std::function<void(s32 id, const R5900Context& context)>& visit) const;

  // --- clock (game thread) ----------------------------------------------------
  // Moves `cycles` (at least 1) plus the charged cycles into EE time,
  // zeroes the budget and the charged cycles and sets a new budget. True
  // when the guest thread must give up the host now, counted in
  // budget.guestYields.
  bool accountCycles(u32 cycles) { return accountCharge(std::max<u32>(cycles, 1)); }
  // The same for a charge of at least one cycle (translated code's and
  // dispatch's): no test of the count.
  bool accountCharge(u32 cycles);
  void flushCycles(u32 extra);
  void absorbChargedCycles();
  void startTimeSlice();
  HostCycleBatch& hostThreadBatch();
  static void onMemoryEvent(void* self, u8 code);

  // --- timed events and pacing ------------------------------------------------
  void postTimedEvent(u64 cycle, s64 deadlineNs, EeEventPayload payload);
  s64 hostDeadlineForVBlanks(u64 k) const;
  void advanceTime();
  void processDueEvents();
  void handleTimedEvent(const EeEventPayload& payload);
  void idleWait();
  s64 cyclesToNs(u64 cycles) const;

  // --- save state ("EESC" payload; game thread, quiescent) -------------------
  // 2: the contexts' SA counts bytes (version 1 held a bit count).
  static constexpr u32 kStateFormatVersion = 2;
  void saveState(std::vector<u8>& out);
  // False, with nothing changed, for any malformed or inconsistent blob.
  bool loadState(const u8* data, u64 size, u64& offset);

  PS2Memory& memory;
  EeCycleBudget& budget;
  EeKernelHost& host;
  EeIopClock iopClock;  // the host's route, or its runIop
  GuestHeap& heap;
  // Console settings of the kernel calls.
  EeConsoleState console;

 private:
  void logRotateCycle(const EeThread& current, s32 priority);
  template <typename V>
  using IdMap = std::unordered_map<u32, V, FnvKeyHash>;

  s64 now() const;
  void flushBatch(HostCycleBatch& batch, u32 extra);
  void handOverBatch(HostCycleBatch& batch);
  [[gnu::noinline]] bool accountCyclesFirst(u32 cycles);
  [[gnu::noinline]] bool accountCyclesTraced(HostCycleBatch& batch, u32 cycles);
  [[gnu::noinline]] bool accountCyclesBatchEnd(HostCycleBatch& batch);
  [[gnu::noinline]] bool accountCyclesDue(HostCycleBatch& batch);
  [[gnu::noinline]] void traceEntry();
  void refreshQuietHorizon();
  s32 allocateId(u32& counter, const std::function<bool(u32)>& inUse);
  void wakeWaitersWith(std::deque<s32>& waiters, s32 result, bool inInterrupt);
  bool eventFlagSatisfied(u32 bits, u32 wanted, u32 mode) const;
  void eventFlagConsume(EeEventFlag& flag, u32 wanted, u32 mode, u32 resultAddr);
  void writeRdram32(u32 addr, u32 value);
  void writeRdram64(u32 addr, u64 value);
  void advanceClockForVBlankWaiter();
  void updateNextEventLocked();
  void resyncPacingLocked();
  bool paceToDeadline(std::unique_lock<std::mutex>& lock, s64 deadline);
  bool wakeConditionLocked() const;
  s64 scaleNs(s64 ns) const;
  u64 vblankPeriodNs(u64 k) const;
  void runHostTask();
  void runPass();
  void dispatchCurrent(EeThread& t);
  void endTopFrame(s32 threadId);
  void clearKernelState();

  // Sets or clears the queue's bit of readyMask from its contents; every
  // change of a queue's emptiness calls it.
  void noteReadyQueue(u32 priority);
  void rebuildReadyMask();

  u8* rdram = nullptr;
  std::array<std::deque<s32>, 128> readyQueues;
  // Bit p (word p / 64) set when readyQueues[p] holds a thread: the
  // highest ready priority in one bit scan.
  std::array<u64, 2> readyMask{};
  std::unordered_map<s32, EeThread, FnvKeyHash> threads;
  // findThread's last answer (game thread only); null after any erase.
  s32 lastFoundId = 0;
  EeThread* lastFound = nullptr;
  IdMap<EeSemaphore> semaphores;
  IdMap<EeEventFlag> eventFlags;
  IdMap<EeAlarm> alarms;
  std::array<IdMap<EeInterruptHandler>, 2> handlers;
  u32 nextThreadId = 2;
  s32 nextCarrierId = -1;
  u32 nextSemaId = 1, nextEventFlagId = 1, nextAlarmId = 1;
  u32 nextHandlerId[2] = {1, 1};
  s32 handlerHead[2] = {0, 0};
  s32 handlerTail[2] = {1000, 1000};
  u32 causeEnableMask[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  s32 currentId = 0;
  bool preemptPending = false;
  bool requeueAtBack = false;
  bool inInterruptContext = false;
  u32 timerInterruptMask = 0;
  u64 eeCycle = 0;
  u64 sliceEnd = EE_TIME_SLICE;
  // The last EE time before the slice end or the next event, whichever
  // comes first: a charge that leaves EE time at or below it continues
  // inline. Written with every change of either.
  u64 lastQuietCycle = EE_TIME_SLICE - 1;
  // VELQUOR_CYCLE_TRACE names a file that gets EE time at every entry from
  // translated code's charging (one decimal line each): the record that
  // shows a change to charging kept when the scheduler runs.
  std::FILE* cycleTrace = nullptr;
  // The longest batch: EE_BATCH_LIMIT, or VELQUOR_GUEST_SLICE when set.
  u64 batchCeiling = EE_BATCH_LIMIT;
  u64 schedulerThreadId = 0;
  std::atomic<bool> running{false};
  std::atomic<bool> inGuestCode{false};
  std::atomic<const R5900Context*> liveContext{nullptr};
  std::atomic<bool> stopRequested{false};
  bool exited = false;
  std::atomic<bool> rescheduleRequested{false};
  bool wakeRequested = false;
  s32 mirrorCountdown = 0;
  mutable std::mutex schedulerMutex;
  std::condition_variable schedulerCond;
  std::mutex vblankMutex;
  std::condition_variable vblankCond;
  std::deque<EeEventPayload> postedEvents;
  std::vector<EeTimedEvent> timedEvents;
  std::deque<GuestCallbackRecord> pendingCallbacks;
  u64 timedEventSeq = 0;
  u64 callbackSeq = 0;
  std::atomic<u64> vblankCounter{0};
  u64 vsyncRate = 60;
  u64 cyclesPerVBlank = 4915200;
  s64 pacingAnchorNs = 0;
  u64 pacingFrameIndex = 0;
  bool turbo = false;
  u64 rotateLogCount = 0;
  u32 vsyncFlagAddr = 0, vsyncCounterAddr = 0;
  u32 vsyncHandler = 0, vsyncGp = 0, vsyncSp = 0;
  std::vector<std::pair<u64, u32>> invocationStackCache;  // in caching order
  u32 bootStackPointer = 0;
  u64 nextEventCycle = 0;
  mutable std::mutex snapshotMutex;
  EeDebugSnapshot snapshot;
  u64 snapshotSeq = 0;
  u64 snapshotTick = ~0ull;
  std::mutex hostTaskMutex;
  std::function<void()> hostTask;
  std::atomic<bool> hostTaskRequested{false};
  std::atomic<bool> paused{false};
  std::atomic<float> speedFactor{1.0f};
  std::atomic<bool> resyncRequested{false};
  std::atomic<u64> guestMicros{0};
  std::unordered_map<s32, std::vector<EeExitHandler>, FnvKeyHash> exitHandlers;

  friend class EeSchedulerStateAccess;
  friend class EeSchedulerTimingProbe;  // tests of the pacing arithmetic
};
