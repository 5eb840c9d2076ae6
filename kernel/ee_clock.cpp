// The EE clock: charged cycles into EE time, timer/IOP batches, the cycle
// budget translated code runs against, and time slices.
#include <algorithm>
#include <list>
#include <mutex>

#include "kernel/ee_scheduler.h"
#include "runtime/memory/ps2_memory.h"

namespace {

std::mutex batchListMutex;
std::list<HostCycleBatch>& batchList() {
  static std::list<HostCycleBatch> list;  // nodes never move
  return list;
}
thread_local const void* cachedBatchOwner = nullptr;
thread_local HostCycleBatch* cachedBatch = nullptr;

// The first lookup of a host thread: under the list's lock, found or made.
// A scheduler that traces its charges is never cached, so the charge leaf
// needs no test of the trace: every charge of it takes the lookup.
[[gnu::noinline]] HostCycleBatch& lookUpHostThreadBatch(const void* scheduler, bool cacheIt) {
  std::lock_guard<std::mutex> lock(batchListMutex);
  HostCycleBatch* found = nullptr;
  for (auto& b : batchList()) {
    if (b.scheduler == scheduler) {
      found = &b;
      break;
    }
  }
  if (!found) {
    batchList().push_back(HostCycleBatch{scheduler, 0, EE_BATCH_LIMIT, 0});
    found = &batchList().back();
  }
  if (cacheIt) {
    cachedBatchOwner = scheduler;
    cachedBatch = found;
  }
  return *found;
}

}  // namespace

// The thread's cached record: the lookup only on a miss.
HostCycleBatch& EeScheduler::hostThreadBatch() {
  if (__builtin_expect(cachedBatchOwner == this && cachedBatch != nullptr, 1)) return *cachedBatch;
  return lookUpHostThreadBatch(this, cycleTrace == nullptr);
}

// Gives the batch, already in EE time and at least one cycle, to the timers
// and the IOP. Inline into the charge path, where every batch end lands.
[[gnu::always_inline]] inline void EeScheduler::handOverBatch(HostCycleBatch& batch) {
  const u64 total = batch.batchedCycles;
  batch.batchedCycles = 0;
  batch.forceFlush = 0;
  // No enabled timer is the common case: no write of the mask for it.
  if (const u32 raised = memory.advanceTimers(total)) timerInterruptMask |= raised;
  iopClock.advance(iopClock.target, total);
  if (timerInterruptMask) {
    rescheduleRequested = true;
    budget.pollRequest = 1;
  }
  const u64 untilTimer = memory.cyclesUntilTimerEvent();
  batch.batchLimit = std::clamp<u64>(untilTimer, 1, batchCeiling);
}

void EeScheduler::flushBatch(HostCycleBatch& batch, u32 extra) {
  const u64 a = static_cast<u64>(budget.chargedCycles) + extra;
  budget.cycleBudget = 0;
  budget.chargedCycles = 0;
  const u64 total = batch.batchedCycles + a;
  if (total == 0) {
    batch.forceFlush = 0;
    return;
  }
  eeCycle += a;
  batch.batchedCycles = total;
  handOverBatch(batch);
}

// The common entry (a batch ends, nothing else is due) is a leaf that
// charges and tail-calls the batch end; a charge short of the batch end with
// nothing due returns from the leaf. The budget needs no clamp (the batch
// limit is at most 8192). A traced charge takes the whole path out of line.
bool EeScheduler::accountCharge(u32 cycles) {
  // The owner is set only with its record, and is never this while null
  // or while the scheduler traces.
  if (__builtin_expect(cachedBatchOwner != this, 0)) return accountCyclesFirst(cycles);
  HostCycleBatch& batch = *cachedBatch;
  const u64 c = static_cast<u64>(cycles) + budget.chargedCycles;
  budget.cycleBudget = 0;
  budget.chargedCycles = 0;
  const u64 now = eeCycle + c;
  eeCycle = now;
  const u64 batched = batch.batchedCycles + c;
  batch.batchedCycles = batched;
  const u64 limit = batch.batchLimit;
  // Separate tests: each is a compare and a branch, with no register to
  // save for combining them.
  if (__builtin_expect(batched >= limit, 1)) return accountCyclesBatchEnd(batch);
  if (__builtin_expect(batch.forceFlush != 0, 0)) return accountCyclesBatchEnd(batch);
  const u64 quiet = lastQuietCycle;
  if (__builtin_expect(now > quiet, 0)) return accountCyclesDue(batch);
  if (__builtin_expect(rescheduleRequested.load(std::memory_order_relaxed), 0)) return accountCyclesDue(batch);
  if (__builtin_expect(stopRequested.load(std::memory_order_relaxed), 0)) return accountCyclesDue(batch);
  // Both below are at least 1: the batch is short of its limit and EE time
  // has not passed the quiet horizon.
  budget.cycleBudget = static_cast<u32>(std::min(limit - batched, quiet - now + 1));
  return false;
}

// A host thread's first charge, or any charge while the cycle trace is on:
// finds the record, then charges as any other.
bool EeScheduler::accountCyclesFirst(u32 cycles) {
  HostCycleBatch& batch = lookUpHostThreadBatch(this, cycleTrace == nullptr);
  if (cycleTrace) return accountCyclesTraced(batch, cycles);
  return accountCharge(cycles);
}

// A charge while the cycle trace is on: the trace line first, then as the
// leaf does it.
bool EeScheduler::accountCyclesTraced(HostCycleBatch& batch, u32 cycles) {
  const u64 c = static_cast<u64>(std::max<u32>(cycles, 1)) + budget.chargedCycles;
  budget.cycleBudget = 0;
  budget.chargedCycles = 0;
  eeCycle += c;
  traceEntry();
  batch.batchedCycles += c;
  if (batch.batchedCycles >= batch.batchLimit || batch.forceFlush) return accountCyclesBatchEnd(batch);
  if (rescheduleRequested.load(std::memory_order_relaxed) | stopRequested.load(std::memory_order_relaxed) |
      (eeCycle > lastQuietCycle)) {
    return accountCyclesDue(batch);
  }
  budget.cycleBudget = static_cast<u32>(std::min(batch.batchLimit - batch.batchedCycles, lastQuietCycle - eeCycle + 1));
  return false;
}

// A batch end: the charged cycles are in the batch already (a flush would
// add nothing), so the batch goes to the timers and the IOP, then what is due.
bool EeScheduler::accountCyclesBatchEnd(HostCycleBatch& batch) {
  handOverBatch(batch);
  if (__builtin_expect(rescheduleRequested.load(std::memory_order_relaxed), 0)) return accountCyclesDue(batch);
  if (__builtin_expect(stopRequested.load(std::memory_order_relaxed), 0)) return accountCyclesDue(batch);
  if (__builtin_expect(eeCycle > lastQuietCycle, 0)) return accountCyclesDue(batch);
  if (__builtin_expect(batch.forceFlush != 0, 0)) return accountCyclesDue(batch);
  // Both below are at least 1: the batch was flushed (and a flush that
  // forced another went to the rest above), and EE time has not passed the
  // quiet horizon.
  budget.cycleBudget = static_cast<u32>(std::min(batch.batchLimit - batch.batchedCycles, lastQuietCycle - eeCycle + 1));
  return false;
}

// EE time after a charge is at least 1, so a slice end of 0 (due at once)
// can stand as 0. No event gives nextEventCycle 0 and its cycle minus one
// all ones.
void EeScheduler::refreshQuietHorizon() {
  lastQuietCycle = std::min(sliceEnd ? sliceEnd - 1 : 0, nextEventCycle - 1);
}

void EeScheduler::traceEntry() { std::fprintf(cycleTrace, "%llu\n", static_cast<unsigned long long>(eeCycle)); }

// The rest of a charge when a request, an event, the slice end or a forced
// flush is due: steps in the order the charge rules give them. The only
// charge path that answers true, so the one that counts the yield.
bool EeScheduler::accountCyclesDue(HostCycleBatch& batch) {
  auto leave = [&](bool setPoll) {
    if (batch.batchedCycles) flushBatch(batch, 0);
    if (setPoll) budget.pollRequest = 1;
    budget.cycleBudget = 0;
    ++budget.guestYields;
    return true;
  };
  if (rescheduleRequested || stopRequested) return leave(true);
  if (nextEventCycle != 0 && eeCycle >= nextEventCycle) {
    rescheduleRequested = true;
    return leave(true);
  }
  if (eeCycle >= sliceEnd) {
    EeThread* cur = currentThread();
    if (cur && hasReadyAtOrAbove(cur->currentPriority)) {
      if (batch.batchedCycles) flushBatch(batch, 0);
      preemptPending = true;
      requeueAtBack = true;
      budget.cycleBudget = 0;
      ++budget.guestYields;
      return true;
    }
    startTimeSlice();
  }

  u64 allowed = batch.batchedCycles >= batch.batchLimit ? 0 : batch.batchLimit - batch.batchedCycles;
  if (nextEventCycle != 0) allowed = std::min(allowed, nextEventCycle > eeCycle ? nextEventCycle - eeCycle : 0);
  allowed = std::min(allowed, sliceEnd > eeCycle ? sliceEnd - eeCycle : 0);
  if (batch.forceFlush || rescheduleRequested || stopRequested) allowed = 0;
  budget.cycleBudget = static_cast<u32>(std::min<u64>(allowed, 0x7FFFFFFF));
  return false;
}

void EeScheduler::flushCycles(u32 extra) { flushBatch(hostThreadBatch(), extra); }

void EeScheduler::absorbChargedCycles() {
  const u64 c = budget.chargedCycles;
  budget.cycleBudget = 0;
  budget.chargedCycles = 0;
  if (c) {
    eeCycle += c;
    hostThreadBatch().batchedCycles += c;
  }
}

void EeScheduler::startTimeSlice() {
  absorbChargedCycles();
  sliceEnd = eeCycle + EE_TIME_SLICE;
  refreshQuietHorizon();
  requeueAtBack = false;
  budget.cycleBudget = 0;
}

void EeScheduler::onMemoryEvent(void* self, u8 code) {
  auto* s = static_cast<EeScheduler*>(self);
  if (code == 0) {
    s->flushCycles(0);
  } else if (code == 1) {
    s->hostThreadBatch().forceFlush = 1;
    s->budget.cycleBudget = 0;
  }
}
