// Process-wide pool that runs one row job at a time in 8-row bands, dealt
// round-robin to shares: the caller runs share 0 and each worker one
// further share, so a band of rows stays with one core from draw to draw.
// A thread that finishes its share takes bands left in the others, so a
// descheduled lane holds up at most the band it is drawing. A busy pool
// makes a second caller run its range serially instead of waiting.
#pragma once

#include "gs/gs_types.h"

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <thread>
#include <vector>

namespace gs_cpu {

struct RasterJob {
  const void* context = nullptr;
  void (*band)(const void*, s32, s32) = nullptr;
  // Pixels (or texels) the job covers; each share gets at least
  // RasterWorkerPool::kPixelsPerShare of them. 0: unknown, no limit.
  u64 pixels = 0;
};

class RasterWorkerPool {
 public:
  // Starts a thread for worker index; may throw the platform's error.
  using ThreadStarter = std::function<std::thread(u32 index, std::function<void()> body)>;

  // Below this much work per share a hand-off costs about what it saves:
  // waking a sleeping worker costs the caller a system call of a few
  // microseconds, and 8192 pixels are one to ten microseconds of drawing.
  static constexpr u64 kPixelsPerShare = 8192;
  // A worker between jobs spins this many pause iterations, then yields
  // its processor in a loop for kYieldMicros, then sleeps. Pausing longer
  // would take processor time from the caller's own scheduling share on a
  // busy host; a yielding worker gives it back to whoever is runnable.
  static constexpr int kSpinPauses = 256;
  static constexpr int kYieldMicros = 500;

  // Lanes from the hardware thread count (1, 2, hw / 2, or 8).
  static u32 lanesForHardware(u32 hardwareThreads);
  // The process-wide pool, created on first use.
  static RasterWorkerPool& instance();
  // Replaces the pool instance() returns (null restores the process pool);
  // benchmarks use it to measure fixed lane counts.
  static void setOverride(RasterWorkerPool* pool);

  explicit RasterWorkerPool(u32 lanes, ThreadStarter starter = {});
  ~RasterWorkerPool();
  RasterWorkerPool(const RasterWorkerPool&) = delete;
  RasterWorkerPool& operator=(const RasterWorkerPool&) = delete;

  u32 laneCount() const { return laneCount_; }
  void parallelFor(s32 y0, s32 y1, RasterJob job);

  // The callable is shared by all lanes for the duration of the call.
  template <typename Fn>
  void parallelFor(s32 y0, s32 y1, Fn&& fn, u64 pixels = 0) {
    using F = std::remove_reference_t<Fn>;
    parallelFor(y0, y1, RasterJob{&fn, [](const void* c, s32 lo, s32 hi) {
                                    (*static_cast<F*>(const_cast<void*>(c)))(lo, hi);
                                  }, pixels});
  }
  // Shares a job of rows y0..y1 covering `pixels` is dealt to (1: the caller alone).
  s32 sharesFor(s32 y0, s32 y1, u64 pixels) const;

 private:
  struct alignas(64) Slot {
    std::atomic<u64> jobGeneration{0};
    std::atomic<u64> doneGeneration{0};
    std::atomic<u8> sleeping{0};
    // A sleeping worker waits for this to change.
    std::atomic<u32> bell{0};
    // This share's band count in the high half, its next band in the low
    // half; reset per job after the job fields are written, so an index
    // taken below the count always belongs to the current job.
    std::atomic<u64> next{0};
  };

  // Runs the bands of share `own`, then any left in the other shares.
  void runBands(s32 own);
  bool runOneBand(s32 share);
  void waitForWork(u32 index);
  // The slot's next job generation, or `seen` once the wait is over.
  u64 awaitJob(const Slot& slot, u64 seen) const;
  // Sleeps until the slot has a job other than `seen` or the pool stops.
  u64 sleepUntilJob(Slot& slot, u64 seen);
  static void ring(Slot& slot);

  u32 laneCount_ = 1;
  std::unique_ptr<Slot[]> slots_;
  std::vector<std::thread> workers_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> busy_{false};
  u64 generation_ = 0;
  s32 y0_ = 0, y1_ = 0, firstBand_ = 0, lastBand_ = 0;
  std::atomic<s32> shares_{0};  // also read by late workers between jobs
  RasterJob job_;
  alignas(64) std::atomic<u32> finishedBands_{0};
};

}  // namespace gs_cpu
