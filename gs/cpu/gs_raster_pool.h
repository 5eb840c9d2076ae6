// Process-wide pool that runs one row job at a time in 8-row bands. The
// bands are dealt to shares in runs of up to four, forth and back: with s
// shares, share 0 gets runs 0, 2s - 1, 2s, ..., share s - 1 runs s - 1, s,
// 3s - 1, ... The caller runs share 0 and each worker one further share, so
// a run of rows stays with one core from draw to draw. A thread that
// finishes its share takes the last bands left in the others, so a
// descheduled lane holds up at most the band it draws. A busy pool makes a
// second caller run its range serially instead of waiting.
#pragma once

#include "gs/gs_types.h"

#include <atomic>
#include <climits>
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
  // A row where the job is widest, its rows narrowing away from it (a
  // triangle's middle vertex); kNoWidestRow when all rows cost the same.
  s32 widestRow = kNoWidestRow;
  static constexpr s32 kNoWidestRow = INT32_MIN;
};

class RasterWorkerPool {
 public:
  // Starts a thread for worker index; may throw the platform's error.
  using ThreadStarter = std::function<std::thread(u32 index, std::function<void()> body)>;

  // Below this much work per share a hand-off costs about what it saves:
  // waking a sleeping worker costs the caller a system call of several
  // microseconds (7 to 11 on a virtual machine), and 8192 pixels are one
  // to ten microseconds of drawing.
  static constexpr u64 kPixelsPerShare = 8192;
  // A worker between jobs spins this many pause iterations, then yields
  // its processor in a loop for kYieldMicros, then sleeps. Pausing longer
  // would take processor time from the caller's own scheduling share on a
  // busy host; a yielding worker gives it back to whoever is runnable.
  static constexpr int kSpinPauses = 256;
  static constexpr int kYieldMicros = 500;
  // Bands dealt to a share one after the other: 32 rows, the height of a
  // page in the 32-bit layouts. Two cores drawing the interleaved blocks of
  // one page run at about half speed each, the lines they share going back
  // and forth; a whole page's rows on one core do not.
  static constexpr s32 kBandsPerRun = 4;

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
  // Bands per run for a job of `bands` bands over `shares` shares: every
  // share gets a run, and none more than kBandsPerRun.
  static s32 bandsPerRun(s32 bands, s32 shares);
  // Band slots before the job's first band: runs start on rows that are a
  // multiple of the run's height, so two shares do not split a page's rows
  // when the job starts inside one. Share 0's first run is short by that.
  static s32 leadOf(s32 firstBand, s32 run);
  // The q-th run of a share. Dealt forth and back, the shares of a draw
  // whose width grows or shrinks steadily down the screen get even work.
  static s32 runOfShare(s32 shares, s32 share, u32 q);
  // Bands share `share` draws: its runs of `run` bands each, the first and
  // last runs of the job short.
  static u32 bandsInShare(s32 bands, s32 shares, s32 run, s32 share, s32 lead);
  // The job's band (counted from its first) that is the share's index-th.
  static s32 bandOfShare(s32 shares, s32 run, s32 share, u32 index, s32 lead);
  // Puts a share's `count` bands, given in ascending order, nearest the
  // widest band first. Its owner then draws the widest first and thieves
  // take the narrowest, so the last band of the job is a short one.
  static void orderWidestFirst(const s32* ascending, u32 count, s32 widestBand, s32* out);
  // Jobs of more bands are drawn in dealt order.
  static constexpr s32 kMaxOrderedBands = 256;

 private:
  struct alignas(64) Slot {
    std::atomic<u64> jobGeneration{0};
    std::atomic<u64> doneGeneration{0};
    std::atomic<u8> sleeping{0};
    // A sleeping worker waits for this to change.
    std::atomic<u32> bell{0};
    // This share's band count in the high half, its next band in the low
    // half; reset per job after the job fields are written, so an index
    // taken below the count always belongs to the current job. The owner
    // raises the low half, thieves lower the high one.
    std::atomic<u64> next{0};
  };

  // Runs the bands of share `own`, then any left in the other shares.
  void runBands(s32 own);
  bool runOneBand(s32 share, bool own);
  // Deals the bands of the published job and fills the drawing order.
  void dealBands(s32 bands, s32 shares, s32 widestRow);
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
  s32 y0_ = 0, y1_ = 0, firstBand_ = 0, run_ = 1, lead_ = 0;
  // With a widest row: every share's bands in drawing order, share i's
  // from orderStart_[i]; unused otherwise.
  bool ordered_ = false;
  std::vector<s32> order_;
  std::vector<u32> orderStart_;
  std::atomic<s32> shares_{0};  // also read by late workers between jobs
  RasterJob job_;
  alignas(64) std::atomic<u32> finishedBands_{0};
};

}  // namespace gs_cpu
