// The kernel's save-state blob ("EESC" payload): every kernel object, the
// clock and the timed events. Loading parses into locals, checks everything
// and only then replaces the live state.
#include <cstring>
#include <algorithm>
#include <set>

#include "kernel/ee_scheduler.h"
#include "runtime/memory/ps2_memory.h"

namespace {

// 2: the contexts' SA counts bytes (version 1 held a bit count).
constexpr u32 kFormatVersion = 2;
constexpr u32 kMaxCount = 4096;

class Writer {
 public:
  explicit Writer(std::vector<u8>& out) : out_(out) {}
  template <typename T>
  void put(T v) {
    const size_t at = out_.size();
    out_.resize(at + sizeof(T));
    std::memcpy(out_.data() + at, &v, sizeof(T));
  }
  void bytes(const void* p, size_t n) {
    const auto* b = static_cast<const u8*>(p);
    out_.insert(out_.end(), b, b + n);
  }

 private:
  std::vector<u8>& out_;
};

class Reader {
 public:
  Reader(const u8* data, u64 size, u64 offset) : data_(data), size_(size), pos_(offset) {}
  template <typename T>
  bool get(T& v) {
    if (size_ - pos_ < sizeof(T)) return false;
    std::memcpy(&v, data_ + pos_, sizeof(T));
    pos_ += sizeof(T);
    return true;
  }
  bool bytes(void* p, size_t n) {
    if (size_ - pos_ < n) return false;
    std::memcpy(p, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  bool count(u32& n) { return get(n) && n <= kMaxCount; }
  u64 pos() const { return pos_; }

 private:
  const u8* data_;
  u64 size_;
  u64 pos_;
};

void putPending(Writer& w, const EePendingResult& p) {
  w.put<u8>(p.kind);
  for (u32 word : p.words) w.put(word);
}

bool getPending(Reader& r, EePendingResult& p) {
  if (!r.get(p.kind) || p.kind > 2) return false;
  for (u32& word : p.words) {
    if (!r.get(word)) return false;
  }
  return true;
}

// Which payload alternative a wait kind needs; -1 accepts any.
int payloadIndexFor(u8 kind) {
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

// Records go out in key order, so a loaded state saves to the same bytes
// whatever order its hash maps happen to iterate in.
template <typename Map>
std::vector<const typename Map::value_type*> byKey(const Map& map) {
  std::vector<const typename Map::value_type*> out;
  for (const auto& kv : map) out.push_back(&kv);
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->first < b->first; });
  return out;
}

}  // namespace

void EeScheduler::saveState(std::vector<u8>& out) {
  Writer w(out);
  w.put(kFormatVersion);
  w.put<u32>(sizeof(R5900Context));
  for (const auto& q : readyQueues) {
    w.put<u32>(static_cast<u32>(q.size()));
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
  std::lock_guard<std::mutex> lock(schedulerMutex);
  w.put<u32>(static_cast<u32>(timedEvents.size()));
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

bool EeScheduler::loadState(const u8* data, u64 size, u64& offset) {
  if ((!data && size != 0) || offset > size) return false;
  Reader r(data, size, offset);
  u32 version = 0, contextSize = 0;
  if (!r.get(version) || version != kFormatVersion || !r.get(contextSize) || contextSize != sizeof(R5900Context)) {
    return false;
  }

  std::array<std::deque<s32>, 128> queues;
  for (auto& q : queues) {
    u32 n;
    if (!r.count(n)) return false;
    for (u32 i = 0; i < n; ++i) {
      u32 id;
      if (!r.get(id)) return false;
      q.push_back(static_cast<s32>(id));
    }
  }

  std::unordered_map<s32, EeThread, FnvKeyHash> newThreads;
  u32 threadCount;
  if (!r.count(threadCount)) return false;
  for (u32 i = 0; i < threadCount; ++i) {
    u32 key, id, initPrio, curPrio;
    EeThread t;
    u8 status, owns, kind, index;
    if (!r.get(key) || !r.get(id) || !r.bytes(&t.context, sizeof(R5900Context))) return false;
    for (u32* v : {&t.entry, &t.stack, &t.stackSize, &t.gp, &t.attr, &t.option, &t.startArg}) {
      if (!r.get(*v)) return false;
    }
    if (!r.get(initPrio) || !r.get(curPrio) || !r.get(status) || !r.get(t.suspendCount) || !r.get(t.wakeupCount) ||
        !r.get(owns) || !r.get(t.reserved) || !r.get(kind) || !r.get(index)) {
      return false;
    }
    if (status > THS_DORMANT || owns > 1 || kind > WAIT_EVENT_KEY_MOVIE || index > 4 || initPrio > 127 ||
        curPrio > 127) {
      return false;
    }
    const int need = payloadIndexFor(kind);
    if (need >= 0 && need != index) return false;
    switch (index) {
      case 1: {
        u32 v;
        if (!r.get(v)) return false;
        t.wait.payload = v;
        break;
      }
      case 2: {
        EeWaitEventFlag e;
        if (!r.get(e.id) || !r.get(e.bits) || !r.get(e.mode) || !r.get(e.resultAddr)) return false;
        t.wait.payload = e;
        break;
      }
      case 3: {
        EeWaitVBlank v;
        if (!r.get(v.target) || !r.get(v.result)) return false;
        t.wait.payload = v;
        break;
      }
      case 4: {
        EeWaitKey k;
        if (!r.get(k.key) || !r.get(k.value)) return false;
        t.wait.payload = k;
        break;
      }
      default: break;
    }
    if (!getPending(r, t.wait.pendingResult) || !getPending(r, t.pendingResult)) return false;
    // A thread's status and its wait must tell the same story.
    if (isWaiting(status) != (kind != WAIT_NONE)) return false;
    if (static_cast<s32>(key) != static_cast<s32>(id)) return false;
    t.id = static_cast<s32>(id);
    t.initPriority = static_cast<s32>(initPrio);
    t.currentPriority = static_cast<s32>(curPrio);
    t.status = status;
    t.ownsStack = owns != 0;
    t.wait.kind = kind;
    newThreads.emplace(static_cast<s32>(key), std::move(t));
  }

  // Every queued id names a thread that is READY at that priority, once.
  std::set<s32> queued;
  for (u32 p = 0; p < 128; ++p) {
    for (s32 id : queues[p]) {
      auto it = newThreads.find(id);
      if (it == newThreads.end() || it->second.status != THS_READY ||
          static_cast<u32>(it->second.currentPriority) != p || !queued.insert(id).second) {
        return false;
      }
    }
  }
  for (const auto& [id, t] : newThreads) {
    if (t.status == THS_READY && !queued.count(id)) return false;
  }

  // Waiters must be threads waiting on exactly that object.
  auto waiterOk = [&](u32 tid, u8 kind, u32 object) {
    auto it = newThreads.find(static_cast<s32>(tid));
    if (it == newThreads.end() || !isWaiting(it->second.status) || it->second.wait.kind != kind) return false;
    const auto& pl = it->second.wait.payload;
    return kind == WAIT_SEMA ? std::get<1>(pl) == object : std::get<2>(pl).id == object;
  };

  IdMap<EeSemaphore> newSemas;
  u32 n;
  if (!r.count(n)) return false;
  for (u32 i = 0; i < n; ++i) {
    u32 key, waiters;
    EeSemaphore s;
    if (!r.get(key) || !r.get(s.id) || !r.get(s.count) || !r.get(s.maxCount) || !r.get(s.initCount) ||
        !r.get(s.attr) || !r.get(s.option) || !r.count(waiters)) {
      return false;
    }
    for (u32 k = 0; k < waiters; ++k) {
      u32 tid;
      if (!r.get(tid) || !waiterOk(tid, WAIT_SEMA, key)) return false;
      s.waiters.push_back(static_cast<s32>(tid));
    }
    newSemas.emplace(key, std::move(s));
  }
  IdMap<EeEventFlag> newFlags;
  if (!r.count(n)) return false;
  for (u32 i = 0; i < n; ++i) {
    u32 key, waiters;
    EeEventFlag f;
    if (!r.get(key) || !r.get(f.id) || !r.get(f.attr) || !r.get(f.option) || !r.get(f.initBits) || !r.get(f.bits) ||
        !r.count(waiters)) {
      return false;
    }
    for (u32 k = 0; k < waiters; ++k) {
      u32 tid;
      if (!r.get(tid) || !waiterOk(tid, WAIT_EVENT_FLAG, key)) return false;
      f.waiters.push_back(static_cast<s32>(tid));
    }
    newFlags.emplace(key, std::move(f));
  }
  // ...and every waiting thread sits in its object's list.
  for (const auto& [id, t] : newThreads) {
    if (t.wait.kind == WAIT_SEMA) {
      auto it = newSemas.find(std::get<1>(t.wait.payload));
      if (it == newSemas.end() || std::count(it->second.waiters.begin(), it->second.waiters.end(), id) != 1) {
        return false;
      }
    } else if (t.wait.kind == WAIT_EVENT_FLAG) {
      auto it = newFlags.find(std::get<2>(t.wait.payload).id);
      if (it == newFlags.end() || std::count(it->second.waiters.begin(), it->second.waiters.end(), id) != 1) {
        return false;
      }
    }
  }

  IdMap<EeAlarm> newAlarms;
  if (!r.count(n)) return false;
  for (u32 i = 0; i < n; ++i) {
    u32 key;
    EeAlarm a;
    if (!r.get(key) || !r.get(a.id) || !r.get(a.ticks) || !r.get(a.handler) || !r.get(a.common) || !r.get(a.gp) ||
        !r.get(a.sp)) {
      return false;
    }
    newAlarms.emplace(key, a);
  }
  std::array<IdMap<EeInterruptHandler>, 2> newHandlers;
  for (auto& map : newHandlers) {
    if (!r.count(n)) return false;
    for (u32 i = 0; i < n; ++i) {
      u32 key;
      u8 enabled;
      EeInterruptHandler h;
      if (!r.get(key) || !r.get(h.id) || !r.get(h.cause) || !r.get(h.handler) || !r.get(h.arg) || !r.get(h.gp) ||
          !r.get(h.sp) || !r.get(enabled) || enabled > 1 || !r.get(h.order)) {
        return false;
      }
      h.enabled = enabled != 0;
      map.emplace(key, h);
    }
  }

  u32 nThread = 0, nSema = 0, nFlag = 0, nAlarm = 0, nHandler0 = 0, nHandler1 = 0, mask0 = 0, mask1 = 0,
      current = 0, timerMask = 0;
  s32 nCarrier = 0, head0 = 0, tail0 = 0, head1 = 0, tail1 = 0;
  u8 flags[3] = {0, 0, 0};
  u64 cycle = 0, slice = 0, eventSeq = 0, cbSeq = 0, vblanks = 0, hz = 0, perVBlank = 0, rotates = 0;
  u32 vsync[5] = {0, 0, 0, 0, 0};
  if (!r.get(nThread) || !r.get(nCarrier) || !r.get(nSema) || !r.get(nFlag) || !r.get(nAlarm) ||
      !r.get(nHandler0) || !r.get(nHandler1) || !r.get(head0) || !r.get(tail0) || !r.get(head1) || !r.get(tail1) ||
      !r.get(mask0) || !r.get(mask1) || !r.get(current) || !r.bytes(flags, 3) || !r.get(timerMask) ||
      !r.get(cycle) || !r.get(slice) || !r.get(eventSeq) || !r.get(cbSeq) || !r.get(vblanks) || !r.get(hz) ||
      !r.get(perVBlank) || !r.get(rotates) || !r.bytes(vsync, sizeof vsync)) {
    return false;
  }
  if (flags[0] > 1 || flags[1] > 1 || flags[2] > 1 || hz < 1 || hz > 240 || perVBlank < 1000) return false;
  if (current != 0) {
    auto it = newThreads.find(static_cast<s32>(current));
    if (it == newThreads.end() || it->second.status != THS_RUN) return false;
  }
  for (const auto& [id, t] : newThreads) {
    if (t.status == THS_RUN && id != static_cast<s32>(current)) return false;
  }

  std::vector<std::pair<u64, u32>> cache;
  if (!r.count(n)) return false;
  for (u32 i = 0; i < n; ++i) {
    u64 key;
    u32 sp;
    if (!r.get(key) || !r.get(sp)) return false;
    cache.emplace_back(key, sp);
  }
  std::vector<EeTimedEvent> events;
  if (!r.count(n)) return false;
  for (u32 i = 0; i < n; ++i) {
    EeTimedEvent e;
    if (!r.get(e.cycle) || !r.get(e.payload.kind) || e.payload.kind > EVENT_ALARM || !r.get(e.payload.id) ||
        !r.get(e.payload.arg) || !r.get(e.seq)) {
      return false;
    }
    events.push_back(e);
  }
  std::deque<EeEventPayload> posted;
  if (!r.count(n)) return false;
  for (u32 i = 0; i < n; ++i) {
    EeEventPayload p;
    if (!r.get(p.kind) || p.kind > EVENT_ALARM || !r.get(p.id) || !r.get(p.arg)) return false;
    posted.push_back(p);
  }

  // --- commit ---
  readyQueues = std::move(queues);
  threads = std::move(newThreads);
  semaphores = std::move(newSemas);
  eventFlags = std::move(newFlags);
  alarms = std::move(newAlarms);
  handlers = std::move(newHandlers);
  nextThreadId = nThread;
  nextCarrierId = nCarrier;
  nextSemaId = nSema;
  nextEventFlagId = nFlag;
  nextAlarmId = nAlarm;
  nextHandlerId[0] = nHandler0;
  nextHandlerId[1] = nHandler1;
  handlerHead[0] = head0;
  handlerTail[0] = tail0;
  handlerHead[1] = head1;
  handlerTail[1] = tail1;
  causeEnableMask[0] = mask0;
  causeEnableMask[1] = mask1;
  currentId = static_cast<s32>(current);
  preemptPending = flags[0] != 0;
  requeueAtBack = flags[1] != 0;
  inInterruptContext = flags[2] != 0;
  timerInterruptMask = timerMask;
  eeCycle = cycle;
  sliceEnd = slice;
  timedEventSeq = eventSeq;
  callbackSeq = cbSeq;
  vsyncRate = hz;
  cyclesPerVBlank = perVBlank;
  rotateLogCount = rotates;
  vsyncFlagAddr = vsync[0];
  vsyncCounterAddr = vsync[1];
  vsyncHandler = vsync[2];
  vsyncGp = vsync[3];
  vsyncSp = vsync[4];
  invocationStackCache = std::move(cache);
  vblankCounter = vblanks;
  memory.gsPrivilegedRegisters()[PS2_GS_CSR_SLOT + 1] = vblanks;
  budget.cycleBudget = 0;
  budget.chargedCycles = 0;
  hostThreadBatch() = HostCycleBatch{this, 0, EE_BATCH_LIMIT, 0};
  {
    std::lock_guard<std::mutex> lock(schedulerMutex);
    pendingCallbacks.clear();
    postedEvents = std::move(posted);
    timedEvents = std::move(events);
    resyncRequested = false;
    resyncPacingLocked();
    updateNextEventLocked();
    rescheduleRequested =
        !postedEvents.empty() || (nextEventCycle != 0 && eeCycle >= nextEventCycle) || stopRequested;
    wakeRequested = !postedEvents.empty();
    budget.pollRequest = rescheduleRequested ? 1 : 0;
  }
  mirrorCountdown = 0;
  snapshotTick = ~0ull;
  syncMainContext();
  publishDebugSnapshot(true);
  { std::lock_guard<std::mutex> lock(vblankMutex); }
  vblankCond.notify_all();
  schedulerCond.notify_all();
  offset = r.pos();
  return true;
}
