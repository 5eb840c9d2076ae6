// Monotonic host time for pacing and profiling.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace platform {

inline uint64_t monotonicNanos() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The deadline is on the monotonicNanos clock. Comparing first keeps the unsigned difference from
// wrapping into a huge sleep once the deadline has passed.
inline void sleepUntilNanos(uint64_t deadline) {
  uint64_t now = monotonicNanos();
  if (deadline > now) std::this_thread::sleep_for(std::chrono::nanoseconds(deadline - now));
}

}  // namespace platform
