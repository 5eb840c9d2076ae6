/*
 * Exercises semaphores, event flags, wake-up counts and result addresses of the scheduler. Most
 * tests start the scheduler and call it directly, checking return codes and stored state. The
 * blocking test instead runs guest functions as hooks under the dispatcher and compares a trace of
 * who woke, in what order and with which result.
 */
#include <cstring>

#include "kernel/kernel_test_support.h"

namespace {

// These tests need a current thread but no running dispatcher, so the calls they make must not
// block.
class SyncTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    startOnly();
  }
};

TEST_F(SyncTest, SemaphoreCountsAndCodes) {
  EXPECT_EQ(sched->createSema(2, 1, 0, 0), KE_ERROR);
  EXPECT_EQ(sched->createSema(-1, 0, 0, 0), KE_ERROR);
  const s32 unlimited = sched->createSema(0, 0, 0, 0);
  const s32 binary = sched->createSema(1, 1, 0, 0);
  EXPECT_EQ(unlimited, 1);
  EXPECT_EQ(binary, 2);
  // A maximum of 0 sets no limit, so five signals in a row are all counted; the binary one
  // overflows at its second unit.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sched->signalSema(unlimited, false), unlimited);
  EXPECT_EQ(sched->findSema(unlimited)->count, 5);
  EXPECT_EQ(sched->signalSema(binary, false), KE_SEMA_OVF);
  EXPECT_EQ(sched->pollSema(binary), binary);
  EXPECT_EQ(sched->pollSema(binary), KE_SEMA_ZERO);
  EXPECT_EQ(sched->pollSema(99), KE_UNKNOWN_SEMID);
  EXPECT_EQ(sched->signalSema(99, false), KE_UNKNOWN_SEMID);
  EXPECT_EQ(sched->deleteSema(binary, false), binary);
  EXPECT_EQ(sched->deleteSema(binary, false), KE_UNKNOWN_SEMID);
}

TEST_F(SyncTest, EventFlagConditionsAndClearing) {
  const s32 f = sched->createEventFlag(0x5, 0, 0);
  u32 bits = 0;
  struct Case {
    u32 set, wanted, mode;
    s32 result;
    u32 after;
  } cases[] = {
      {0x5, 0x4, 0x00, 0, 0x5},                   // AND satisfied
      {0x5, 0x6, 0x00, KE_EVF_COND, 0x5},         // AND needs both
      {0x5, 0x6, EVF_MODE_OR, 0, 0x5},            // OR: any
      {0x5, 0x4, EVF_MODE_CLEAR, 0, 0x1},         // clear the wanted bits
      {0x5, 0x1, EVF_MODE_CLEAR | EVF_MODE_CLEAR_ALL, 0, 0x0},  // clear-all wins
  };
  for (const auto& c : cases) {
    // Mask 0 keeps no bits, so each case starts from an empty pattern whatever the one before it
    // left.
    sched->clearEventFlag(f, 0);
    sched->setEventFlag(f, c.set, false);
    EXPECT_EQ(sched->pollEventFlag(f, c.wanted, c.mode, bits), c.result) << c.wanted << "/" << c.mode;
    EXPECT_EQ(sched->findEventFlag(f)->bits, c.after);
  }
  sched->setEventFlag(f, 0x3, false);
  EXPECT_EQ(sched->clearEventFlag(f, ~1u), 0);
  // The last case left 0, so setting 3 and then keeping ~1 gives 2.
  EXPECT_EQ(sched->findEventFlag(f)->bits, 0x2u);
  EXPECT_EQ(sched->pollEventFlag(42, 1, 0, bits), KE_UNKNOWN_EVFID);
  EXPECT_EQ(sched->deleteEventFlag(f, false), 0);
}

// Waiters in FIFO order, wake results delivered in v0, -425 for deletes,
// -418 for a released wait, and AND waiters examined against the cleared
// pattern.
TEST_F(KernelTest, BlockingWaitsAndTheirResults) {
  s32 sema = 0, flag = 0;
  // Main is thread 1, and A, B and C become 2, 3 and 4. A hook sets the pc it resumes at before a
  // call that may block, because blocking leaves the hook by exception; the step then tells it
  // where it is.
  setHook(kFnMain, [&](R5900Context& c, u32 step) {
    switch (step) {
      case 0: {
        sema = sched->createSema(0, 0, 0, 0);
        flag = sched->createEventFlag(0, 0, 0);
        for (u32 entry : {kFnA, kFnB, kFnC}) {
          EeThreadParams p;
          p.entry = entry;
          p.initPriority = 10;
          sched->startThread(sched->createThread(p), 0, c, false);
        }
        s32 old;
        // Lowers main to 50 so that the three threads at 10 go first and block.
        sched->changeThreadPriority(1, 50, false, old);
        c.pc = kFnMain + kResumeOffset;
        sched->preemptIfNeeded(false);  // the three waiters run and block
        return;
      }
      case 1:
        trace("main: signal");
        // A is taken off the semaphore and given the id 1 as its result, but it does not run until
        // main gives way.
        sched->signalSema(sema, false);  // A gets the id
        trace("main: set 3");
        sched->setEventFlag(flag, 3, false);  // B (AND 1, clear-all) wakes; C (AND 3) stays
        trace("main: release C=" + std::to_string(sched->releaseWait(4, false)));
        // A is no longer waiting after the signal, so the release answers -416, while C was still
        // waiting for 3 and is released with 0.
        trace("main: release A=" + std::to_string(sched->releaseWait(2, false)));
        c.pc = kFnMain + 2 * kResumeOffset;
        sched->preemptIfNeeded(false);
        return;
      default:
        trace("main: delete sema " + std::to_string(sched->deleteSema(sema, false)));
        sched->requestStop();
        c.pc = 0;
    }
  });
  setHook(kFnA, [&](R5900Context& c, u32 step) {
    // The semaphore count is 0, so this wait leaves the hook and the lines after the block run
    // only on a resumed step.
    if (step == 0) {
      c.pc = kFnA + kResumeOffset;
      sched->waitSema(sema);
    }
    trace("A woke " + std::to_string(v0(c)));
    c.pc = kFnA + kResumeOffset;
    sched->waitSema(sema);
  });
  setHook(kFnB, [&](R5900Context& c, u32 step) {
    if (step == 0) {
      c.pc = kFnB + kResumeOffset;
      sched->waitEventFlag(flag, 1, EVF_MODE_CLEAR_ALL, 0x20000100);
    }
    u32 seen = 0;
    // Guest address 0x20000100 lands at offset 0x100 of RDRAM. It holds 3, the pattern before B's
    // clear-all took effect.
    std::memcpy(&seen, rt->rdram() + 0x100, 4);
    trace("B woke " + std::to_string(v0(c)) + " saw " + std::to_string(seen));
    c.pc = 0;
  });
  setHook(kFnC, [&](R5900Context& c, u32 step) {
    if (step == 0) {
      c.pc = kFnC + kResumeOffset;
      sched->waitEventFlag(flag, 3, 0, 0);
    }
    trace("C woke " + std::to_string(v0(c)));
    c.pc = 0;
  });
  runScheduler();
  EXPECT_EQ(joined(),
            "main: signal\n"
            "main: set 3\n"
            "main: release C=0\n"
            "main: release A=-416\n"
            "A woke 1\n"
            "B woke 0 saw 3\n"
            "C woke -418\n"
            "main: delete sema 1");
}

// Follows the wake-up count from outside the thread: a dormant thread is refused, a started one
// that is not asleep has each wake-up counted, and cancelWakeup returns the old count of 2 while
// clearing it.
TEST_F(SyncTest, SleepConsumesCountedWakeups) {
  const s32 id = [&] {
    EeThreadParams p;
    p.entry = kFnA;
    p.initPriority = 10;
    return sched->createThread(p);
  }();
  EXPECT_EQ(sched->wakeupThread(id, false), KE_DORMANT);
  EXPECT_EQ(sched->wakeupThread(0, false), KE_ILLEGAL_THID);
  R5900Context caller;
  caller.reset();
  sched->startThread(id, 0, caller, false);
  EXPECT_EQ(sched->wakeupThread(id, false), 0);
  EXPECT_EQ(sched->wakeupThread(id, false), 0);
  EXPECT_EQ(sched->findThread(id)->wakeupCount, 2u);
  EXPECT_EQ(sched->cancelWakeup(id), 2);
  EXPECT_EQ(sched->findThread(id)->wakeupCount, 0u);
}

TEST_F(SyncTest, ScratchpadResultAddressesWriteTheScratchpad) {
  const s32 f = sched->createEventFlag(0x9, 0, 0);
  sched->enterKernel(&sched->findThread(1)->context, rt->rdram());
  // Bit 0 of pattern 9 is set, so the call returns at once and writes the whole pattern, not just
  // the wanted bit.
  sched->waitEventFlag(f, 1, 0, 0x70000010);  // satisfied: no block
  u32 word = 0;
  std::memcpy(&word, rt->scratchpad() + 0x10, 4);
  EXPECT_EQ(word, 0x9u);
  // Four bytes from 0x01FFFFFE would end at 0x02000002, past the 32 MB of RDRAM. Bit 3 is set in
  // 9, so this call does not block either.
  sched->waitEventFlag(f, 8, 0, 0x01FFFFFE);  // would cross the end of RDRAM: not written
  sched->setVSyncFlag(0x70000020, 0x70000028);
  // The word is filled with ones first, so reading 0 afterwards proves that setVSyncFlag itself
  // clears the flag.
  std::memcpy(rt->scratchpad() + 0x20, "\xff\xff\xff\xff", 4);
  sched->setVSyncFlag(0x70000020, 0x70000028);
  std::memcpy(&word, rt->scratchpad() + 0x20, 4);
  EXPECT_EQ(word, 0u);
}

}  // namespace
