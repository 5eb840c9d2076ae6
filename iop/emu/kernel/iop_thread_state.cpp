// The thread block of the IOP state: counters, then every thread with its
// whole register context, then semaphores and event flags.
#include <algorithm>

#include "iop/emu/iop_state_io.h"
#include "iop/emu/kernel/iop_thread_manager.h"

namespace halx::iop {
namespace {

// Written as the first word of the block; parseState refuses any other value before it reads
// further. The fields carry no tags, so a change to their order or width needs a new number here.
constexpr uint32_t kStateVersion = 1;
constexpr uint32_t kMaxRecords = kIopStateRecordLimit;

// The order and widths here must match readContext field for field, since a mismatch would shift
// every value read after it.
void writeContext(StateWriter& w, const IopCpuContext& c) {
  for (uint32_t r : c.gpr) w.u32(r);
  w.u32(c.hi);
  w.u32(c.lo);
  w.u32(c.pc);
  for (uint32_t r : c.cop0) w.u32(r);
  w.u32(c.loadDelayRegister);
  w.u32(c.loadDelayValue);
  w.u8(c.loadDelayPending ? 1 : 0);
  w.u8(c.branchPending ? 1 : 0);
  w.u32(c.branchTarget);
  w.u8(c.finished ? 1 : 0);
  w.u8(c.yieldRequested ? 1 : 0);
  w.u8(c.exceptionRaised ? 1 : 0);
}

// Flags are folded to 0 or 1, so a loaded context saves again with the same flag bytes
// writeContext produces.
void readContext(StateReader& r, IopCpuContext& c) {
  for (uint32_t& v : c.gpr) v = r.u32();
  c.hi = r.u32();
  c.lo = r.u32();
  c.pc = r.u32();
  for (uint32_t& v : c.cop0) v = r.u32();
  // The mask keeps a damaged value inside the 32 registers: 33 becomes 1 instead of indexing past
  // the array.
  c.loadDelayRegister = r.u32() & 31;  // an index into gpr
  c.loadDelayValue = r.u32();
  c.loadDelayPending = r.u8() ? 1 : 0;
  c.branchPending = r.u8() ? 1 : 0;
  c.branchTarget = r.u32();
  c.finished = r.u8() ? 1 : 0;
  c.yieldRequested = r.u8() ? 1 : 0;
  c.exceptionRaised = r.u8() ? 1 : 0;
}

}  // namespace

// The earliest wake cycle and its dirty flag are not written, because commitState derives the one
// from the delayed threads and sets the other.
void IopThreadManager::saveState(std::vector<uint8_t>& out) const {
  StateWriter w(out);
  w.u32(kStateVersion);
  w.u32(static_cast<uint32_t>(nextThreadId_));
  w.u32(static_cast<uint32_t>(nextSemaphoreId_));
  w.u32(static_cast<uint32_t>(nextEventFlagId_));
  // The pointer is stored as a thread id, with 0 for no current thread; ids are handed out from 1,
  // so the two don't collide.
  w.u32(current_ ? static_cast<uint32_t>(current_->id) : 0);
  w.u64(nextScanCycle_);
  w.u8(exitDeletePending_ ? 1 : 0);
  w.u32(static_cast<uint32_t>(threads_.size()));
  for (const auto& t : threads_) {
    w.u32(static_cast<uint32_t>(t->id));
    w.u8(static_cast<uint8_t>(t->state));
    writeContext(w, t->context);
    for (uint32_t v : {t->entry, t->stackAddress, t->stackSize, t->priority, t->initialPriority, t->option, t->attributes}) {
      w.u32(v);
    }
    w.u64(t->wakeCycle);
    for (uint32_t v : {t->waitId, t->waitBits, t->waitMode, t->waitResultAddress}) w.u32(v);
    w.u32(static_cast<uint32_t>(t->wakeupCount));
  }
  w.u32(static_cast<uint32_t>(semaphores_.size()));
  for (const auto& [key, s] : semaphores_) {
    for (uint32_t v : {static_cast<uint32_t>(key), static_cast<uint32_t>(s.id), s.attributes, s.option,
                       static_cast<uint32_t>(s.count), static_cast<uint32_t>(s.maxCount)}) {
      w.u32(v);
    }
  }
  w.u32(static_cast<uint32_t>(eventFlags_.size()));
  for (const auto& [key, f] : eventFlags_) {
    for (uint32_t v : {static_cast<uint32_t>(key), static_cast<uint32_t>(f.id), f.bits, f.attributes, f.option}) w.u32(v);
  }
}

// Reads into the staging object and leaves the manager untouched, so a refused block costs the
// running state nothing. The cursor is assigned only on success; after a failure the staging
// object may be half filled and must not be committed.
bool IopThreadManager::parseState(const uint8_t* data, size_t size, size_t& cursor, Staged& s) const {
  StateReader r(data, size, cursor);
  s = Staged{};
  if (r.u32() != kStateVersion) return false;
  s.nextThreadId = static_cast<int32_t>(r.u32());
  s.nextSemaphoreId = static_cast<int32_t>(r.u32());
  s.nextEventFlagId = static_cast<int32_t>(r.u32());
  s.currentId = static_cast<int32_t>(r.u32());
  s.nextScanCycle = r.u64();
  s.exitDeletePending = r.u8() != 0;
  const uint32_t threads = r.count(kMaxRecords);
  // A current id of 0 needs no match; any other must belong to one of the threads read below, or
  // the block is refused.
  bool currentFound = s.currentId == 0;
  for (uint32_t k = 0; k < threads && r.ok(); ++k) {
    auto t = std::make_unique<IopThread>();
    t->id = static_cast<int32_t>(r.u32());
    const uint8_t state = r.u8();
    // Exiting is the last state, 8, so a byte of 9 marks the read as failed. The cast below still
    // runs, but the final check discards the result.
    if (state > static_cast<uint8_t>(IopThreadState::Exiting)) r.fail();
    t->state = static_cast<IopThreadState>(state);
    readContext(r, t->context);
    for (uint32_t* v : {&t->entry, &t->stackAddress, &t->stackSize, &t->priority, &t->initialPriority, &t->option,
                        &t->attributes}) {
      *v = r.u32();
    }
    t->wakeCycle = r.u64();
    for (uint32_t* v : {&t->waitId, &t->waitBits, &t->waitMode, &t->waitResultAddress}) *v = r.u32();
    t->wakeupCount = static_cast<int32_t>(r.u32());
    currentFound = currentFound || t->id == s.currentId;
    s.threads.push_back(std::move(t));
  }
  const uint32_t semaphores = r.count(kMaxRecords);
  for (uint32_t k = 0; k < semaphores && r.ok(); ++k) {
    const int32_t key = static_cast<int32_t>(r.u32());
    IopSemaphore sem;
    sem.id = static_cast<int32_t>(r.u32());
    sem.attributes = r.u32();
    sem.option = r.u32();
    sem.count = static_cast<int32_t>(r.u32());
    sem.maxCount = static_cast<int32_t>(r.u32());
    // With a repeated key, emplace keeps the first record and drops the later one.
    s.semaphores.emplace(key, sem);
  }
  const uint32_t flags = r.count(kMaxRecords);
  for (uint32_t k = 0; k < flags && r.ok(); ++k) {
    const int32_t key = static_cast<int32_t>(r.u32());
    IopEventFlag f;
    f.id = static_cast<int32_t>(r.u32());
    f.bits = r.u32();
    f.attributes = r.u32();
    f.option = r.u32();
    s.eventFlags.emplace(key, f);
  }
  if (!r.ok() || !currentFound) return false;
  cursor = r.position();
  return true;
}

// Replacing the thread list destroys the previous threads, so any IopThread pointer obtained
// before this call is dangling afterwards.
void IopThreadManager::commitState(Staged&& s) {
  threads_ = std::move(s.threads);
  semaphores_ = std::move(s.semaphores);
  eventFlags_ = std::move(s.eventFlags);
  nextThreadId_ = s.nextThreadId;
  nextSemaphoreId_ = s.nextSemaphoreId;
  nextEventFlagId_ = s.nextEventFlagId;
  // Must follow the move of the thread list, as the id has to resolve to a loaded thread and not
  // to one being replaced.
  current_ = s.currentId ? find(s.currentId) : nullptr;
  earliestWakeCycle_ = ~uint64_t{0};
  for (const auto& t : threads_) {
    if (t->state == IopThreadState::Delayed) earliestWakeCycle_ = std::min(earliestWakeCycle_, t->wakeCycle);
  }
  // The next scan may not come later than the first wake-up. With threads delayed until 500 and
  // 800 and a saved scan at 600, it becomes 500; with none delayed, the minimum stays at all ones
  // and the saved 600 stands.
  nextScanCycle_ = std::min(earliestWakeCycle_, s.nextScanCycle);
  wakeCacheDirty_ = true;
  exitDeletePending_ = s.exitDeletePending;
}

}  // namespace halx::iop
