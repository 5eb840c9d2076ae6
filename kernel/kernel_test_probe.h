// Test access to scheduler state that pacing and diagnostics tests set up by
// hand: the timed-event queue, the turbo switch, the VBlank count and the
// current thread.
#pragma once

#include <vector>

#include "kernel/ee_scheduler.h"

class EeSchedulerTimingProbe {
 public:
  static std::vector<EeTimedEvent>& events(EeScheduler& s) { return s.timedEvents; }
  static void setTurbo(EeScheduler& s, bool on) { s.turbo = on; }
  static void setVBlankCount(EeScheduler& s, u64 count) { s.vblankCounter.store(count); }
  static void setCurrentThread(EeScheduler& s, s32 id) { s.currentId = id; }
};
