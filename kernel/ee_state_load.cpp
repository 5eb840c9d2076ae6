// Loading the kernel's save-state blob: the blob is parsed into a local
// record field list by field, checked as a whole, and only then replaces
// the live state, so a malformed blob changes nothing.
#include <algorithm>
#include <cstring>
#include <set>

#include "kernel/ee_scheduler.h"
#include "runtime/memory/ps2_memory.h"
#include "savestate/state_bytes.h"

namespace {

// A larger count is refused before its loop starts, so a damaged count cannot make the loader
// build a huge list. 4096 still passes, 4097 does not.
constexpr u32 kMaxCount = 4096;

// The state byte reader with the kernel's bounded record counts.
class Reader : public savestate::ByteReader {
 public:
  using savestate::ByteReader::ByteReader;
  bool count(u32& n) { return get(n) && n <= kMaxCount; }
};

bool getPending(Reader& r, EePendingResult& p) {
  // Kinds 0 to 2 are accepted. The words follow whatever the kind is, as putPending writes them.
  if (!r.get(p.kind) || p.kind > 2) return false;
  for (u32& word : p.words) {
    if (!r.get(word)) return false;
  }
  return true;
}

// Which payload alternative a wait kind needs; -1 accepts any.
int payloadIndexFor(u8 kind) {
  // The later checks call std::get by wait kind, so these numbers must match the order of the
  // alternatives in the payload variant and the cases in readWaitPayload.
  switch (kind) {
    case WAIT_SEMA: return 1;
    case WAIT_EVENT_FLAG: return 2;
    case WAIT_VBLANK: return 3;
    case WAIT_EVENT_KEY:
    case WAIT_EVENT_KEY_MOVIE: return 4;
    default: return -1;
  }
}

bool isWaiting(u8 status) { return status == THS_WAIT || status == THS_WAITSUSPEND; }

// Reads each field in order; false at the first that does not fit.
template <typename... T>
bool fields(Reader& r, T&... v) {
  // The fold over && runs from left to right, so the argument order is the order in the blob, and
  // each argument's type sets how many bytes are read.
  return (r.get(v) && ...);
}

bool flagByte(Reader& r, bool& out) {
  u8 b;
  // A byte of 2 is refused and not taken as true, since it would be saved again as 1 and the bytes
  // would no longer match.
  if (!r.get(b) || b > 1) return false;
  out = b != 0;
  return true;
}

// Only the count is bounded here. Unknown or repeated ids pass and are caught by the checks that
// compare the lists with the threads.
bool idList(Reader& r, std::deque<s32>& out) {
  u32 n;
  if (!r.count(n)) return false;
  for (u32 i = 0; i < n; ++i) {
    u32 id;
    if (!r.get(id)) return false;
    out.push_back(static_cast<s32>(id));
  }
  return true;
}

template <typename V>
using LoadedMap = std::unordered_map<u32, V, FnvKeyHash>;
using ThreadMap = std::unordered_map<s32, EeThread, FnvKeyHash>;

// The scalar tail of the blob, in its order.
struct KernelScalars {
  // Each member's type fixes the width read for it, so it has to match the width saveState writes
  // for the live field.
  u32 nextThread = 0;
  s32 nextCarrier = 0;
  u32 nextSema = 0, nextFlag = 0, nextAlarm = 0, nextHandler[2] = {0, 0};
  s32 head0 = 0, tail0 = 0, head1 = 0, tail1 = 0;
  u32 mask[2] = {0, 0};
  u32 current = 0;
  bool preempt = false, requeue = false, inInterrupt = false;
  u32 timerMask = 0;
  u64 cycle = 0, slice = 0, eventSeq = 0, callbackSeq = 0, vblanks = 0, hz = 0, perVBlank = 0, rotates = 0;
  u32 vsyncFlag = 0, vsyncCounter = 0, vsyncHandler = 0, vsyncGp = 0, vsyncSp = 0;
};

// Everything a blob holds, parsed and checked before any of it goes live.
struct LoadedKernel {
  // There is one queue for each priority from 0 to 127, and the index is the priority. Containers
  // here have the live members' types, so loadState can move them in.
  std::array<std::deque<s32>, 128> queues;
  ThreadMap threads;
  LoadedMap<EeSemaphore> semas;
  LoadedMap<EeEventFlag> flags;
  LoadedMap<EeAlarm> alarms;
  std::array<LoadedMap<EeInterruptHandler>, 2> handlers;
  KernelScalars k;
  std::vector<std::pair<u64, u32>> stackCache;
  std::vector<EeTimedEvent> events;
  std::deque<EeEventPayload> posted;
};

// Assigning the value also selects the variant's alternative. Index 0 reads nothing and leaves the
// payload as constructed, and an index above 4 fails.
bool readWaitPayload(Reader& r, u8 index, EeWaitDescriptor& wait) {
  switch (index) {
    case 0: return true;
    case 1: {
      u32 v;
      if (!r.get(v)) return false;
      wait.payload = v;
      return true;
    }
    case 2: {
      EeWaitEventFlag e;
      if (!fields(r, e.id, e.bits, e.mode, e.resultAddr)) return false;
      wait.payload = e;
      return true;
    }
    case 3: {
      EeWaitVBlank v;
      if (!fields(r, v.target, v.result)) return false;
      wait.payload = v;
      return true;
    }
    case 4: {
      EeWaitKey k;
      if (!fields(r, k.key, k.value)) return false;
      wait.payload = k;
      return true;
    }
    default: return false;
  }
}

// Fields are read in the order saveState writes them. Numbers that need a check go into locals
// first, and the thread joins the map after all checks have passed.
bool readThread(Reader& r, ThreadMap& out) {
  u32 key, id, initPrio, curPrio;
  u8 status, index;
  EeThread t;
  if (!fields(r, key, id) || !r.bytes(&t.context, sizeof(R5900Context)) ||
      !fields(r, t.entry, t.stack, t.stackSize, t.gp, t.attr, t.option, t.startArg, initPrio, curPrio, status,
              t.suspendCount, t.wakeupCount) ||
      !flagByte(r, t.ownsStack) || !fields(r, t.reserved, t.wait.kind, index)) {
    return false;
  }
  // Priorities are still unsigned here, so a stored -1 reads as 0xFFFFFFFF and fails the same test
  // as 128 does.
  if (status > THS_DORMANT || t.wait.kind > WAIT_EVENT_KEY_MOVIE || initPrio > 127 || curPrio > 127) return false;
  const int need = payloadIndexFor(t.wait.kind);
  // A semaphore wait with index 2 is refused here. Without this, the std::get<1> calls in the
  // waiter checks would throw on such a thread.
  if (need >= 0 && need != index) return false;
  if (!readWaitPayload(r, index, t.wait)) return false;
  if (!getPending(r, t.wait.pendingResult) || !getPending(r, t.pendingResult)) return false;
  // A thread's status and its wait must tell the same story.
  if (isWaiting(status) != (t.wait.kind != WAIT_NONE)) return false;
  if (static_cast<s32>(key) != static_cast<s32>(id)) return false;
  t.id = static_cast<s32>(id);
  t.initPriority = static_cast<s32>(initPrio);
  t.currentPriority = static_cast<s32>(curPrio);
  t.status = status;
  out.emplace(static_cast<s32>(key), std::move(t));
  return true;
}

// Every queued id names a thread that is READY at that priority, once, and
// every READY thread is queued.
bool queuesMatchThreads(const LoadedKernel& s) {
  // One set covers all priorities, so an id that appears twice is refused whether both entries are
  // in one queue or in two. A READY thread of priority 10 found in queue 11 is refused too.
  std::set<s32> queued;
  for (u32 p = 0; p < 128; ++p) {
    for (s32 id : s.queues[p]) {
      auto it = s.threads.find(id);
      if (it == s.threads.end() || it->second.status != THS_READY ||
          static_cast<u32>(it->second.currentPriority) != p || !queued.insert(id).second) {
        return false;
      }
    }
  }
  for (const auto& [id, t] : s.threads) {
    if (t.status == THS_READY && !queued.count(id)) return false;
  }
  return true;
}

// Waiters must be threads waiting on exactly that object.
bool waitersWaitOn(const ThreadMap& threads, const std::deque<s32>& waiters, u8 kind, u32 object) {
  for (s32 tid : waiters) {
    auto it = threads.find(tid);
    if (it == threads.end() || !isWaiting(it->second.status) || it->second.wait.kind != kind) return false;
    const auto& pl = it->second.wait.payload;
    // The kind test above has to come first: with readThread's index check it guarantees that the
    // payload holds the alternative taken here.
    if ((kind == WAIT_SEMA ? std::get<1>(pl) : std::get<2>(pl).id) != object) return false;
  }
  return true;
}

// Semaphores and event flags: the key, the object's own fields, then its
// waiters, each of which must wait on that key.
template <typename Object, typename ReadFields>
bool readWaitObjects(Reader& r, const ThreadMap& threads, LoadedMap<Object>& out, u8 kind, ReadFields readFields) {
  u32 n;
  if (!r.count(n)) return false;
  for (u32 i = 0; i < n; ++i) {
    u32 key;
    Object o;
    // The threads must be loaded before this runs, since the waiters are looked up in them. The
    // object compared is the map key, not the id field inside the record.
    if (!r.get(key) || !readFields(o) || !idList(r, o.waiters) || !waitersWaitOn(threads, o.waiters, kind, key)) {
      return false;
    }
    out.emplace(key, std::move(o));
  }
  return true;
}

bool readSemasAndFlags(Reader& r, LoadedKernel& s) {
  return readWaitObjects(r, s.threads, s.semas, WAIT_SEMA,
                         [&](EeSemaphore& m) {
                           return fields(r, m.id, m.count, m.maxCount, m.initCount, m.attr, m.option);
                         }) &&
         readWaitObjects(r, s.threads, s.flags, WAIT_EVENT_FLAG, [&](EeEventFlag& f) {
           return fields(r, f.id, f.attr, f.option, f.initBits, f.bits);
         });
}

// ...and every waiting thread sits in its object's list once.
bool waitingThreadsListed(const LoadedKernel& s) {
  auto listedOnce = [](const auto& map, u32 object, s32 id) {
    auto it = map.find(object);
    // A thread listed twice passes waitersWaitOn, because each entry looks right by itself. The
    // exact count of 1 catches it here, and a count of 0 catches a waiter missing from its list.
    return it != map.end() && std::count(it->second.waiters.begin(), it->second.waiters.end(), id) == 1;
  };
  for (const auto& [id, t] : s.threads) {
    if (t.wait.kind == WAIT_SEMA && !listedOnce(s.semas, std::get<1>(t.wait.payload), id)) return false;
    if (t.wait.kind == WAIT_EVENT_FLAG && !listedOnce(s.flags, std::get<2>(t.wait.payload).id, id)) return false;
  }
  return true;
}

// The alarm list comes first, then the two handler maps, each with its own count. There is no
// count of maps, so their number is part of the format.
bool readAlarmsAndHandlers(Reader& r, LoadedKernel& s) {
  u32 n;
  if (!r.count(n)) return false;
  for (u32 i = 0; i < n; ++i) {
    u32 key;
    EeAlarm a;
    if (!fields(r, key, a.id, a.ticks, a.handler, a.common, a.gp, a.sp)) return false;
    s.alarms.emplace(key, a);
  }
  for (auto& map : s.handlers) {
    if (!r.count(n)) return false;
    for (u32 i = 0; i < n; ++i) {
      u32 key;
      EeInterruptHandler h;
      if (!fields(r, key, h.id, h.cause, h.handler, h.arg, h.gp, h.sp) || !flagByte(r, h.enabled) ||
          !r.get(h.order)) {
        return false;
      }
      map.emplace(key, h);
    }
  }
  return true;
}

bool readScalars(Reader& r, LoadedKernel& s) {
  KernelScalars& k = s.k;
  if (!fields(r, k.nextThread, k.nextCarrier, k.nextSema, k.nextFlag, k.nextAlarm, k.nextHandler[0],
              k.nextHandler[1], k.head0, k.tail0, k.head1, k.tail1, k.mask[0], k.mask[1], k.current) ||
      !flagByte(r, k.preempt) || !flagByte(r, k.requeue) || !flagByte(r, k.inInterrupt) ||
      !fields(r, k.timerMask, k.cycle, k.slice, k.eventSeq, k.callbackSeq, k.vblanks, k.hz, k.perVBlank, k.rotates,
              k.vsyncFlag, k.vsyncCounter, k.vsyncHandler, k.vsyncGp, k.vsyncSp)) {
    return false;
  }
  // Rates from 1 to 240 and at least 1000 cycles per VBlank are accepted, so neither value can
  // become zero in the live state.
  if (k.hz < 1 || k.hz > 240 || k.perVBlank < 1000) return false;
  // The current thread, and only it, is RUN.
  if (k.current != 0) {
    // A current id of 0 skips this lookup. Any other id must name a loaded thread that is in RUN,
    // so this has to follow the thread list.
    auto it = s.threads.find(static_cast<s32>(k.current));
    if (it == s.threads.end() || it->second.status != THS_RUN) return false;
  }
  for (const auto& [id, t] : s.threads) {
    if (t.status == THS_RUN && id != static_cast<s32>(k.current)) return false;
  }
  return true;
}

bool readEvents(Reader& r, LoadedKernel& s) {
  u32 n;
  if (!r.count(n)) return false;
  for (u32 i = 0; i < n; ++i) {
    std::pair<u64, u32> entry;
    if (!fields(r, entry.first, entry.second)) return false;
    s.stackCache.push_back(entry);
  }
  if (!r.count(n)) return false;
  for (u32 i = 0; i < n; ++i) {
    EeTimedEvent e;
    // The kind is checked before the rest of the event is read, and EVENT_ALARM is the highest
    // value accepted. Posted events below follow the same rule.
    if (!fields(r, e.cycle, e.payload.kind) || e.payload.kind > EVENT_ALARM ||
        !fields(r, e.payload.id, e.payload.arg, e.seq)) {
      return false;
    }
    s.events.push_back(e);
  }
  if (!r.count(n)) return false;
  for (u32 i = 0; i < n; ++i) {
    EeEventPayload p;
    if (!r.get(p.kind) || p.kind > EVENT_ALARM || !fields(r, p.id, p.arg)) return false;
    s.posted.push_back(p);
  }
  return true;
}

bool readKernel(Reader& r, LoadedKernel& s) {
  u32 version = 0, contextSize = 0;
  // Version and context size are tested before anything else, because every later field position
  // depends on both.
  if (!fields(r, version, contextSize) || version != EeScheduler::kStateFormatVersion || contextSize != sizeof(R5900Context)) {
    return false;
  }
  for (auto& q : s.queues) {
    if (!idList(r, q)) return false;
  }
  u32 threadCount;
  if (!r.count(threadCount)) return false;
  for (u32 i = 0; i < threadCount; ++i) {
    if (!readThread(r, s.threads)) return false;
  }
  // The order matters twice. The reading calls must follow the blob's layout, and the checks
  // between them need the threads, and then the waiter lists, to be complete.
  return queuesMatchThreads(s) && readSemasAndFlags(r, s) && waitingThreadsListed(s) &&
         readAlarmsAndHandlers(r, s) && readScalars(r, s) && readEvents(r, s);
}

}  // namespace

bool EeScheduler::loadState(const u8* data, u64 size, u64& offset) {
  // A null pointer is accepted with size 0, but the read of the version then fails. The caller's
  // offset stays unchanged on each failing return.
  if ((!data && size != 0) || offset > size) return false;
  Reader r(data, size, offset);
  LoadedKernel s;
  if (!readKernel(r, s)) return false;

  // From here on there is no failing return: the record is complete and each live field is
  // replaced in turn.
  readyQueues = std::move(s.queues);
  // The mask is not in the blob. It is built again from the queues just moved in.
  rebuildReadyMask();
  threads = std::move(s.threads);
  // The remembered thread belonged to the map that was just replaced, so keeping the pointer would
  // leave it dangling.
  lastFound = nullptr;
  semaphores = std::move(s.semas);
  eventFlags = std::move(s.flags);
  alarms = std::move(s.alarms);
  handlers = std::move(s.handlers);
  const KernelScalars& k = s.k;
  nextThreadId = k.nextThread;
  nextCarrierId = k.nextCarrier;
  nextSemaId = k.nextSema;
  nextEventFlagId = k.nextFlag;
  nextAlarmId = k.nextAlarm;
  nextHandlerId[0] = k.nextHandler[0];
  nextHandlerId[1] = k.nextHandler[1];
  handlerHead[0] = k.head0;
  handlerTail[0] = k.tail0;
  handlerHead[1] = k.head1;
  handlerTail[1] = k.tail1;
  causeEnableMask[0] = k.mask[0];
  causeEnableMask[1] = k.mask[1];
  currentId = static_cast<s32>(k.current);
  preemptPending = k.preempt;
  requeueAtBack = k.requeue;
  inInterruptContext = k.inInterrupt;
  timerInterruptMask = k.timerMask;
  eeCycle = k.cycle;
  sliceEnd = k.slice;
  refreshQuietHorizon();
  timedEventSeq = k.eventSeq;
  callbackSeq = k.callbackSeq;
  vsyncRate = k.hz;
  cyclesPerVBlank = k.perVBlank;
  rotateLogCount = k.rotates;
  vsyncFlagAddr = k.vsyncFlag;
  vsyncCounterAddr = k.vsyncCounter;
  vsyncHandler = k.vsyncHandler;
  vsyncGp = k.vsyncGp;
  vsyncSp = k.vsyncSp;
  invocationStackCache = std::move(s.stackCache);
  vblankCounter = k.vblanks;
  // The register slot gets the same count as vblankCounter, so guest code reading it agrees with
  // the kernel after a load.
  memory.gsPrivilegedRegisters()[PS2_GS_CSR_SLOT + 1] = k.vblanks;
  // Cycles granted or charged before the load belong to the old clock. The budget and the batch
  // start at zero so that they are not added to the loaded one.
  budget.cycleBudget = 0;
  budget.chargedCycles = 0;
  hostThreadBatch() = HostCycleBatch{this, 0, batchCeiling, 0};
  {
    std::lock_guard<std::mutex> lock(schedulerMutex);
    // Pending callbacks are not part of the blob, so those queued by the replaced state are
    // dropped.
    pendingCallbacks.clear();
    postedEvents = std::move(s.posted);
    timedEvents = std::move(s.events);
    resyncRequested = false;
    resyncPacingLocked();
    // The next event's cycle has to be worked out from the loaded events before the line below
    // compares it with the clock.
    updateNextEventLocked();
    // A reschedule is due for a posted event, an event already reached, or an earlier stop
    // request, which a load does not clear. With eeCycle 5000 and nextEventCycle 4800 it is due; a
    // nextEventCycle of 0 means there is none.
    rescheduleRequested =
        !postedEvents.empty() || (nextEventCycle != 0 && eeCycle >= nextEventCycle) || stopRequested;
    wakeRequested = !postedEvents.empty();
    budget.pollRequest = rescheduleRequested ? 1 : 0;
  }
  mirrorCountdown = 0;
  snapshotTick = ~0ull;
  syncMainContext();
  // The forced snapshot comes after the state is in place, so a debugger view shows the loaded
  // threads without waiting for the next VBlank.
  publishDebugSnapshot(true);
  { std::lock_guard<std::mutex> lock(vblankMutex); }
  // The mutex was taken and released just before, so a waiter that checked the old count under it
  // is already asleep and gets this wake.
  vblankCond.notify_all();
  schedulerCond.notify_all();
  // The offset moves to the end of what was read, so the caller can go on with data behind the
  // kernel's blob. Bytes left over are not an error here.
  offset = r.position();
  return true;
}
