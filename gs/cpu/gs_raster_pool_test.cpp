// Worker pool: band dealing, lane sizing, busy callers and workers that
// fail to start.
#include "gs/cpu/gs_raster_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace gs_cpu {
namespace {

struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<s32, s32>> bands;
  std::set<std::thread::id> threads;
  void operator()(s32 lo, s32 hi) {
    std::lock_guard<std::mutex> lock(mutex);
    bands.emplace_back(lo, hi);
    threads.insert(std::this_thread::get_id());
  }
  std::vector<std::pair<s32, s32>> sorted() {
    auto b = bands;
    std::sort(b.begin(), b.end());
    return b;
  }
};

TEST(RasterWorkerPool, LanesFollowTheHardwareThreadCount) {
  const std::pair<u32, u32> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {15, 7},
                                       {16, 8}, {17, 8}, {18, 8}, {64, 8}};
  for (auto [hw, lanes] : cases) EXPECT_EQ(RasterWorkerPool::lanesForHardware(hw), lanes) << hw;
}

TEST(RasterWorkerPool, CutsRowsIntoAlignedBands) {
  RasterWorkerPool pool(4);
  struct Case {
    s32 y0, y1;
    std::vector<std::pair<s32, s32>> bands;
  } cases[] = {
      {5, 20, {{5, 7}, {8, 15}, {16, 20}}},
      {8, 15, {{8, 15}}},
      {3, 3, {{3, 3}}},
      {-10, 3, {{-10, -9}, {-8, -1}, {0, 3}}},  // floor division below zero
      {0, 63, {{0, 7}, {8, 15}, {16, 23}, {24, 31}, {32, 39}, {40, 47}, {48, 55}, {56, 63}}},
  };
  for (const Case& c : cases) {
    Recorder r;
    pool.parallelFor(c.y0, c.y1, r);
    EXPECT_EQ(r.sorted(), c.bands) << c.y0 << ".." << c.y1;
  }
}

TEST(RasterWorkerPool, RangesWithinOneBandStayOnTheCaller) {
  RasterWorkerPool pool(4);
  Recorder r;
  pool.parallelFor(8, 15, r);
  pool.parallelFor(3, 3, r);
  EXPECT_EQ(r.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(RasterWorkerPool, SharesFollowBandsLanesAndWork) {
  RasterWorkerPool pool(7);
  const u64 per = RasterWorkerPool::kPixelsPerShare;
  struct Case {
    s32 y0, y1;
    u64 pixels;
    s32 shares;
  } cases[] = {
      {0, 447, 640 * 448, 7},   // a full-screen draw takes every lane
      {0, 447, 0, 7},           // unknown work: bands and lanes decide
      {0, 127, 2 * per, 2},     // a small draw: two shares of work
      {0, 127, 2 * per - 1, 1}, // less than two shares stays on the caller
      {0, 127, per / 2, 1},
      {0, 15, 1 << 20, 2},      // two bands
      {8, 15, 1 << 20, 1},      // one band
      {5, 5, 1 << 20, 1},       // one row
  };
  for (const Case& c : cases) EXPECT_EQ(pool.sharesFor(c.y0, c.y1, c.pixels), c.shares) << c.y0 << ".." << c.y1 << " " << c.pixels;
  EXPECT_EQ(RasterWorkerPool(1).sharesFor(0, 447, 640 * 448), 1);
}

// The bands each share of a job draws, in the order its owner takes them.
std::vector<std::vector<s32>> dealt(s32 bands, s32 shares, s32 firstBand = 0) {
  const s32 run = RasterWorkerPool::bandsPerRun(bands, shares), lead = RasterWorkerPool::leadOf(firstBand, run);
  std::vector<std::vector<s32>> out(static_cast<size_t>(shares));
  for (s32 i = 0; i < shares; ++i)
    for (u32 k = 0; k < RasterWorkerPool::bandsInShare(bands, shares, run, i, lead); ++k)
      out[size_t(i)].push_back(RasterWorkerPool::bandOfShare(shares, run, i, k, lead));
  return out;
}

TEST(RasterWorkerPool, DealsRunsOfBandsForthAndBack) {
  using Shares = std::vector<std::vector<s32>>;
  const struct Case {
    s32 bands, shares;
    Shares expected;
    s32 firstBand = 0;
  } cases[] = {
      // One band each while bands are few.
      {2, 2, {{0}, {1}}},
      {5, 2, {{0, 1}, {2, 3, 4}}},
      {7, 7, {{0}, {1}, {2}, {3}, {4}, {5}, {6}}},
      // Runs of four, the second pass dealt back from the last share.
      {16, 2, {{0, 1, 2, 3, 12, 13, 14, 15}, {4, 5, 6, 7, 8, 9, 10, 11}}},
      {14, 3, {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11, 12, 13}}},  // short last run
      {9, 2, {{0, 1, 2, 3}, {4, 5, 6, 7, 8}}},
      {56, 7, {{0, 1, 2, 3, 52, 53, 54, 55}, {4, 5, 6, 7, 48, 49, 50, 51}, {8, 9, 10, 11, 44, 45, 46, 47},
               {12, 13, 14, 15, 40, 41, 42, 43}, {16, 17, 18, 19, 36, 37, 38, 39}, {20, 21, 22, 23, 32, 33, 34, 35},
               {24, 25, 26, 27, 28, 29, 30, 31}}},
      // A job starting inside a page row: runs keep to whole page rows.
      {16, 2, {{0, 1, 2, 11, 12, 13, 14, 15}, {3, 4, 5, 6, 7, 8, 9, 10}}, 5},
      {16, 2, {{0, 1, 2, 11, 12, 13, 14, 15}, {3, 4, 5, 6, 7, 8, 9, 10}}, -3},
      {8, 4, {{0}, {1, 2}, {3, 4}, {5, 6, 7}}, 1},  // runs of two keep to half pages
  };
  for (const Case& c : cases)
    EXPECT_EQ(dealt(c.bands, c.shares, c.firstBand), c.expected)
        << c.bands << " bands from " << c.firstBand << ", " << c.shares << " shares";
}

TEST(RasterWorkerPool, EveryBandIsDealtOnceAndEveryPageRowToOneShare) {
  for (s32 firstBand = -5; firstBand <= 5; ++firstBand)
    for (s32 shares = 2; shares <= 8; ++shares)
      for (s32 bands = shares; bands <= 140; ++bands) {
        std::vector<int> seen(size_t(bands), 0), owner(size_t(bands), -1);
        const auto deal = dealt(bands, shares, firstBand);
        for (size_t i = 0; i < deal.size(); ++i) {
          for (s32 b : deal[i]) {
            ASSERT_TRUE(b >= 0 && b < bands) << b << " of " << bands << ", " << shares << " shares";
            ++seen[size_t(b)];
            owner[size_t(b)] = int(i);
          }
        }
        const std::string what = std::to_string(bands) + " bands from " + std::to_string(firstBand) + ", " +
                                 std::to_string(shares) + " shares";
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), bands) << what;
        if (RasterWorkerPool::bandsPerRun(bands, shares) != RasterWorkerPool::kBandsPerRun) continue;
        for (s32 b = 1; b < bands; ++b) {
          const bool samePageRow = ((firstBand + b) & 3) != 0;
          if (samePageRow) {
            EXPECT_EQ(owner[size_t(b)], owner[size_t(b - 1)]) << what << ", band " << b;
          }
        }
      }
}

TEST(RasterWorkerPool, OrdersAShareWidestBandFirst) {
  const s32 share[] = {0, 1, 2, 3, 12, 13, 14, 15};
  const struct Case {
    s32 widest;
    std::vector<s32> order;
  } cases[] = {
      {0, {0, 1, 2, 3, 12, 13, 14, 15}},   // widest at the top: as dealt
      {15, {15, 14, 13, 12, 3, 2, 1, 0}},  // widest at the bottom: reversed
      {20, {15, 14, 13, 12, 3, 2, 1, 0}},  // beyond the share
      {8, {12, 13, 3, 14, 2, 15, 1, 0}},   // between runs, ties to the band below
      {2, {2, 3, 1, 0, 12, 13, 14, 15}},
  };
  for (const Case& c : cases) {
    std::vector<s32> out(8);
    RasterWorkerPool::orderWidestFirst(share, 8, c.widest, out.data());
    EXPECT_EQ(out, c.order) << "widest band " << c.widest;
  }
}

TEST(RasterWorkerPool, ALaneThatFinishesEarlyStealsTheNarrowestBandsLeft) {
  // Two shares. The worker's first band waits until the caller has drawn
  // `wait` bands, its own and then stolen ones: a caller that does not
  // steal, or steals from the wrong end, or draws its own out of order,
  // fails the case.
  using namespace std::chrono;
  const struct Case {
    s32 y1, widestRow;
    int wait;
    std::vector<s32> callerFirst;
    s32 workerFirst;
  } cases[] = {
      {63, RasterJob::kNoWidestRow, 7, {0, 1, 2, 3, 7, 6, 5}, 4},
      {127, 127, 9, {15, 14, 13, 12, 3, 2, 1, 0, 4}, 11},  // widest at the bottom
      {127, 0, 9, {0, 1, 2, 3, 12, 13, 14, 15, 11}, 4},
  };
  RasterWorkerPool pool(2);
  for (const Case& c : cases) {
    for (int round = 0; round < 10; ++round) {
      const std::thread::id caller = std::this_thread::get_id();
      std::mutex mutex;
      std::vector<s32> callerBands, workerBands;
      std::atomic<int> callerDrawn{0};
      auto band = [&](s32 lo, s32) {
        const bool onCaller = std::this_thread::get_id() == caller;
        {
          std::lock_guard<std::mutex> lock(mutex);
          (onCaller ? callerBands : workerBands).push_back(lo >> 3);
        }
        if (onCaller) {
          callerDrawn.fetch_add(1);
          return;
        }
        const auto limit = steady_clock::now() + seconds(30);
        while (callerDrawn.load() < c.wait && steady_clock::now() < limit) std::this_thread::yield();
      };
      RasterJob job;
      job.context = &band;
      job.band = [](const void* f, s32 lo, s32 hi) { (*static_cast<decltype(band)*>(const_cast<void*>(f)))(lo, hi); };
      job.widestRow = c.widestRow;
      pool.parallelFor(0, c.y1, job);
      ASSERT_GE(callerBands.size(), c.callerFirst.size()) << "rows 0.." << c.y1 << ", round " << round;
      EXPECT_EQ(std::vector<s32>(callerBands.begin(), callerBands.begin() + std::ptrdiff_t(c.callerFirst.size())),
                c.callerFirst)
          << "rows 0.." << c.y1 << ", widest " << c.widestRow << ", round " << round;
      if (!workerBands.empty()) {
        EXPECT_EQ(workerBands[0], c.workerFirst) << "rows 0.." << c.y1 << ", round " << round;
      }
    }
  }
}

TEST(RasterWorkerPool, SmallJobsStayOnTheCaller) {
  RasterWorkerPool pool(4);
  Recorder small, large;
  pool.parallelFor(0, 63, small, RasterWorkerPool::kPixelsPerShare - 1);
  EXPECT_EQ(small.sorted(), (std::vector<std::pair<s32, s32>>{{0, 63}}));
  EXPECT_EQ(small.threads, std::set<std::thread::id>{std::this_thread::get_id()});
  pool.parallelFor(0, 63, large, 64 * RasterWorkerPool::kPixelsPerShare);
  EXPECT_EQ(large.sorted().size(), 8u);  // dealt in bands
}

TEST(RasterWorkerPool, EveryBandRunsOnceOnAtMostTheLanes) {
  RasterWorkerPool pool(3);
  for (int round = 0; round < 50; ++round) {
    Recorder r;
    pool.parallelFor(0, 39, r);
    EXPECT_EQ(r.sorted(), (std::vector<std::pair<s32, s32>>{{0, 7}, {8, 15}, {16, 23}, {24, 31}, {32, 39}}));
    EXPECT_LE(r.threads.size(), 3u);
  }
}

TEST(RasterWorkerPool, SingleLaneRunsEverythingOnTheCaller) {
  RasterWorkerPool pool(1);
  Recorder r;
  pool.parallelFor(0, 100, r);
  EXPECT_EQ(r.sorted(), (std::vector<std::pair<s32, s32>>{{0, 100}}));
}

TEST(RasterWorkerPool, BusyPoolRunsASecondCallerSerially) {
  RasterWorkerPool pool(3);
  std::atomic<bool> inside{false}, release{false};
  std::thread first([&] {
    pool.parallelFor(0, 31, [&](s32 lo, s32) {
      if (lo == 0) {
        inside = true;
        while (!release) std::this_thread::yield();
      }
    });
  });
  while (!inside) std::this_thread::yield();
  Recorder r;
  pool.parallelFor(0, 31, r);  // must not wait for the first job
  release = true;
  first.join();
  EXPECT_EQ(r.sorted(), (std::vector<std::pair<s32, s32>>{{0, 31}}));
}

TEST(RasterWorkerPool, WorkerThatFailsToStartKeepsTheLanesThatStarted) {
  // The third worker cannot start: the pool keeps two workers, covers every
  // band and joins them at teardown; nothing is thrown.
  auto starter = [](u32 index, std::function<void()> body) {
    if (index == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
  RasterWorkerPool pool(5, starter);
  EXPECT_EQ(pool.laneCount(), 3u);
  Recorder r;
  pool.parallelFor(0, 47, r);
  EXPECT_EQ(r.sorted().size(), 6u);
  EXPECT_LE(r.threads.size(), 3u);

  RasterWorkerPool none(4, [](u32, std::function<void()>) -> std::thread { throw std::runtime_error("no threads"); });
  EXPECT_EQ(none.laneCount(), 1u);
  Recorder serial;
  none.parallelFor(0, 47, serial);
  EXPECT_EQ(serial.sorted(), (std::vector<std::pair<s32, s32>>{{0, 47}}));
}

TEST(RasterWorkerPool, BackToBackJobsSeeEveryRowOnce) {
  RasterWorkerPool pool(4);
  std::vector<std::atomic<int>> hits(512);
  for (int round = 0; round < 200; ++round) {
    const s32 y0 = round % 17, y1 = 300 + round;
    pool.parallelFor(y0, y1, [&](s32 lo, s32 hi) {
      for (s32 y = lo; y <= hi; ++y) hits[y].fetch_add(1, std::memory_order_relaxed);
    });
  }
  int total = 0;
  for (auto& h : hits) total += h.load();
  int expected = 0;
  for (int round = 0; round < 200; ++round) expected += 300 + round - round % 17 + 1;
  EXPECT_EQ(total, expected);
}

TEST(RasterWorkerPool, WorkersJoinTheNextJobWhetherSpinningYieldingOrAsleep) {
  // The caller's first band waits for a band drawn on another thread, so a
  // worker left asleep with a job pending fails the case instead of the
  // caller quietly drawing everything.
  using namespace std::chrono;
  RasterWorkerPool pool(3);
  pool.parallelFor(0, 31, [](s32, s32) {});
  const microseconds gaps[] = {microseconds(0), microseconds(RasterWorkerPool::kYieldMicros / 4),
                               microseconds(RasterWorkerPool::kYieldMicros * 10)};
  for (microseconds gap : gaps) {
    for (int round = 0; round < 3; ++round) {
      std::this_thread::sleep_for(gap);
      const std::thread::id caller = std::this_thread::get_id();
      std::atomic<bool> helped{false};
      bool waited = true;
      pool.parallelFor(0, 31, [&](s32 lo, s32) {
        if (std::this_thread::get_id() != caller) {
          helped = true;
        } else if (lo == 0) {
          const auto limit = steady_clock::now() + seconds(30);
          while (!helped && steady_clock::now() < limit) std::this_thread::yield();
          waited = helped;
        }
      });
      EXPECT_TRUE(waited) << "no worker joined after a gap of " << gap.count() << " us";
    }
  }
}

TEST(RasterWorkerPool, EveryLaneDealtAShareWakesEvenIfTheJobBeforeLeftItAsleep) {
  // Each band waits until as many threads as the job has shares have drawn
  // one, so a lane left asleep holds the job until the case fails.
  using namespace std::chrono;
  RasterWorkerPool pool(4);
  const u64 per = RasterWorkerPool::kPixelsPerShare;
  const struct {
    u64 pixels;
    size_t lanes;
  } jobs[] = {{2 * per, 2}, {4 * per, 4}, {2 * per, 2}, {0, 4}};
  for (const auto& job : jobs) {
    std::this_thread::sleep_for(microseconds(RasterWorkerPool::kYieldMicros * 10));
    Recorder r;
    std::atomic<int> gathered{0};
    pool.parallelFor(0, 31, [&](s32 lo, s32 hi) {
      r(lo, hi);
      const auto limit = steady_clock::now() + seconds(30);
      for (;;) {
        {
          std::lock_guard<std::mutex> lock(r.mutex);
          if (r.threads.size() >= job.lanes) break;
        }
        if (steady_clock::now() > limit) return;
        std::this_thread::yield();
      }
      gathered.fetch_add(1);
    }, job.pixels);
    EXPECT_EQ(r.sorted().size(), 4u);
    EXPECT_EQ(gathered.load(), 4) << job.lanes << " lanes for " << job.pixels << " pixels";
  }
}

}  // namespace
}  // namespace gs_cpu
