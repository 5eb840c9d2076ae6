// IOP threads, semaphores and event flags (thbase, thsemap, thevent). A call
// that must wait never blocks the host: it parks the current thread, sets the
// calling context's yieldRequested and returns; the scheduler picks the
// lowest (priority, id) ready thread for each slice and hands it back after.
// A call that readies a thread of higher priority than the running one ends
// the running thread's slice as the call returns (from an interrupt handler:
// as the handler returns), so the readied thread runs before the caller's
// next instruction, as the IOP kernel switches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "iop/emu/r3000_interpreter.h"

namespace halx::iop {

class IopMemory;

enum class IopThreadState : uint8_t {
  Dormant = 0, Ready, Running, Sleeping, Delayed, WaitingSemaphore, WaitingEventFlag, Suspended, Exiting,
};

struct IopThread {
  int32_t id = 0;
  IopThreadState state = IopThreadState::Dormant;
  IopCpuContext context;
  uint32_t entry = 0, stackAddress = 0, stackSize = 0, priority = 0, initialPriority = 0, option = 0, attributes = 0;
  uint64_t wakeCycle = 0;
  uint32_t waitId = 0, waitBits = 0, waitMode = 0, waitResultAddress = 0;
  int32_t wakeupCount = 0;
};

struct IopSemaphore {
  int32_t id = 0;
  uint32_t attributes = 0, option = 0;
  int32_t count = 0, maxCount = 0;
};

struct IopEventFlag {
  int32_t id = 0;
  uint32_t bits = 0, attributes = 0, option = 0;
};

constexpr uint64_t kIopCyclesPerSecond = 36864000;
constexpr int32_t kIopEventFlagCannotWait = -418;
constexpr int32_t kIopNoMemory = -400;
constexpr int32_t kIopNotDormant = -414;
constexpr int32_t kIopNotWaiting = -416;
constexpr int32_t kIopReleasedWait = -418;

class IopThreadManager {
 public:
  explicit IopThreadManager(IopMemory& memory) : memory_(&memory) {}

  bool handleThbase(uint16_t exportNumber, IopCpuContext& ctx, uint64_t cycle);
  bool handleThsemap(uint16_t exportNumber, IopCpuContext& ctx);
  bool handleThevent(uint16_t exportNumber, IopCpuContext& ctx);

  IopThread* pickRunnable(uint64_t cycle);
  void finishSlice(IopThread& thread, uint32_t returnSentinel);
  uint64_t nextWakeCycle(uint64_t limit);
  IopThread* delayCurrentUntil(uint64_t cycle, IopCpuContext& caller);
  IopThread* sleepCurrent(IopCpuContext& caller);
  int32_t createEventFlag(uint32_t attributes, uint32_t option, uint32_t bits);
  bool setEventFlag(int32_t id, uint32_t bits);
  size_t threadCount() const { return threads_.size(); }
  IopThread* find(int32_t id);
  const IopSemaphore* semaphore(int32_t id) const;

  struct Staged;
  void reset();
  void saveState(std::vector<uint8_t>& out) const;
  bool parseState(const uint8_t* data, size_t size, size_t& cursor, Staged& staged) const;
  void commitState(Staged&& staged);

 private:
  IopThread* target(uint32_t id);  // 0 is the current thread
  bool createThread(IopCpuContext& ctx);
  bool lifecycleExport(uint16_t exportNumber, IopCpuContext& ctx);
  bool waitExport(uint16_t exportNumber, IopCpuContext& ctx, uint64_t cycle);
  bool queryExport(uint16_t exportNumber, IopCpuContext& ctx, uint64_t cycle);
  void startThread(IopThread& t, uint32_t argument, uint32_t gp);
  void setState(IopThread& t, IopThreadState state);
  // Makes t ready; preempts the running thread when t outranks it.
  void ready(IopThread& t);
  void lowerWake(uint64_t cycle);
  void writeThreadStatus(const IopThread& t, uint32_t address);
  void signal(IopSemaphore& s);
  void releaseDeleted(IopThreadState state, int32_t id);
  uint32_t countWaiters(IopThreadState state, int32_t id) const;
  uint32_t waitEventFlag(IopEventFlag& f, IopCpuContext& ctx, bool mayWait);

  IopMemory* memory_;
  std::vector<std::unique_ptr<IopThread>> threads_;
  std::map<int32_t, IopSemaphore> semaphores_;
  std::map<int32_t, IopEventFlag> eventFlags_;
  int32_t nextThreadId_ = 1, nextSemaphoreId_ = 1, nextEventFlagId_ = 1;
  IopThread* current_ = nullptr;
  uint64_t nextScanCycle_ = ~uint64_t{0};
  uint64_t earliestWakeCycle_ = ~uint64_t{0};
  bool wakeCacheDirty_ = false;
  bool exitDeletePending_ = false;
};

struct IopThreadManager::Staged {
  std::vector<std::unique_ptr<IopThread>> threads;
  std::map<int32_t, IopSemaphore> semaphores;
  std::map<int32_t, IopEventFlag> eventFlags;
  int32_t nextThreadId = 1, nextSemaphoreId = 1, nextEventFlagId = 1;
  int32_t currentId = 0;
  uint64_t nextScanCycle = 0;
  bool exitDeletePending = false;
};

}  // namespace halx::iop
