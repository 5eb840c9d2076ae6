// Semaphores and event flags. Released waiters get their saved v0 rewritten:
// 0 when the wait was satisfied, -1 when the object was deleted under them
// (ReleaseWaitThread writes its own code).
#include <algorithm>

#include "iop/emu/iop_memory.h"
#include "iop/emu/iop_state_io.h"
#include "iop/emu/kernel/iop_thread_manager.h"

namespace halx::iop {
namespace {

// Stored as an unsigned register value; a guest that reads v0 as signed sees -1.
constexpr uint32_t kMinusOne = 0xFFFFFFFF;
// Wait-mode bit that zeroes the whole flag once a wait is satisfied, not just the bits that
// matched.
constexpr uint32_t kClearOnRelease = 0x10;

// Bit 0 of mode picks the test: set means any pattern bit is enough, clear means all are required.
// With bits 0x5 and pattern 0x6, mode 1 holds (0x4 is shared) and mode 0 does not. The zero check
// comes first because the all-bits test would otherwise succeed for an empty pattern.
bool flagHolds(uint32_t bits, uint32_t pattern, uint32_t mode) {
  if (!pattern) return false;
  return (mode & 1) ? (bits & pattern) != 0 : (bits & pattern) == pattern;
}

}  // namespace

const IopSemaphore* IopThreadManager::semaphore(int32_t id) const {
  const auto it = semaphores_.find(id);
  return it == semaphores_.end() ? nullptr : &it->second;
}

// State and id are both compared because semaphores and event flags draw ids from separate
// counters, so an id alone does not tell which kind of object a thread waits on.
uint32_t IopThreadManager::countWaiters(IopThreadState state, int32_t id) const {
  uint32_t n = 0;
  for (const auto& t : threads_) n += t->state == state && static_cast<int32_t>(t->waitId) == id;
  return n;
}

// Deleting an object must not leave threads parked on an id that no longer exists.
void IopThreadManager::releaseDeleted(IopThreadState state, int32_t id) {
  for (auto& t : threads_) {
    if (t->state == state && static_cast<int32_t>(t->waitId) == id) {
      t->context.gpr[kRegV0] = kMinusOne;
      ready(*t);
    }
  }
}

// The count goes up first and is then taken back for the chosen waiter, so a hand-over leaves it
// unchanged: 0 becomes 1, then 0 again. A signal at maxCount adds nothing. The waiter's v0 is not
// touched here because the wait call already stored 0 when it parked the thread.
void IopThreadManager::signal(IopSemaphore& s) {
  if (s.count < s.maxCount) ++s.count;
  IopThread* waiter = nullptr;
  for (auto& t : threads_) {
    if (t->state != IopThreadState::WaitingSemaphore || static_cast<int32_t>(t->waitId) != s.id) continue;
    // The lowest priority number wins. The strict comparison leaves a tie with the thread that
    // comes first in threads_.
    if (!waiter || t->priority < waiter->priority) waiter = t.get();
  }
  if (waiter && s.count > 0) {
    --s.count;
    ready(*waiter);
  }
}

bool IopThreadManager::handleThsemap(uint16_t exportNumber, IopCpuContext& ctx) {
  const uint32_t a0 = ctx.gpr[kRegA0], a1 = ctx.gpr[kRegA1];
  uint32_t& v0 = ctx.gpr[kRegV0];
  if (exportNumber == 4) {
    if (semaphores_.size() >= kIopStateRecordLimit) return (v0 = static_cast<uint32_t>(kIopNoMemory)), true;
    IopSemaphore s;
    s.id = nextSemaphoreId_++;
    s.attributes = memory_->read32(a0);
    s.option = memory_->read32(a0 + 4);
    s.count = static_cast<int32_t>(memory_->read32(a0 + 8));
    // A maximum below 1 would stop signal() from lifting a zero count, and waiters would stay
    // parked.
    s.maxCount = std::max(static_cast<int32_t>(memory_->read32(a0 + 12)), 1);
    semaphores_[s.id] = s;
    v0 = static_cast<uint32_t>(s.id);
    return true;
  }
  // False leaves v0 alone and reports the export as not handled. The switch below relies on this
  // filter: its default case can only be 11 or 12.
  if (exportNumber < 5 || exportNumber > 12 || exportNumber == 10) return false;
  const auto it = semaphores_.find(static_cast<int32_t>(a0));
  if (it == semaphores_.end()) {
    v0 = kMinusOne;
    return true;
  }
  IopSemaphore& s = it->second;
  switch (exportNumber) {
    case 5:
      // Waiters are released before the erase, which also ends the life of the entry s refers to.
      releaseDeleted(IopThreadState::WaitingSemaphore, s.id);
      semaphores_.erase(it);
      v0 = 0;
      return true;
    case 6: case 7: signal(s); v0 = 0; return true;
    case 8:
      if (s.count >= 1) {
        --s.count;
        v0 = 0;
      } else if (current_) {
        // Parking stores the success result in advance. signal() takes the count on the thread's
        // behalf, so nothing is left to do on resume; releaseDeleted() replaces the 0 with -1.
        current_->state = IopThreadState::WaitingSemaphore;
        current_->waitId = a0;
        ctx.yieldRequested = 1;
        v0 = 0;
      }
      return true;  // with no thread to park nothing is taken and no result written
    case 9:
      // The result is chosen before the decrement; afterwards a count of 1 would already read as
      // 0.
      v0 = s.count >= 1 ? 0 : static_cast<uint32_t>(-419);
      if (s.count >= 1) --s.count;
      return true;
    default:  // 11, 12
      if (a1) {
        const uint32_t words[6] = {s.attributes, s.option, 0, static_cast<uint32_t>(s.maxCount),
                                   static_cast<uint32_t>(s.count), countWaiters(IopThreadState::WaitingSemaphore, s.id)};
        for (uint32_t k = 0; k < 6; ++k) memory_->write32(a1 + 4 * k, words[k]);
      }
      v0 = 0;
      return true;
  }
}

int32_t IopThreadManager::createEventFlag(uint32_t attributes, uint32_t option, uint32_t bits) {
  if (eventFlags_.size() >= kIopStateRecordLimit) return kIopNoMemory;
  IopEventFlag f;
  f.id = nextEventFlagId_++;
  f.attributes = attributes;
  f.option = option;
  f.bits = bits;
  eventFlags_[f.id] = f;
  return f.id;
}

// Waiters are visited in threads_ order, not by priority, and one call may release several. With
// bits 0x3, a first waiter on 0x1 that clears on release empties the flag, so a second waiter on
// 0x2 stays parked.
bool IopThreadManager::setEventFlag(int32_t id, uint32_t bits) {
  const auto it = eventFlags_.find(id);
  if (it == eventFlags_.end()) return false;
  IopEventFlag& f = it->second;
  f.bits |= bits;
  for (auto& t : threads_) {
    if (!f.bits) break;
    if (t->state != IopThreadState::WaitingEventFlag || static_cast<int32_t>(t->waitId) != f.id || !t->waitBits) continue;
    if (!flagHolds(f.bits, t->waitBits, t->waitMode)) continue;
    // Written before the clear below, so the waiter receives the bits that satisfied it rather
    // than 0.
    if (t->waitResultAddress) memory_->write32(t->waitResultAddress, f.bits);
    t->context.gpr[kRegV0] = 0;
    if (t->waitMode & kClearOnRelease) f.bits = 0;
    ready(*t);
  }
  return true;
}

// The return value is meant for v0. A satisfied wait finishes at once; otherwise the thread is
// parked, and the 0 returned then is what it finds on resume unless a release writes another code.
uint32_t IopThreadManager::waitEventFlag(IopEventFlag& f, IopCpuContext& ctx, bool mayWait) {
  const uint32_t pattern = ctx.gpr[kRegA1], mode = ctx.gpr[kRegA2], result = ctx.gpr[kRegA3];
  if (flagHolds(f.bits, pattern, mode)) {
    if (result) memory_->write32(result, f.bits);
    if (mode & kClearOnRelease) f.bits = 0;
    return 0;
  }
  if (!mayWait || !current_) return static_cast<uint32_t>(kIopEventFlagCannotWait);
  current_->state = IopThreadState::WaitingEventFlag;
  current_->waitId = static_cast<uint32_t>(f.id);
  // The whole request is kept on the thread because setEventFlag() repeats the test later, when
  // the caller's registers are no longer at hand.
  current_->waitBits = pattern;
  current_->waitMode = mode;
  current_->waitResultAddress = result;
  ctx.yieldRequested = 1;
  return 0;
}

bool IopThreadManager::handleThevent(uint16_t exportNumber, IopCpuContext& ctx) {
  const uint32_t a0 = ctx.gpr[kRegA0], a1 = ctx.gpr[kRegA1];
  uint32_t& v0 = ctx.gpr[kRegV0];
  if (exportNumber == 4) {
    v0 = static_cast<uint32_t>(createEventFlag(memory_->read32(a0), memory_->read32(a0 + 4), memory_->read32(a0 + 8)));
    return true;
  }
  if (exportNumber < 5 || exportNumber > 14 || exportNumber == 12) return false;
  const auto it = eventFlags_.find(static_cast<int32_t>(a0));
  if (it == eventFlags_.end()) {
    v0 = kMinusOne;
    return true;
  }
  IopEventFlag& f = it->second;
  switch (exportNumber) {
    case 5:
      releaseDeleted(IopThreadState::WaitingEventFlag, f.id);
      eventFlags_.erase(it);
      v0 = 0;
      return true;
    case 6: case 7: setEventFlag(f.id, a1); v0 = 0; return true;
    // a1 is the mask of bits to keep: 0x7 with a1 0x5 leaves 0x5. No waiter is checked, since
    // removing bits cannot satisfy a wait.
    case 8: case 9: f.bits &= a1; v0 = 0; return true;
    case 10: v0 = waitEventFlag(f, ctx, true); return true;
    case 11: v0 = waitEventFlag(f, ctx, false); return true;
    default:  // 13, 14
      if (a1) {
        const uint32_t words[5] = {f.attributes, f.option, f.bits, f.bits,
                                   countWaiters(IopThreadState::WaitingEventFlag, f.id)};
        for (uint32_t k = 0; k < 5; ++k) memory_->write32(a1 + 4 * k, words[k]);
      }
      v0 = 0;
      return true;
  }
}

}  // namespace halx::iop
