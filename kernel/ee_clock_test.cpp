#include <vector>

#include "kernel/kernel_test_support.h"

namespace {

class ClockTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    startOnly();
  }
  // A ready thread of the highest priority: the slice end preempts for it.
  void startCompetitor() {
    EeThreadParams p;
    p.entry = kFnA;
    p.initPriority = 0;
    R5900Context caller;
    caller.reset();
    sched->startThread(sched->createThread(p), 0, caller, false);
    rt->budget().pollRequest = 0;
  }
};

TEST_F(ClockTest, BudgetStopsAtTheNextEventAndAChargeOfZeroCountsOne) {
  EXPECT_FALSE(sched->accountCycles(0));
  EXPECT_EQ(sched->cycle(), 1u);
  // The batch limit (no timers) bounds the first budget.
  EXPECT_EQ(rt->budget().cycleBudget, 8192u - 1);
  // Charge on the fast path up to the event, as translated code does.
  u64 charges = 0;
  while (!chargeCycles(rt.get(), 1000)) ++charges;
  EXPECT_GE(sched->cycle(), 4915200u);
  EXPECT_LT(sched->cycle(), 4915200u + 1000);
  EXPECT_EQ(rt->budget().pollRequest, 1u);
  EXPECT_GT(charges, 4000u);
}

TEST_F(ClockTest, ChargeEqualToTheBudgetGoesToTheScheduler) {
  sched->accountCycles(1);
  const u32 budget = rt->budget().cycleBudget;
  const u64 before = sched->cycle();
  chargeCycles(rt.get(), budget);
  EXPECT_EQ(rt->budget().chargedCycles, 0u);  // taken by accountCycles, not the fast path
  EXPECT_EQ(sched->cycle(), before + budget);
}

TEST_F(ClockTest, SliceEndRenewsWithoutCompetitorAndYieldsWithOne) {
  sched->enterKernel(&sched->findThread(1)->context, rt->rdram());
  const u64 end = sched->sliceEndCycle();
  while (sched->cycle() < end) sched->accountCycles(4096);
  EXPECT_GT(sched->sliceEndCycle(), end);  // renewed: nobody else ready
  EXPECT_FALSE(sched->preemptionPending());

  startCompetitor();
  bool yielded = false;
  for (int i = 0; i < 64 && !yielded; ++i) yielded = sched->accountCycles(4096) && sched->preemptionPending();
  EXPECT_TRUE(yielded);
}

// Calls that find pc at their entry take the callee as returned only when
// nothing below it yielded: every true answer of a charge is one count, on
// the event path and the preemption path alike, and a false one is none.
TEST_F(ClockTest, EveryTrueAnswerCountsOneGuestYield) {
  sched->enterKernel(&sched->findThread(1)->context, rt->rdram());
  startCompetitor();
  auto countAnswers = [&](auto&& charge, int calls, auto&& done) {
    const u32 before = rt->budget().guestYields;
    u32 answeredTrue = 0;
    for (int i = 0; i < calls && !done(); ++i) {
      answeredTrue += charge();
      rt->budget().pollRequest = 0;
    }
    EXPECT_GT(answeredTrue, 0u);
    EXPECT_EQ(rt->budget().guestYields - before, answeredTrue);
  };
  // The slice end with a competitor ready: the preemption path.
  countAnswers([&] { return sched->accountCycles(4096); }, 64, [&] { return sched->preemptionPending(); });
  EXPECT_TRUE(sched->preemptionPending());
  // Through the runtime's tail call, until the VBlank event came due.
  countAnswers([&] { return rt->pollScheduler(4096); }, 2000, [] { return false; });
}

// From a fresh start (EE time 0, slice end 0x10000, the first VBlank far
// off): one charge, then the budget must reach exactly the nearest of the
// batch limit, the slice end and the next event, or the charge answers true.
TEST_F(ClockTest, BudgetReachesExactlyTheNearestOfBatchSliceAndEvent) {
  struct Case {
    const char* name;
    u64 batchLimit;
    u64 eventAt;  // 0: no event of the case's own
    u32 charge;
    u32 budget;
    bool answer;
  };
  const Case cases[] = {
      {"batch room", 100, 0, 40, 60, false},
      {"batch reached: flushed, a new limit", 100, 0, 100, 8192, false},
      {"event one cycle ahead", 8192, 41, 40, 1, false},
      {"event reached", 8192, 40, 40, 0, true},
      {"event inside the batch", 8192, 8000, 1, 7999, false},
      {"slice one cycle ahead", 8192, 0, 0xFFFF, 1, false},
      {"slice reached alone: renewed", 8192, 0, 0x10000, 8192, false},
      {"event before the slice end", 8192, 0xFFFB, 0xFFFA, 1, false},
  };
  for (const Case& c : cases) {
    startOnly();
    rt->budget().pollRequest = 0;
    sched->hostThreadBatch().batchLimit = c.batchLimit;
    if (c.eventAt) sched->postTimedEvent(c.eventAt, 0, {EVENT_ALARM, 99, 0});
    EXPECT_EQ(sched->accountCycles(c.charge), c.answer) << c.name;
    EXPECT_EQ(rt->budget().cycleBudget, c.budget) << c.name;
    EXPECT_EQ(rt->budget().pollRequest, c.answer ? 1u : 0u) << c.name;
    EXPECT_EQ(sched->cycle(), c.charge) << c.name;
  }
}

// A load brings its own slice end: the first charge after it stops there,
// not at the slice the running scheduler had.
TEST_F(ClockTest, ALoadedStateChargesAgainstItsOwnSliceEnd) {
  sched->accountCycles(0xFFF0);  // the slice ends 16 cycles on
  std::vector<u8> blob;
  sched->saveState(blob);
  sched->accountCycles(0x10);  // ended and renewed: 0x10000 on
  ASSERT_GT(sched->sliceEndCycle(), 0x10000u);
  u64 offset = 0;
  ASSERT_TRUE(sched->loadState(blob.data(), blob.size(), offset));
  rt->budget().pollRequest = 0;
  EXPECT_FALSE(sched->accountCycles(1));
  EXPECT_EQ(rt->budget().cycleBudget, 15u);
}

TEST_F(ClockTest, FlushWithNothingChargedLeavesTheBatchAlone) {
  HostCycleBatch& b = sched->hostThreadBatch();
  b.batchLimit = 77;
  sched->flushCycles(0);
  EXPECT_EQ(b.batchLimit, 77u);
  sched->flushCycles(1);
  EXPECT_EQ(b.batchLimit, 8192u);  // no timer event
}

}  // namespace
