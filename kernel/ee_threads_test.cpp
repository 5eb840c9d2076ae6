#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/kernel_test_probe.h"
#include "kernel/kernel_test_support.h"
#include "platform/env_flags.h"

namespace {

class ThreadTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    startOnly();
  }
  s32 create(s32 priority, u32 stack = 0, u32 size = 0) {
    EeThreadParams p;
    p.entry = kFnA;
    p.initPriority = priority;
    p.stack = stack;
    p.stackSize = size;
    return sched->createThread(p);
  }
};

TEST_F(ThreadTest, IdsRunFrom2To255AndThenRunOut) {
  for (s32 expect = 2; expect <= 255; ++expect) ASSERT_EQ(create(10), expect);
  EXPECT_EQ(create(10), KE_ERROR);
  u32 stack = 0;
  ASSERT_EQ(sched->deleteThread(7, stack), 0);
  EXPECT_EQ(create(10), 7);  // the search resumes after 255 and finds the freed id
}

// A lookup right before a delete must not answer for the id's next thread
// with the deleted one's record.
TEST_F(ThreadTest, AReusedIdFindsItsNewThread) {
  const s32 id = create(10);
  ASSERT_EQ(sched->findThread(id)->initPriority, 10);
  u32 stack = 0;
  ASSERT_EQ(sched->deleteThread(id, stack), 0);
  EXPECT_EQ(sched->findThread(id), nullptr);
  for (s32 next = create(20); next != id; next = create(20)) ASSERT_GT(next, 0);
  ASSERT_NE(sched->findThread(id), nullptr);
  EXPECT_EQ(sched->findThread(id)->initPriority, 20);
}

TEST_F(ThreadTest, PriorityChecks) {
  EXPECT_EQ(create(128), KE_ILLEGAL_PRIORITY);
  EXPECT_EQ(create(-1), KE_ILLEGAL_PRIORITY);
  const s32 id = create(0);
  EXPECT_GT(id, 0);
  s32 old = -1;
  EXPECT_EQ(sched->changeThreadPriority(id, 0, false, old), KE_ILLEGAL_PRIORITY);
  EXPECT_EQ(sched->changeThreadPriority(id, 128, false, old), KE_ILLEGAL_PRIORITY);
  EXPECT_EQ(sched->changeThreadPriority(99, 5, false, old), KE_UNKNOWN_THID);
  EXPECT_EQ(sched->changeThreadPriority(id, 5, false, old), 0);
  EXPECT_EQ(old, 0);
  EXPECT_EQ(sched->findThread(id)->initPriority, 0);  // never changed
}

// Ready lookups over priorities on both sides of 63/64 and the ends: a
// thread counts for its own priority and every lower one (higher number),
// the highest ready priority comes out first, and a thread taken off its
// queue no longer counts. Thread 1 (priority 0) is taken off first; each
// case leaves one thread of its priority ready for the cases after it.
TEST_F(ThreadTest, ReadyLookupsFindTheHighestReadyPriority) {
  ASSERT_EQ(sched->popNextReady()->id, 1);
  EXPECT_FALSE(sched->hasReadyAtOrAbove(127));
  EXPECT_EQ(sched->popNextReady(), nullptr);
  R5900Context caller;
  caller.reset();
  struct Case {
    s32 priority;
    std::vector<s32> notAbove;  // answers false here
    std::vector<s32> atOrAbove;  // answers true here
  };
  const Case cases[] = {
      {127, {126, 64, 0}, {127, 200}},
      {64, {63, 0, -5}, {64, 65, 127}},
      {63, {62, 0}, {63, 64, 127}},
      {1, {0}, {1, 63, 64}},
      {0, {}, {0, -5}},
  };
  for (const Case& c : cases) {
    const s32 id = create(c.priority);
    ASSERT_EQ(sched->startThread(id, 0, caller, false), 0) << c.priority;
    for (s32 p : c.notAbove) EXPECT_FALSE(sched->hasReadyAtOrAbove(p)) << c.priority << " at " << p;
    for (s32 p : c.atOrAbove) EXPECT_TRUE(sched->hasReadyAtOrAbove(p)) << c.priority << " at " << p;
    EXPECT_EQ(sched->popNextReady()->id, id) << c.priority;
    EXPECT_FALSE(sched->hasReadyAtOrAbove(c.priority)) << c.priority;
    // Back in its queue, for the next case's "at or above" answers.
    ASSERT_EQ(sched->startThread(create(c.priority), 0, caller, false), 0);
  }
  // Highest first, then by priority down to 127; removal clears the bit.
  std::vector<s32> order;
  while (EeThread* t = sched->popNextReady()) order.push_back(t->currentPriority);
  EXPECT_EQ(order, (std::vector<s32>{0, 1, 63, 64, 127}));
}

TEST_F(ThreadTest, StartThreadPlacesTheStack) {
  R5900Context caller;
  caller.reset();
  caller.gpr[GPR_SP].d[0] = 0x1FF0;
  caller.gpr[GPR_GP].d[0] = 0x123450;
  const s32 noStack = create(10);
  ASSERT_EQ(sched->startThread(noStack, 3, caller, false), 0);
  const R5900Context& a = sched->findThread(noStack)->context;
  EXPECT_EQ(a.gprLow32(GPR_SP), 0x1FF0u);
  EXPECT_EQ(a.gprLow32(GPR_GP), 0x123450u);
  EXPECT_EQ(a.gprLow32(GPR_A0), 3u);
  EXPECT_EQ(a.gprLow32(GPR_RA), 0u);
  EXPECT_EQ(a.pc, kFnA);

  const s32 withStack = create(10, 0x200000, 0x1008);
  ASSERT_EQ(sched->startThread(withStack, 0, caller, false), 0);
  EXPECT_EQ(sched->findThread(withStack)->context.gprLow32(GPR_SP), 0x201000u);
  EXPECT_EQ(sched->startThread(withStack, 0, caller, false), KE_NOT_DORMANT);
  EXPECT_EQ(sched->startThread(77, 0, caller, false), KE_UNKNOWN_THID);
}

TEST_F(ThreadTest, SuspendAndResumeCountsAndStates) {
  R5900Context caller;
  caller.reset();
  const s32 id = create(10);
  ASSERT_EQ(sched->startThread(id, 0, caller, false), 0);
  EXPECT_EQ(sched->suspendThread(id, false), 0);
  EXPECT_EQ(sched->suspendThread(id, false), 0);
  EXPECT_EQ(sched->findThread(id)->status, THS_SUSPEND);
  EXPECT_TRUE(sched->readyQueue(10).empty());
  EXPECT_EQ(sched->resumeThread(id, false), 0);
  EXPECT_EQ(sched->findThread(id)->status, THS_SUSPEND);
  EXPECT_EQ(sched->resumeThread(id, false), 0);
  EXPECT_EQ(sched->findThread(id)->status, THS_READY);
  EXPECT_EQ(sched->readyQueue(10).back(), id);
  EXPECT_EQ(sched->resumeThread(id, false), KE_NOT_SUSPEND);
  EXPECT_EQ(sched->resumeThread(0, false), KE_ILLEGAL_THID);
  const s32 dormant = create(10);
  EXPECT_EQ(sched->suspendThread(dormant, false), KE_DORMANT);
}

TEST_F(ThreadTest, TerminateFreesAKernelStackAndDeleteRefusesThreadOne) {
  R5900Context caller;
  caller.reset();
  const s32 id = create(10, 0x300000, 0x1000);
  sched->findThread(id)->ownsStack = true;
  ASSERT_EQ(sched->startThread(id, 0, caller, false), 0);
  u32 stack = 0;
  EXPECT_EQ(sched->terminateThread(id, stack), 0);
  EXPECT_EQ(stack, 0x300000u);
  EXPECT_EQ(sched->findThread(id)->stack, 0u);
  EXPECT_EQ(sched->findThread(id)->status, THS_DORMANT);
  EXPECT_EQ(sched->terminateThread(id, stack), KE_DORMANT);
  EXPECT_EQ(sched->terminateThread(0, stack), KE_ILLEGAL_THID);
  EXPECT_EQ(sched->deleteThread(1, stack), KE_ILLEGAL_THID);
  EXPECT_EQ(sched->deleteThread(id, stack), 0);
  EXPECT_EQ(sched->findThread(id), nullptr);
}

// Equal priorities take turns at slice ends: each thread charges cycles in
// a loop the way translated back-edges do and yields when told to.
TEST_F(KernelTest, EqualPrioritiesRotateAtSliceEnds) {
  setHook(kFnMain, [&](R5900Context& c, u32) {
    for (u32 entry : {kFnA, kFnB}) {
      EeThreadParams p;
      p.entry = entry;
      p.initPriority = 20;
      s32 id = sched->createThread(p);
      sched->startThread(id, 0, c, false);
    }
    s32 old;
    c.pc = 0;
    sched->changeThreadPriority(1, 100, false, old);
  });
  auto spinner = [&](const char* name, u32 entry) {
    return [&, name, entry](R5900Context& c, u32) {
      trace(name);
      if (log.size() >= 6) sched->requestStop();
      for (;;) {
        if (chargeCycles(rt.get(), 32)) {
          c.pc = entry;  // loop head is the entry in this fixture
          return;
        }
      }
    };
  };
  setHook(kFnA, spinner("A", kFnA));
  setHook(kFnB, spinner("B", kFnB));
  runScheduler();
  ASSERT_GE(log.size(), 6u);
  // Between slice ends other events (VBlanks) also return to the loop; a
  // thread then continues, so collapse repeats before comparing.
  std::string order;
  for (const auto& l : log) {
    if (order.empty() || order.back() != l[0]) order += l;
  }
  EXPECT_EQ(order.substr(0, 4), "ABAB");
}

// The title's diagnostic lines under VELQUOR_VERBOSE_LOGS: its top thread
// starting, the main thread going to priority 1, and the rotations of its
// priority-20 frame loop once VBlank 163 is reached (the first 16 only here).
TEST_F(ThreadTest, VerboseLogsTraceTheTitlesThreads) {
  platform::verboseLogsSwitch().forceForTest(1);
  testing::internal::CaptureStderr();
  EeThreadParams p;
  p.entry = 0x11A6E0;
  p.initPriority = 30;
  const s32 top = sched->createThread(p);
  R5900Context caller;
  caller.reset();
  EeSchedulerTimingProbe::setCurrentThread(*sched, 1);
  ASSERT_EQ(sched->startThread(top, 0, caller, false), 0);
  s32 old = 0;
  ASSERT_EQ(sched->changeThreadPriority(1, 1, false, old), 0);
  ASSERT_EQ(sched->changeThreadPriority(1, 20, false, old), 0);
  sched->rotateReadyQueue(20, false);  // before VBlank 163: not logged
  EeSchedulerTimingProbe::setVBlankCount(*sched, 163);
  for (int k = 0; k < 20; ++k) {
    EeSchedulerTimingProbe::setCurrentThread(*sched, 1);
    sched->findThread(1)->status = THS_RUN;
    sched->rotateReadyQueue(20, false);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  platform::verboseLogsSwitch().forceForTest(-1);
  EXPECT_NE(err.find("[velquor:topthread-create] id=" + std::to_string(top) + " entry=0x11a6e0 priority=30"),
            std::string::npos) << err;
  EXPECT_NE(err.find("[velquor:topthread-start] id=" + std::to_string(top) + " priority=30 callerThread=1\n"),
            std::string::npos) << err;
  EXPECT_NE(err.find("[velquor:main-priority-change] id=1 old="), std::string::npos) << err;
  EXPECT_EQ(err.find("new=20"), std::string::npos) << "only the change to priority 1 is logged";
  size_t rotations = 0;
  for (size_t at = err.find("[velquor:rotate-cycle] n="); at != std::string::npos;
       at = err.find("[velquor:rotate-cycle] n=", at + 1))
    ++rotations;
  EXPECT_EQ(rotations, 16u) << err;
  EXPECT_NE(err.find("[velquor:rotate-cycle] n=1 tick=163 thread=1 prio=20 eeCycle="), std::string::npos) << err;
}

}  // namespace
