// Host-side helpers of the runtime object: bring-up readers and host-loop
// pacing arithmetic.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class PS2Runtime;


// VELQUOR_DEADZONE: leading number clamped to 0..0.5; 0.12 otherwise.
float readDeadzoneSetting();

// VBlank-wait timeout of the host loop in ms for a VBlank rate.
int64_t vblankWaitTimeoutMs(uint64_t rate);

// Headless deadline pacing: the first deadline is now + period; after a
// stall of more than two periods the schedule restarts at now + period.
int64_t nextPacingDeadline(bool haveDeadline, int64_t previous, int64_t now, int64_t period);

// Frame-time statistics of the host loop ("[prof-pacing]" lines).
class PacingStats {
 public:
  PacingStats(bool enabled, int cap);
  void recordFrame(uint64_t vblankCount);

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  int cap_;
  Clock::time_point previous_;
  Clock::time_point windowStart_;
  uint64_t windowStartCount_ = 0;
  bool haveCount_ = false;
  uint64_t lastCount_ = 0;
  uint64_t dup_ = 0;
  uint64_t skip_ = 0;
  std::vector<double> frameMs_;
};
