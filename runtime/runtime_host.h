// Host-side helpers of the runtime object: bring-up readers, host-loop
// pacing arithmetic and the hooks that later subsystems fill.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class PS2Runtime;

// Builds the Vulkan renderer for a runtime; true when it is up and bound.
// Null treats Vulkan as unavailable.
using GsVulkanBackendFactory = bool (*)(PS2Runtime& runtime);
extern GsVulkanBackendFactory gsVulkanBackendFactory;
// Whether the automatic choice tries it too; off while the Vulkan backend
// draws only part of the picture on the GPU (it is slower than software then).
extern bool gsVulkanIsAutomaticChoice;

// The game thread's quick save/load task; null until save states land (the
// pending request is then dropped with a notice).
using QuickSaveOrLoadTask = void (*)(PS2Runtime& runtime);
extern QuickSaveOrLoadTask quickSaveOrLoadTask;

// Arguments a guest program of ours receives as argc/argv in a0/a1 (the
// title itself boots with both 0). Set by the program's main before it runs.
std::vector<std::string>& guestProgramArguments();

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
