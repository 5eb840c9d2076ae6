// The kernel's save-state blob ("EESC" payload): every kernel object, the
// clock and the timed events, in key order. Loading is in ee_state_load.cpp.
#include <algorithm>
#include <cstring>

#include "kernel/ee_scheduler.h"
#include "runtime/memory/ps2_memory.h"
#include "savestate/state_bytes.h"

namespace {

using Writer = savestate::ByteWriter;

// All words are written whatever the kind is, so the record has a fixed size and getPending can
// read it without looking at the kind first.
void putPending(Writer& w, const EePendingResult& p) {
  w.put<u8>(p.kind);
  for (u32 word : p.words) w.put(word);
}

// Records go out in key order, so a loaded state saves to the same bytes
// whatever order its hash maps happen to iterate in.
template <typename Map>
std::vector<const typename Map::value_type*> byKey(const Map& map) {
  // Pointers avoid copying whole threads with their contexts. They hold as long as the map is not
  // changed, which is the case while saveState walks them.
  std::vector<const typename Map::value_type*> out;
  for (const auto& kv : map) out.push_back(&kv);
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->first < b->first; });
  return out;
}


}  // namespace

// The blob has no field tags: the order and width of each put are the format. A change here needs
// the same change in the loader and a new kStateFormatVersion.
void EeScheduler::saveState(std::vector<u8>& out) {
  Writer w(out);
  w.put(kStateFormatVersion);
  // Contexts are stored as raw bytes below, so their size goes into the header and the loader
  // refuses a blob whose size differs.
  w.put<u32>(sizeof(R5900Context));
  // An empty queue still writes its zero count, because the loader expects a list for each
  // priority. Ids keep their queue order, which is part of the state.
  for (const auto& q : readyQueues) {
    w.put<u32>(static_cast<u32>(q.size()));
    // Ids can be negative, as carrier threads have them: -1 goes out as 0xFFFFFFFF and the loader
    // casts it back.
    for (s32 id : q) w.put<u32>(static_cast<u32>(id));
  }
  w.put<u32>(static_cast<u32>(threads.size()));
  for (const auto* kv : byKey(threads)) {
    const auto& [key, t] = *kv;
    w.put<u32>(static_cast<u32>(key));
    w.put<u32>(static_cast<u32>(t.id));
    w.bytes(&t.context, sizeof(R5900Context));
    for (u32 v : {t.entry, t.stack, t.stackSize, t.gp, t.attr, t.option, t.startArg}) w.put(v);
    w.put<u32>(static_cast<u32>(t.initPriority));
    w.put<u32>(static_cast<u32>(t.currentPriority));
    w.put<u8>(t.status);
    w.put(t.suspendCount);
    w.put(t.wakeupCount);
    w.put<u8>(t.ownsStack ? 1 : 0);
    w.put(t.reserved);
    w.put<u8>(t.wait.kind);
    // The payload's index is stored beside the wait kind because it tells the loader which fields
    // follow: four words for index 2, none for index 0.
    w.put<u8>(static_cast<u8>(t.wait.payload.index()));
    switch (t.wait.payload.index()) {
      case 1: w.put(std::get<1>(t.wait.payload)); break;
      case 2: {
        const auto& e = std::get<2>(t.wait.payload);
        for (u32 v : {e.id, e.bits, e.mode, e.resultAddr}) w.put(v);
        break;
      }
      case 3: {
        const auto& v = std::get<3>(t.wait.payload);
        w.put(v.target);
        w.put(v.result);
        break;
      }
      case 4: {
        const auto& k = std::get<4>(t.wait.payload);
        w.put(k.key);
        w.put(k.value);
        break;
      }
      default: break;
    }
    putPending(w, t.wait.pendingResult);
    putPending(w, t.pendingResult);
  }
  w.put<u32>(static_cast<u32>(semaphores.size()));
  for (const auto* kv : byKey(semaphores)) {
    const auto& [key, s] = *kv;
    w.put(key);
    w.put(s.id);
    for (s32 v : {s.count, s.maxCount, s.initCount}) w.put(v);
    w.put(s.attr);
    w.put(s.option);
    // Waiters go out in list order and not sorted, since their place in the list would otherwise
    // be lost.
    w.put<u32>(static_cast<u32>(s.waiters.size()));
    for (s32 id : s.waiters) w.put<u32>(static_cast<u32>(id));
  }
  w.put<u32>(static_cast<u32>(eventFlags.size()));
  for (const auto* kv : byKey(eventFlags)) {
    const auto& [key, f] = *kv;
    for (u32 v : {key, f.id, f.attr, f.option, f.initBits, f.bits}) w.put(v);
    w.put<u32>(static_cast<u32>(f.waiters.size()));
    for (s32 id : f.waiters) w.put<u32>(static_cast<u32>(id));
  }
  w.put<u32>(static_cast<u32>(alarms.size()));
  for (const auto* kv : byKey(alarms)) {
    const auto& [key, a] = *kv;
    w.put(key);
    w.put(a.id);
    w.put(a.ticks);
    for (u32 v : {a.handler, a.common, a.gp, a.sp}) w.put(v);
  }
  for (const auto& map : handlers) {
    w.put<u32>(static_cast<u32>(map.size()));
    for (const auto* kv : byKey(map)) {
      const auto& [key, h] = *kv;
      for (u32 v : {key, h.id, h.cause, h.handler, h.arg, h.gp, h.sp}) w.put(v);
      w.put<u8>(h.enabled ? 1 : 0);
      w.put(h.order);
    }
  }
  w.put(nextThreadId);
  w.put(nextCarrierId);
  for (u32 v : {nextSemaId, nextEventFlagId, nextAlarmId, nextHandlerId[0], nextHandlerId[1]}) w.put(v);
  for (s32 v : {handlerHead[0], handlerTail[0], handlerHead[1], handlerTail[1]}) w.put(v);
  w.put(causeEnableMask[0]);
  w.put(causeEnableMask[1]);
  w.put<u32>(static_cast<u32>(currentId));
  // Flags are written as exactly 0 or 1; the loader refuses other values.
  for (bool b : {preemptPending, requeueAtBack, inInterruptContext}) w.put<u8>(b ? 1 : 0);
  w.put(timerInterruptMask);
  for (u64 v : {eeCycle, sliceEnd, timedEventSeq, callbackSeq, vblankCounter.load(), vsyncRate, cyclesPerVBlank,
                rotateLogCount}) {
    w.put(v);
  }
  for (u32 v : {vsyncFlagAddr, vsyncCounterAddr, vsyncHandler, vsyncGp, vsyncSp}) w.put(v);
  w.put<u32>(static_cast<u32>(invocationStackCache.size()));
  for (const auto& [key, sp] : invocationStackCache) {
    w.put(key);
    w.put(sp);
  }
  // Both event lists are guarded by this mutex, which stays held to the end of the function. The
  // loader takes the same mutex when it replaces them.
  std::lock_guard<std::mutex> lock(schedulerMutex);
  w.put<u32>(static_cast<u32>(timedEvents.size()));
  // Events keep their container order, and the loader moves them in as read, without sorting.
  for (const auto& e : timedEvents) {
    w.put(e.cycle);
    w.put<u8>(e.payload.kind);
    w.put(e.payload.id);
    w.put(e.payload.arg);
    w.put(e.seq);
  }
  w.put<u32>(static_cast<u32>(postedEvents.size()));
  for (const auto& p : postedEvents) {
    w.put<u8>(p.kind);
    w.put(p.id);
    w.put(p.arg);
  }
}
