// Guest callbacks, invocation stacks, carrier threads, interrupt handlers,
// alarms and the VSync callback.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "kernel/ee_scheduler.h"
#include "platform/env_flags.h"
#include "runtime/memory/guest_heap.h"
#include "runtime/memory/ps2_memory.h"

// Callbacks take one of two routes: this one leaves the record in pendingCallbacks for the
// scheduler, while the invoke methods push frames onto the current thread and leave by an
// exception. Interrupt handlers use this route through raiseInterrupt, one record per handler. The
// requests are raised after the record is in the list, so whoever answers them finds it there;
// accountCyclesDue yields on rescheduleRequested.
void EeScheduler::queueGuestCallback(GuestCallbackRecord record) {
  record.sequence = ++callbackSeq;
  {
    std::lock_guard<std::mutex> lock(schedulerMutex);
    pendingCallbacks.push_back(std::move(record));
  }
  rescheduleRequested = true;
  budget.pollRequest = 1;
}

// Does not return: the record becomes the current thread's newest frame and the throw unwinds the
// caller's C++ frames, so code after the call does not run.
void EeScheduler::invokeGuestCallback(GuestCallbackRecord record) {
  EeThread* t = currentThread();
  if (!t) throw std::logic_error("EE invocation stack requested without a current guest context");
  // A stack pointer of 0 asks for an invocation stack. It must be taken before the push, because
  // the slot is keyed by the current frame count, which is the index the new frame will get.
  if (record.context.gprLow32(GPR_SP) == 0) record.context.gpr[GPR_SP].d[0] = acquireInvocationStack();
  record.sequence = ++callbackSeq;
  t->frames.push_back(std::move(record));
  publishDebugSnapshot(false);
  throw EeDispatcherTransfer{};
}

// Pushes the records in order, so the last one ends up as the newest frame. An empty list still
// throws the transfer.
void EeScheduler::invokeGuestCallbacks(std::vector<GuestCallbackRecord> records) {
  EeThread* t = currentThread();
  if (!t) throw std::logic_error("EE invocation stack requested without a current guest context");
  for (auto& record : records) {
    // Each push raises the depth for the next record: starting from one frame, two records get the
    // slots for depths 1 and 2, so they do not share a stack.
    if (record.context.gprLow32(GPR_SP) == 0) record.context.gpr[GPR_SP].d[0] = acquireInvocationStack();
    record.sequence = ++callbackSeq;
    t->frames.push_back(std::move(record));
  }
  publishDebugSnapshot(false);
  throw EeDispatcherTransfer{};
}

// Returns a stack pointer 16 bytes below the end of a slot. Slots stay cached per thread and frame
// depth, so a repeated call at the same depth costs no new guest memory.
u32 EeScheduler::acquireInvocationStack() {
  EeThread* t = currentThread();
  if (!t) throw std::logic_error("EE invocation stack requested without a current guest context");
  const u32 depth = static_cast<u32>(t->frames.size());
  // Thread 3 at depth 2 gives 0x0000000300000002. A carrier's negative id survives as well: the
  // reuse path below casts the upper half back to s32.
  const u64 key = (static_cast<u64>(static_cast<u32>(t->id)) << 32) | depth;
  for (const auto& [k, sp] : invocationStackCache) {
    if (k == key) return sp;
  }
  u32 sp = heap.guestAllocAligned(EE_INVOCATION_STACK_SIZE, 16);
  // The aligned region sits at the top of RDRAM, where a boot stack may
  // live too. A slot that is not wholly above the boot sp would share the
  // main thread's stack: take the slot from the general heap instead.
  if (sp != 0 && bootStackPointer != 0 && sp + 16 - EE_INVOCATION_STACK_SIZE < bootStackPointer) {
    // guestMalloc gives the start of the block, so the size less 16 is added to match the
    // convention of the aligned allocation. A failure leaves sp at 0 and leads to the reuse path.
    const u32 block = heap.guestMalloc(EE_INVOCATION_STACK_SIZE, 16);
    sp = block ? block + EE_INVOCATION_STACK_SIZE - 16 : 0;
  }
  if (sp != 0) {
    if (platform::verboseLogsEnabled()) {
      std::fprintf(stderr,
                   "[velquor:boot160-invstack-new] thread=%d depth=%u top=0x%x slotSize=0x%x cachedBefore=%zu "
                   "tick=%llu eeCycle=%llu\n",
                   t->id, depth, sp, EE_INVOCATION_STACK_SIZE, invocationStackCache.size(),
                   static_cast<unsigned long long>(vblankCount()), static_cast<unsigned long long>(eeCycle));
    }
  } else {
    // Guest memory is exhausted: reuse a slot whose (thread, depth) is no
    // longer live, in the order slots were cached.
    auto it = invocationStackCache.begin();
    for (; it != invocationStackCache.end(); ++it) {
      const s32 oldThread = static_cast<s32>(it->first >> 32);
      const u32 oldDepth = static_cast<u32>(it->first);
      const EeThread* old = findThread(oldThread);
      // With two frames on a thread, depths 0 and 1 are live and depth 2 is free. A slot whose
      // thread is gone is free at any depth.
      if (!old || oldDepth >= old->frames.size()) break;
    }
    // Every cached slot belongs to a live frame; handing one out again would let two callbacks
    // overwrite each other's stack.
    if (it == invocationStackCache.end()) {
      std::fprintf(stderr, "[velquor:invstack-reuse-fail] thread=%d depth=%u cached=%zu tick=%llu eeCycle=%llu\n",
                   t->id, depth, invocationStackCache.size(), static_cast<unsigned long long>(vblankCount()),
                   static_cast<unsigned long long>(eeCycle));
      throw std::runtime_error("EE invocation stack space exhausted");
    }
    sp = it->second;
    if (platform::verboseLogsEnabled()) {
      const s32 oldThread = static_cast<s32>(it->first >> 32);
      const EeThread* old = findThread(oldThread);
      std::fprintf(stderr,
                   "[velquor:invstack-reuse] oldThread=%d oldDepth=%u oldLiveDepth=%zu newThread=%d newDepth=%u "
                   "top=0x%x tick=%llu eeCycle=%llu\n",
                   oldThread, static_cast<u32>(it->first), old ? old->frames.size() : 0, t->id, depth, sp,
                   static_cast<unsigned long long>(vblankCount()), static_cast<unsigned long long>(eeCycle));
    }
    // Drops the old key so the slot has one owner; the old thread will miss the cache if it
    // reaches that depth again. The erase comes last because the log above still reads the entry.
    invocationStackCache.erase(it);
  }
  invocationStackCache.emplace_back(key, sp);
  return sp;
}

// Carriers are kept apart from other threads by negative ids. An idle one, dormant and without
// frames, is reused before a new id is taken by counting down.
EeThread& EeScheduler::acquireCarrierThread() {
  for (auto& [id, t] : threads) {
    if (id < 0 && t.status == THS_DORMANT && t.frames.empty()) return t;
  }
  EeThread t;
  t.id = nextCarrierId--;
  t.context.reset();
  t.status = THS_DORMANT;
  // Copied first because the emplace call moves t.
  const s32 id = t.id;
  return threads.emplace(id, std::move(t)).first->second;
}

// For controller 0 the INTC is raised before the mask is tested, so a masked cause is still
// recorded there even though no handler is queued.
void EeScheduler::raiseInterrupt(u8 controller, s32 cause) {
  controller &= 1;
  if (controller == 0) memory.raiseIntc(static_cast<u32>(cause));
  const u32 c = static_cast<u32>(cause);
  // Causes of 32 and above have no mask bit and pass straight on; the range test also keeps the
  // shift valid. A negative cause becomes a large unsigned number and takes this way too.
  if (c < 32 && !(causeEnableMask[controller] & (1u << c))) return;
  std::vector<const EeInterruptHandler*> list;
  for (const auto& [id, h] : handlers[controller]) {
    if (h.enabled && h.cause == c && h.handler != 0 && host.hasGuestFunction(h.handler)) list.push_back(&h);
  }
  std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->order < b->order; });
  // One chain per raise: a handler that returns a negative value drops the
  // handlers after it that have not started yet.
  const u64 chain = callbackSeq + 1;
  for (const EeInterruptHandler* h : list) {
    GuestCallbackRecord r = GuestCallbackRecord::make(CALLBACK_INTERRUPT, h->handler, h->gp, {c, h->arg});
    // The tag is the sequence number that the first record of this raise receives in
    // queueGuestCallback, so a later raise gets a different one.
    r.tag = chain;
    r.onReturn = [this, chain](const R5900Context& done, R5900Context&) {
      // The low word of V0 is read as signed: 0xFFFFFFFF is -1 and ends the chain, while 0 lets it
      // go on.
      if (static_cast<s32>(done.gpr[GPR_V0].w[0]) < 0) endInterruptChain(chain);
    };
    queueGuestCallback(std::move(r));
  }
}

// Removes records that are still pending. The kind is tested along with the tag, so a callback of
// another kind with an equal tag stays.
void EeScheduler::endInterruptChain(u64 chain) {
  std::lock_guard<std::mutex> lock(schedulerMutex);
  std::erase_if(pendingCallbacks,
                [chain](const GuestCallbackRecord& r) { return r.kind == CALLBACK_INTERRUPT && r.tag == chain; });
}

// A new handler is enabled at once, but the cause mask is left alone, so a masked cause stays
// silent until setCauseEnabled opens it.
s32 EeScheduler::addHandler(u8 controller, u32 cause, u32 handler, bool atTail, u32 arg, u32 gp, u32 sp) {
  controller &= 1;
  auto& map = handlers[controller];
  s32 id = allocateId(nextHandlerId[controller], [&](u32 c) { return map.count(c) != 0; });
  if (id < 0) return KE_ERROR;
  EeInterruptHandler h;
  h.id = static_cast<u32>(id);
  h.cause = cause;
  h.handler = handler;
  h.arg = arg;
  h.gp = gp;
  h.sp = sp;
  h.enabled = true;
  // raiseInterrupt sorts by this value. With both counters at 0, two tail additions get 1 and 2
  // and a head addition gets -1, which runs first.
  h.order = atTail ? ++handlerTail[controller] : --handlerHead[controller];
  map.emplace(h.id, h);
  return id;
}

// The handler goes only if the id was registered for this cause; the answer is 0 either way.
s32 EeScheduler::removeHandler(u8 controller, u32 cause, u32 id) {
  auto& map = handlers[controller & 1];
  auto it = map.find(id);
  if (it != map.end() && it->second.cause == cause) map.erase(it);
  return 0;
}

// An unknown id is ignored and also answers 0.
s32 EeScheduler::setHandlerEnabled(u8 controller, u32 id, bool enabled) {
  auto& map = handlers[controller & 1];
  auto it = map.find(id);
  if (it != map.end()) it->second.enabled = enabled;
  return 0;
}

s32 EeScheduler::setCauseEnabled(u8 controller, u32 cause, bool enabled) {
  // There is no mask bit for such a cause, and shifting by 32 or more would be undefined.
  if (cause >= 32) return 0;
  if (enabled) {
    causeEnableMask[controller & 1] |= 1u << cause;
  } else {
    causeEnableMask[controller & 1] &= ~(1u << cause);
  }
  return 0;
}

s32 EeScheduler::setAlarm(u16 ticks, u32 handler, u32 common, u32 gp, u32 sp) {
  if (handler == 0 || !host.hasGuestFunction(handler)) return KE_ERROR;
  s32 id = allocateId(nextAlarmId, [&](u32 c) { return alarms.count(c) != 0; });
  if (id < 0) return KE_ERROR;
  alarms.emplace(static_cast<u32>(id), EeAlarm{static_cast<u32>(id), ticks, handler, common, gp, sp});
  // Brings eeCycle up to date first. With eeCycle at 1000 and 200 cycles charged but not yet
  // added, the alarm must count from 1200. It also zeroes the cycle budget, so the next charge is
  // measured against the new event.
  absorbChargedCycles();
  // An alarm of 0 ticks waits one tick.
  const u64 t = ticks ? ticks : 1;
  postTimedEvent(eeCycle + t * EE_ALARM_TICK_CYCLES, now() + static_cast<s64>(t) * EE_ALARM_TICK_NS,
                 {EVENT_ALARM, static_cast<u32>(id), 0});
  return id;
}

// Removes both the alarm and its timed event; an event left behind could fire for a later alarm
// that was given the same id.
s32 EeScheduler::releaseAlarm(u32 id) {
  auto it = alarms.find(id);
  if (it == alarms.end()) return KE_ERROR;
  alarms.erase(it);
  std::lock_guard<std::mutex> lock(schedulerMutex);
  timedEvents.erase(std::remove_if(timedEvents.begin(), timedEvents.end(),
                                   [&](const EeTimedEvent& e) {
                                     return e.payload.kind == EVENT_ALARM && e.payload.id == id;
                                   }),
                    timedEvents.end());
  // The erased event may have been the earliest, so the next event is worked out again while the
  // lock is held.
  updateNextEventLocked();
  // The old budget may have been measured up to the erased event; 0 sends the next charge to the
  // scheduler for a new one.
  budget.cycleBudget = 0;
  return 0;
}

u32 EeScheduler::setVSyncCallback(u32 handler, u32 gp) {
  u32 previous = vsyncHandler;
  vsyncHandler = handler;
  vsyncGp = gp;
  vsyncSp = 0;
  return previous;
}

// An address of 0 means that the word is not wanted. The flag is 32 bits wide and the counter 64,
// and both start from 0 on registration.
void EeScheduler::setVSyncFlag(u32 flagAddr, u32 counterAddr) {
  vsyncFlagAddr = flagAddr;
  vsyncCounterAddr = counterAddr;
  if (flagAddr) writeRdram32(flagAddr, 0);
  if (counterAddr) writeRdram64(counterAddr, 0);
}
