#include "gs/cpu/gs_raster_pool.h"

#include "platform/runtime_log.h"
#include "platform/threads.h"

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace gs_cpu {

namespace {

// Global: one pool of worker threads serves every backend of the process
// (a second caller that finds it busy runs serially); tests and benchmarks
// put their own in its place through setOverride.
std::atomic<RasterWorkerPool*> g_override{nullptr};

inline void pauseHint() { _mm_pause(); }

}  // namespace

u32 RasterWorkerPool::lanesForHardware(u32 hw) {
  if (hw < 2) return 1;
  if (hw < 4) return 2;
  if (hw < 18) return hw / 2;
  return 8;
}

RasterWorkerPool& RasterWorkerPool::instance() {
  if (RasterWorkerPool* p = g_override.load(std::memory_order_acquire)) return *p;
  static RasterWorkerPool pool(lanesForHardware(std::thread::hardware_concurrency()));
  return pool;
}

void RasterWorkerPool::setOverride(RasterWorkerPool* pool) { g_override.store(pool, std::memory_order_release); }

RasterWorkerPool::RasterWorkerPool(u32 lanes, ThreadStarter starter) {
  if (lanes <= 1) return;
  slots_ = std::make_unique<Slot[]>(lanes);
  order_.resize(kMaxOrderedBands);
  orderStart_.resize(lanes);
  workers_.reserve(lanes - 1);
  if (!starter) {
    starter = [](u32, std::function<void()> body) { return std::thread(std::move(body)); };
  }
  // A worker that cannot start leaves the pool with the lanes that did;
  // with none the pool runs every job on the caller.
  for (u32 i = 1; i < lanes; ++i) {
    try {
      workers_.push_back(starter(i, [this, i] {
        platform::setCurrentThreadName("gs-raster-" + std::to_string(i));
        waitForWork(i);
      }));
    } catch (const std::exception& e) {
      RUNTIME_LOG("[gs] raster worker %u failed to start (%s); %u lanes\n", i, e.what(), i);
      break;
    }
  }
  laneCount_ = u32(workers_.size()) + 1;
}

RasterWorkerPool::~RasterWorkerPool() {
  if (workers_.empty()) return;
  stop_.store(true);
  for (u32 i = 1; i < laneCount_; ++i) ring(slots_[i]);
  for (std::thread& t : workers_)
    if (t.joinable()) t.join();
}

s32 RasterWorkerPool::sharesFor(s32 y0, s32 y1, u64 pixels) const {
  if (y1 <= y0 || laneCount_ <= 1) return 1;
  s64 shares = std::min<s64>(laneCount_, s64(y1 >> 3) - (y0 >> 3) + 1);
  if (pixels != 0) shares = std::min<s64>(shares, s64(std::max<u64>(pixels / kPixelsPerShare, 1)));
  return s32(shares);
}

s32 RasterWorkerPool::bandsPerRun(s32 bands, s32 shares) {
  return std::clamp(bands / std::max(shares, 1), 1, kBandsPerRun);
}

s32 RasterWorkerPool::runOfShare(s32 shares, s32 share, u32 q) {
  return s32(q) * shares + ((q & 1) ? shares - 1 - share : share);
}

s32 RasterWorkerPool::leadOf(s32 firstBand, s32 run) { return (run & (run - 1)) == 0 ? firstBand & (run - 1) : 0; }

u32 RasterWorkerPool::bandsInShare(s32 bands, s32 shares, s32 run, s32 share, s32 lead) {
  const s64 slots = s64(bands) + lead, runs = (slots + run - 1) / run, lap = 2 * s64(shares);
  // Forth the share takes runs share, share + 2s, ...; back 2s - 1 - share, 4s - 1 - share, ...
  auto taken = [&](s64 first) { return runs > first ? (runs - 1 - first) / lap + 1 : 0; };
  s64 count = (taken(share) + taken(lap - 1 - share)) * run;
  const s64 last = runs - 1, lastLap = last / shares, lastPos = last % shares;
  if ((lastLap & 1 ? shares - 1 - lastPos : lastPos) == share) count -= runs * run - slots;  // the short last run
  if (share == 0) count -= lead;  // the short first run
  return u32(count);
}

s32 RasterWorkerPool::bandOfShare(s32 shares, s32 run, s32 share, u32 index, s32 lead) {
  if (share == 0) index += u32(lead);
  return runOfShare(shares, share, index / u32(run)) * run + s32(index % u32(run)) - lead;
}

void RasterWorkerPool::orderWidestFirst(const s32* ascending, u32 count, s32 widestBand, s32* out) {
  // Bands from the widest one down, merged with those above it going up.
  u32 below = u32(std::lower_bound(ascending, ascending + count, widestBand) - ascending);
  s32 above = s32(below) - 1;
  for (u32 k = 0; k < count; ++k) {
    const bool takeBelow = below < count && (above < 0 || ascending[below] - widestBand <= widestBand - ascending[above]);
    out[k] = takeBelow ? ascending[below++] : ascending[above--];
  }
}

void RasterWorkerPool::dealBands(s32 bands, s32 shares, s32 widestRow) {
  run_ = bandsPerRun(bands, shares);
  lead_ = leadOf(firstBand_, run_);
  ordered_ = widestRow != RasterJob::kNoWidestRow && bands <= kMaxOrderedBands;
  u32 start = 0;
  for (s32 i = 0; i < shares; ++i) {
    const u32 count = bandsInShare(bands, shares, run_, i, lead_);
    if (ordered_) {
      s32 ascending[kMaxOrderedBands];
      for (u32 k = 0; k < count; ++k) ascending[k] = bandOfShare(shares, run_, i, k, lead_);
      orderStart_[size_t(i)] = start;
      orderWidestFirst(ascending, count, (std::clamp(widestRow, y0_, y1_) >> 3) - firstBand_, &order_[start]);
      start += count;
    }
    slots_[i].next.store(u64(count) << 32, std::memory_order_release);
  }
}

void RasterWorkerPool::parallelFor(s32 y0, s32 y1, RasterJob job) {
  const s32 shares = sharesFor(y0, y1, job.pixels);
  bool expected = false;
  if (shares <= 1 || !busy_.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
    job.band(job.context, y0, y1);
    return;
  }
  const s32 firstBand = y0 >> 3, lastBand = y1 >> 3;
  const s32 bands = lastBand - firstBand + 1;
  ++generation_;
  y0_ = y0;
  y1_ = y1;
  firstBand_ = firstBand;
  shares_.store(shares, std::memory_order_relaxed);
  job_ = job;
  finishedBands_.store(0, std::memory_order_relaxed);
  dealBands(bands, shares, job.widestRow);
  for (s32 i = 1; i < shares; ++i) slots_[i].jobGeneration.store(generation_, std::memory_order_release);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (s32 i = 1; i < shares; ++i)
    if (slots_[i].sleeping.load(std::memory_order_relaxed)) ring(slots_[i]);
  runBands(0);
  // What is left are bands other lanes are drawing; one of them may have
  // been preempted, so after a short spin the caller gives its processor up.
  for (int spins = 0; finishedBands_.load(std::memory_order_acquire) != u32(bands); ++spins) {
    if (spins < kSpinPauses) pauseHint();
    else std::this_thread::yield();
  }
  job_ = RasterJob{};
  busy_.store(false, std::memory_order_release);
}

// The owner takes its share's bands from the front; a thief takes the last
// one left, so the owner stays in the run of rows its cache already holds.
bool RasterWorkerPool::runOneBand(s32 share, bool own) {
  std::atomic<u64>& next = slots_[share].next;
  u32 index;
  if (own) {
    const u64 taken = next.fetch_add(1, std::memory_order_acq_rel);
    index = u32(taken);
    if (index >= u32(taken >> 32)) return false;
  } else {
    // Only a thief lowers the count, and only while a band is left, so a
    // share's count never drops below the bands its owner has taken.
    u64 seen = next.load(std::memory_order_acquire);
    do {
      if (u32(seen) >= u32(seen >> 32)) return false;
    } while (!next.compare_exchange_weak(seen, seen - (u64(1) << 32), std::memory_order_acq_rel));
    index = u32(seen >> 32) - 1;
  }
  const s64 band = s64(firstBand_) + (ordered_ ? order_[orderStart_[size_t(share)] + index]
                                              : bandOfShare(shares_.load(std::memory_order_relaxed), run_, share, index, lead_));
  const s32 lo = s32(std::max<s64>(y0_, band * 8));
  const s32 hi = s32(std::min<s64>(band * 8 + 7, y1_));
  if (lo <= hi) job_.band(job_.context, lo, hi);
  finishedBands_.fetch_add(1, std::memory_order_release);
  return true;
}

void RasterWorkerPool::runBands(s32 own) {
  while (runOneBand(own, true)) {
  }
  // shares_ is read after this thread's last successful claim; a late
  // worker reading a newer job's value only steals that job's bands.
  const s32 shares = shares_.load(std::memory_order_relaxed);
  for (s32 k = 1; k < shares; ++k)
    while (runOneBand((own + k) % shares, false)) {
    }
}

// Back-to-back draws come a band's time or more apart, as the lanes finish
// their last bands at different times; a worker that slept would cost the
// next draw a wake-up in the caller and tens of microseconds before it
// starts. So it stays awake for a while, first with the pause hint, then
// giving its processor to any other thread that wants it.
u64 RasterWorkerPool::awaitJob(const Slot& slot, u64 seen) const {
  u64 g = seen;
  auto arrived = [&] {
    g = slot.jobGeneration.load(std::memory_order_acquire);
    return g != seen || stop_.load(std::memory_order_relaxed);
  };
  for (int i = 0; i < kSpinPauses; ++i) {
    pauseHint();
    if (arrived()) return g;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kYieldMicros);
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
    if (arrived()) return g;
  }
  return g;
}

// Each sleeper has its own bell, so a job wakes only the lanes it deals
// shares to, and the woken take no lock on their way out.
void RasterWorkerPool::ring(Slot& slot) {
  slot.bell.fetch_add(1, std::memory_order_seq_cst);
  slot.bell.notify_one();
}

u64 RasterWorkerPool::sleepUntilJob(Slot& slot, u64 seen) {
  // The bell is read before the sleeping flag is raised and the job looked
  // at again. A caller that finds the flag down published the job before
  // that look; one that finds it up rings after the read, so the wait
  // returns at once or is woken.
  u32 rung = slot.bell.load(std::memory_order_seq_cst);
  slot.sleeping.store(1, std::memory_order_seq_cst);
  u64 g = slot.jobGeneration.load(std::memory_order_seq_cst);
  while (g == seen && !stop_.load(std::memory_order_seq_cst)) {
    slot.bell.wait(rung, std::memory_order_seq_cst);
    rung = slot.bell.load(std::memory_order_seq_cst);
    g = slot.jobGeneration.load(std::memory_order_seq_cst);
  }
  slot.sleeping.store(0, std::memory_order_relaxed);
  return g;
}

void RasterWorkerPool::waitForWork(u32 index) {
  Slot& slot = slots_[index];
  u64 seen = 0;
  for (;;) {
    u64 g = slot.jobGeneration.load(std::memory_order_acquire);
    if (g == seen) {
      g = awaitJob(slot, seen);
      if (g == seen && !stop_.load(std::memory_order_relaxed)) g = sleepUntilJob(slot, seen);
    }
    if (stop_.load(std::memory_order_relaxed)) return;
    runBands(s32(index));
    slot.doneGeneration.store(g, std::memory_order_release);
    seen = g;
  }
}

}  // namespace gs_cpu
