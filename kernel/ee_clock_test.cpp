#include "kernel/kernel_test_support.h"

namespace {

class ClockTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    startOnly();
  }
};

TEST_F(ClockTest, BudgetStopsAtTheNextEventAndAChargeOfZeroCountsOne) {
  EXPECT_FALSE(sched->accountCycles(0));
  EXPECT_EQ(sched->cycle(), 1u);
  // The batch limit (no timers) bounds the first budget.
  EXPECT_EQ(rt->budget.cycleBudget, 8192u - 1);
  // Charge on the fast path up to the event, as translated code does.
  u64 charges = 0;
  while (!chargeCycles(rt.get(), 1000)) ++charges;
  EXPECT_GE(sched->cycle(), 4915200u);
  EXPECT_LT(sched->cycle(), 4915200u + 1000);
  EXPECT_EQ(rt->budget.pollRequest, 1u);
  EXPECT_GT(charges, 4000u);
}

TEST_F(ClockTest, ChargeEqualToTheBudgetGoesToTheScheduler) {
  sched->accountCycles(1);
  const u32 budget = rt->budget.cycleBudget;
  const u64 before = sched->cycle();
  chargeCycles(rt.get(), budget);
  EXPECT_EQ(rt->budget.chargedCycles, 0u);  // taken by accountCycles, not the fast path
  EXPECT_EQ(sched->cycle(), before + budget);
}

TEST_F(ClockTest, SliceEndRenewsWithoutCompetitorAndYieldsWithOne) {
  sched->enterKernel(&sched->findThread(1)->context, rt->rdram());
  const u64 end = sched->sliceEndCycle();
  while (sched->cycle() < end) sched->accountCycles(4096);
  EXPECT_GT(sched->sliceEndCycle(), end);  // renewed: nobody else ready
  EXPECT_FALSE(sched->preemptionPending());

  EeThreadParams p;
  p.entry = kFnA;
  p.initPriority = 0;
  R5900Context caller;
  caller.reset();
  sched->startThread(sched->createThread(p), 0, caller, false);
  rt->budget.pollRequest = 0;
  bool yielded = false;
  for (int i = 0; i < 64 && !yielded; ++i) yielded = sched->accountCycles(4096) && sched->preemptionPending();
  EXPECT_TRUE(yielded);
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
