/*
 * Each test puts hooks at guest addresses and lets the scheduler call them as guest functions. A
 * hook gets its context and a step number, 0 at the entry and 1 at the resume offset, and steers
 * by setting pc: the resume offset brings it back later, and 0 ends it. Hooks share captured
 * locals with the test body and write trace lines that are compared as one text. A hook or the
 * host task has to call requestStop, or the run would not return. The last test needs no kernel
 * and checks how an environment variable is parsed.
 */
#include <type_traits>

#include "kernel/kernel_test_support.h"

namespace {

static_assert(!std::is_base_of_v<std::exception, EeDispatcherTransfer>,
              "the transfer must pass through catch (std::exception&)");

TEST_F(KernelTest, StartMakesThreadOneReadyAndTheLoopRunsItToTheEnd) {
  startOnly();
  const EeThread* t = sched->findThread(1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->status, THS_READY);
  EXPECT_EQ(t->currentPriority, 0);
  EXPECT_EQ(t->entry, kFnMain);
  ASSERT_EQ(sched->readyQueue(0).size(), 1u);

  setHook(kFnMain, [&](R5900Context& c, u32 step) {
    trace("main step " + std::to_string(step) + " sp=0x" + std::to_string(c.gprLow32(GPR_SP)));
    if (step == 0) {
      c.pc = kFnMain + kResumeOffset;  // returns to the loop; resumes through the table
      return;
    }
    // A's priority 1 is less urgent than main's 0, so starting A does not take the processor from
    // main. Main ends first, which is why it is DORMANT when A stops the run.
    EeThreadParams p;
    p.entry = kFnA;
    p.initPriority = 1;
    sched->startThread(sched->createThread(p), 0, c, false);
    c.pc = 0;  // main returns to address 0: the thread ends
  });
  setHook(kFnA, [&](R5900Context& c, u32) {
    trace("A stops the run");
    sched->requestStop();
    c.pc = 0;
  });
  sched->run();
  // The digits are decimal: 32505856 is 0x1F00000. Both steps show the same value, so main keeps
  // its stack pointer across the return to the loop.
  EXPECT_EQ(joined(), "main step 0 sp=0x32505856\nmain step 1 sp=0x32505856\nA stops the run");
  EXPECT_EQ(sched->findThread(1)->status, THS_DORMANT);
  EXPECT_TRUE(sched->hasExited());
}

// A deterministic trace through threads, a semaphore and the VSync callback:
// the waiter is woken once per VBlank by the callback's iSignalSema.
TEST_F(KernelTest, VSyncCallbackWakesASemaphoreWaiterEachVBlank) {
  s32 sema = 0;
  setHook(kFnMain, [&](R5900Context& c, u32 step) {
    if (step == 0) {
      sema = sched->createSema(0, 0, 0, 0);
      EeThreadParams p;
      p.entry = kFnA;
      p.initPriority = 10;
      p.stack = 0x400000;
      p.stackSize = 0x1000;
      s32 id = sched->createThread(p);
      trace("created " + std::to_string(id) + " sema " + std::to_string(sema));
      sched->setVSyncCallback(kFnHandler, 0);
      // pc is set before the calls that may give up the processor, because a woken thread
      // continues from pc and not from the line after the call.
      c.pc = kFnMain + kResumeOffset;
      sched->startThread(id, 7, c, false);
      sched->preemptIfNeeded(false);  // equal or lower priority: no switch
      sched->sleepThread();           // main sleeps for good
    }
    trace("main resumed");
    c.pc = 0;
  });
  int wakes = 0;
  setHook(kFnA, [&](R5900Context& c, u32 step) {
    if (step == 0) trace("A start arg=" + std::to_string(a0(c)) + " sp=0x" + std::to_string(c.gprLow32(GPR_SP)));
    if (step == 1) {
      trace("A woke v0=" + std::to_string(v0(c)) + " vblank=" + std::to_string(sched->vblankCount()));
      if (++wakes == 3) {
        sched->requestStop();
        c.pc = 0;
        return;
      }
    }
    // After a wake A enters at the resume offset, which is step 1, so the start line is traced
    // once and each wake leads to the next wait.
    c.pc = kFnA + kResumeOffset;
    sched->waitSema(static_cast<u32>(sema));
  });
  setHook(kFnHandler, [&](R5900Context& c, u32) {
    trace("vsync a0=" + std::to_string(a0(c)) + " interrupt=" + std::to_string(sched->inInterrupt()) +
          " thread=" + std::to_string(sched->currentThreadId()));
    sched->signalSema(static_cast<u32>(sema), true);
    c.pc = 0;  // jr ra with ra = 0 ends the frame
  });
  runScheduler();
  // A's stack is 0x1000 bytes at 0x400000, so sp starts at its top, 0x401000, which is 4198400 in
  // decimal. The v0 of 1 after each wait equals the semaphore's id.
  EXPECT_EQ(joined(),
            "created 2 sema 1\n"
            "A start arg=7 sp=0x4198400\n"
            "vsync a0=1 interrupt=1 thread=-1\n"
            "A woke v0=1 vblank=1\n"
            "vsync a0=2 interrupt=1 thread=-1\n"
            "A woke v0=1 vblank=2\n"
            "vsync a0=3 interrupt=1 thread=-1\n"
            "A woke v0=1 vblank=3");
  // The callback ran on a carrier thread: no thread was ready at the VBlank.
  EXPECT_EQ(sched->findThread(-1)->status, THS_DORMANT);
  EXPECT_EQ(sched->findThread(1)->status, THS_WAIT);
}

TEST_F(KernelTest, FunctionlessPcEndsTheThreadButOnlyTheFrameInsideACallback) {
  testing::internal::CaptureStderr();
  setHook(kFnMain, [&](R5900Context& c, u32 step) {
    if (step == 0) {
      EeThreadParams p;
      p.entry = kFnA;
      p.initPriority = 5;
      s32 id = sched->createThread(p);
      c.pc = kFnMain + kResumeOffset;
      sched->startThread(id, 0, c, false);
      // Nothing is hooked at 0x140000, so the callback's frame ends at once. Main's pc already
      // points at the resume offset, so main goes on with step 1.
      sched->invokeGuestCallback(GuestCallbackRecord::make(CALLBACK_SYSCALL_OVERRIDE, 0x140000, 0, {}));
    }
    trace("main continues after its callback frame ended");
    sched->requestStop();
    c.pc = 0;
  });
  setHook(kFnA, [&](R5900Context& c, u32) {
    trace("A jumps nowhere");
    c.pc = 0x150000;  // no function there
  });
  runScheduler();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(joined(), "main continues after its callback frame ended");
  (void)sched;
}

TEST_F(KernelTest, PausedLoopRunsHostTasksAndStopEndsIt) {
  int ran = 0;
  // Nothing lifts the pause again, so the run can return only because this task gets its turn and
  // asks for the stop.
  sched->setHostTask([&] {
    ++ran;
    sched->requestStop();
  });
  setHook(kFnMain, [&](R5900Context& c, u32) {
    sched->setPaused(true);
    sched->requestHostTask();  // on the game thread: only flags it
    c.pc = kFnMain;
  });
  runScheduler();
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(sched->hasExited());
}

// The samples follow a forced build, two unforced ones in the same VBlank, and another forced one.
// Sequence numbers such as 5, 5, 6 pass, since the unforced calls add nothing.
TEST_F(KernelTest, SnapshotIsBuiltOncePerVBlankUnlessForced) {
  std::vector<u64> seq;
  auto sample = [&] {
    EeDebugSnapshot s;
    sched->debugSnapshot(s);
    seq.push_back(s.sequence);
    return s;
  };
  setHook(kFnMain, [&](R5900Context& c, u32) {
    sched->publishDebugSnapshot(true);
    sample();
    sched->publishDebugSnapshot(false);
    sched->publishDebugSnapshot(false);
    sample();
    sched->publishDebugSnapshot(true);
    EeDebugSnapshot s = sample();
    EXPECT_EQ(s.currentThreadId, 1u);
    ASSERT_EQ(s.threads.size(), 1u);
    EXPECT_EQ(s.threads[0].pc, kFnMain);
    EXPECT_EQ(s.threads[0].status, THS_RUN);
    sched->requestStop();
    c.pc = 0;
  });
  runScheduler();
  ASSERT_EQ(seq.size(), 3u);
  EXPECT_EQ(seq[0], seq[1]);
  EXPECT_EQ(seq[2], seq[1] + 1);
}

TEST(EeSchedulerEnv, VSyncRateParsing) {
  // Positive numbers are clamped to 30 to 120, so 200 gives 120 and 10 gives 30. Unset, empty,
  // zero, negative or partly numeric text gives 60.
  struct Case {
    const char* text;
    u64 hz;
  } cases[] = {{nullptr, 60}, {"", 60}, {"50", 50}, {"200", 120}, {"10", 30}, {"abc", 60}, {"60x", 60},
               {"0", 60},     {"-5", 60}, {"120", 120}};
  for (const auto& c : cases) {
    if (c.text) {
      ::setenv("VELQUOR_VSYNC_HZ", c.text, 1);
    } else {
      ::unsetenv("VELQUOR_VSYNC_HZ");
    }
    EXPECT_EQ(EeScheduler::readVSyncHz(), c.hz) << (c.text ? c.text : "(unset)");
  }
  ::unsetenv("VELQUOR_VSYNC_HZ");
}

}  // namespace
