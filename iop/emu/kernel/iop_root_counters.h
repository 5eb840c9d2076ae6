// timrman's six root counters, computed from the IOP clock rather than
// stepped: compare matches and overflows are kept as the cycles they fall
// due, and update() runs the module's handler once the scheduler passes one.
// vblank waits delay the calling thread to the next field boundary.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halx::iop {

class IopGuestExecutor;
class IopThreadManager;
struct IopCpuContext;

struct IopTimerHandler {
  uint32_t function = 0, argument = 0, gp = 0;
};

struct IopTimerRecord {
  uint32_t registerBase = 0;
  uint8_t sourceMask = 0, width = 0;
  uint16_t maxPrescale = 0;
  uint8_t interruptLine = 0, useCount = 0;
  uint32_t source = 1, prescale = 1, setupMode = 0, mode = 0, count = 0, compare = 0;
  uint64_t startCycle = 0;
  uint64_t nextCompareEvent = ~uint64_t{0};
  uint64_t nextOverflowEvent = ~uint64_t{0};
  uint8_t setupDone = 0, running = 0;
  IopTimerHandler compareHandler, overflowHandler;
};

class IopRootCounters {
 public:
  IopRootCounters() { reset(); }
  bool handleImport(uint16_t exportNumber, IopCpuContext& ctx, uint64_t now);
  void update(uint64_t now, IopGuestExecutor& executor);
  uint64_t nextEventCycle(uint64_t bound) const;
  const IopTimerRecord& timer(int index) const { return timers_[index]; }

  using Staged = IopRootCounters;
  void reset();
  void saveState(std::vector<uint8_t>& out) const;
  bool parseState(const uint8_t* data, size_t size, size_t& cursor, Staged& staged) const;
  void commitState(Staged&& staged);

 private:
  IopTimerRecord* findTimer(uint32_t id);
  void stop(IopTimerRecord& t, uint64_t now);
  void rescheduleEvents(IopTimerRecord& t, uint64_t now);
  bool timerExport(uint16_t exportNumber, IopTimerRecord& t, IopCpuContext& ctx, uint64_t now);

  std::array<IopTimerRecord, 6> timers_;
  uint32_t holdWord_ = 0;
  uint8_t updating_ = 0;
};

uint32_t iopTimerId(int index, const IopTimerRecord& timer);

class IopVblank {
 public:
  explicit IopVblank(IopThreadManager& threads) : threads_(&threads) {}
  bool handleImport(uint16_t exportNumber, IopCpuContext& ctx, uint64_t now);

 private:
  IopThreadManager* threads_;
};

}  // namespace halx::iop
