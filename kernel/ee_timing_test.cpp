#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "kernel/kernel_test_probe.h"
#include "kernel/kernel_test_support.h"

namespace {

u64 csr(PS2Runtime& rt) { return rt.gsPrivilegedRegisters()[PS2_GS_CSR_SLOT]; }

// Guest time advances only through the queue: main sleeps, the idle wait
// jumps the clock to each due event, and the VSync callback records when
// each VBlank start and end happened.
TEST_F(KernelTest, VBlankChainCyclesFieldBitAndCallbackOrder) {
  std::vector<u64> starts;
  setHook(kFnMain, [&](R5900Context& c, u32) {
    sched->setVSyncCallback(kFnHandler, 0);
    sched->addHandler(0, INTC_CAUSE_VBLANK_START, kFnHandler2, true, 0, 0, 0);
    sched->addHandler(0, INTC_CAUSE_VBLANK_END, kFnHandler3, true, 0, 0, 0);
    sched->setVSyncFlag(0x1000, 0x1008);
    c.pc = kFnMain + kResumeOffset;
    sched->sleepThread();
  });
  setHook(kFnHandler, [&](R5900Context& c, u32) {
    starts.push_back(sched->cycle());
    trace("vsync " + std::to_string(a0(c)) + " field=" + std::to_string((csr(*rt) >> 13) & 1));
    c.pc = 0;
  });
  setHook(kFnHandler2, [&](R5900Context& c, u32) {
    trace("start handler cause=" + std::to_string(a0(c)));
    c.pc = 0;
  });
  setHook(kFnHandler3, [&](R5900Context& c, u32) {
    trace("end handler at " + std::to_string(sched->cycle()));
    if (starts.size() == 2) sched->requestStop();
    c.pc = 0;
  });
  runScheduler();
  ASSERT_GE(starts.size(), 2u);
  // The handlers run a few dispatch charges after the event itself.
  EXPECT_GE(starts[0], 4915200u);
  EXPECT_LT(starts[0], 4915200u + 64);
  EXPECT_GE(starts[1], 2 * 4915200u);
  EXPECT_LT(starts[1], 2 * 4915200u + 64);
  EXPECT_EQ(log[0], "vsync 1 field=1");
  EXPECT_EQ(log[1], "start handler cause=2");
  EXPECT_EQ(log[3], "vsync 2 field=0");
  const u64 endAt = std::stoull(log[2].substr(std::strlen("end handler at ")));
  EXPECT_GE(endAt, 5062656u);
  EXPECT_LT(endAt, 5062656u + 64);
  // SetVSyncFlag arms one VBlank: the flag and counter are written once.
  u32 flag = 0;
  u64 counter = 0;
  std::memcpy(&flag, rt->rdram() + 0x1000, 4);
  std::memcpy(&counter, rt->rdram() + 0x1008, 8);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(counter, 1u);
}

TEST_F(KernelTest, FiftyHertzPeriod) {
  ::setenv("VELQUOR_VSYNC_HZ", "50", 1);
  startOnly();
  EXPECT_EQ(sched->cyclesPerVBlankPeriod(), 5898240u);
  auto events = sched->timedEventsCopy();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].cycle, 5898240u);
  EXPECT_EQ(sched->nextEvent(), 5898240u);
}

TEST_F(KernelTest, SpeedFactorClamps) {
  struct Case {
    float in, out;
  } cases[] = {{0.f, 1.f}, {-3.f, 1.f}, {NAN, 1.f}, {100.f, 16.f}, {0.1f, 0.25f}, {2.f, 2.f}};
  for (const auto& c : cases) {
    sched->setSpeedFactor(c.in);
    EXPECT_EQ(sched->speed(), c.out) << c.in;
  }
}

TEST_F(KernelTest, InterruptHandlersRunHeadFirstThenTailInOrder) {
  setHook(kFnMain, [&](R5900Context& c, u32) {
    sched->addHandler(0, 9, kFnHandler, false, 1, 0, 0);   // head
    sched->addHandler(0, 9, kFnHandler2, true, 2, 0, 0);   // tail
    sched->addHandler(0, 9, kFnHandler3, false, 3, 0, 0);  // head again: runs first
    const s32 skipped = sched->addHandler(0, 9, kFnHandler, true, 4, 0, 0);
    sched->setHandlerEnabled(0, static_cast<u32>(skipped), false);
    sched->setCauseEnabled(0, 10, false);
    sched->raiseInterrupt(0, 10);  // masked: status bit only
    sched->raiseInterrupt(0, 9);
    c.pc = kFnMain + kResumeOffset;
    if (a0(c) == 0) {
      c.gpr[GPR_A0].d[0] = 1;
      return;
    }
    sched->requestStop();
    c.pc = 0;
  });
  for (u32 h : {kFnHandler, kFnHandler2, kFnHandler3}) {
    setHook(h, [&](R5900Context& c, u32) {
      trace("arg " + std::to_string(c.gprLow32(GPR_A1)));
      c.pc = 0;
    });
  }
  startOnly();
  sched->findThread(1)->context.gpr[GPR_A0].d[0] = 0;
  sched->run();
  EXPECT_EQ(joined().substr(0, 17), "arg 3\narg 1\narg 2");
  u32 stat = 0;
  rt->read32(PS2_REG_INTC_STAT, stat);
  EXPECT_EQ(stat & ((1u << 9) | (1u << 10)), (1u << 9) | (1u << 10));
}

// A handler's negative return ends its interrupt's chain, on both
// controllers; zero and positive returns go on. Each raise is a new chain.
TEST_F(KernelTest, NegativeHandlerReturnEndsTheChain) {
  const u32 fns[] = {kFnHandler, kFnHandler2, kFnHandler3, kFnA};
  struct Case {
    const char* name;
    u8 controller;
    u32 cause;
    u32 returns[4];
    const char* log;
  } cases[] = {
      {"INTC second returns -1", 0, 9, {0, 0xFFFFFFFF, 0, 0}, "1 2 1 2 1 2 "},
      {"INTC console words", 0, 10, {0x01234567, 0x76543210, 0x89ABCDEF, 0xDEADBEEF}, "1 2 3 1 2 3 1 2 3 "},
      {"INTC all run", 0, 11, {0, 1, 0x7FFFFFFF, 0}, "1 2 3 4 1 2 3 4 1 2 3 4 "},
      {"DMAC first returns negative", 1, 5, {0x80000000, 0, 0, 0}, "1 1 1 "},
  };
  std::string seen[std::size(cases)];
  setHook(kFnMain, [&](R5900Context& ctx, u32 step) {
    if (step == 0) {
      for (const Case& c : cases) {
        for (u32 k = 0; k < 4; ++k) sched->addHandler(c.controller, c.cause, fns[k], true, k, 0, 0);
      }
      for (const Case& c : cases) {
        for (int n = 0; n < 3; ++n) sched->raiseInterrupt(c.controller, static_cast<s32>(c.cause));
      }
      ctx.pc = kFnMain + kResumeOffset;
      return;
    }
    sched->requestStop();
    ctx.pc = 0;
  });
  for (u32 h : fns) {
    setHook(h, [&](R5900Context& ctx, u32) {
      const u32 k = ctx.gprLow32(GPR_A1);
      for (size_t i = 0; i < std::size(cases); ++i) {
        // Causes differ between the cases, so the cause names the case.
        if (cases[i].cause != a0(ctx)) continue;
        seen[i] += std::to_string(k + 1) + " ";
        ctx.gpr[GPR_V0].d[0] = static_cast<u64>(static_cast<s64>(static_cast<s32>(cases[i].returns[k])));
      }
      ctx.pc = 0;
    });
  }
  runScheduler();
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(seen[i], cases[i].log) << cases[i].name;
}

TEST_F(KernelTest, AlarmsFireInOrderAndReleasedOnesNever) {
  setHook(kFnMain, [&](R5900Context& c, u32) {
    const s32 late = sched->setAlarm(10, kFnHandler, 0xAA, 0, 0);
    const s32 early = sched->setAlarm(0, kFnHandler, 0xBB, 0, 0);  // 0 ticks fires after one
    const s32 gone = sched->setAlarm(5, kFnHandler, 0xCC, 0, 0);
    trace("ids " + std::to_string(late) + " " + std::to_string(early) + " " + std::to_string(gone));
    const s32 firstRelease = sched->releaseAlarm(gone);
    const s32 secondRelease = sched->releaseAlarm(gone);
    trace("release " + std::to_string(firstRelease) + " " + std::to_string(secondRelease));
    trace("no function " + std::to_string(sched->setAlarm(1, 0x140000, 0, 0, 0)));
    c.pc = kFnMain + kResumeOffset;
    sched->sleepThread();
  });
  setHook(kFnHandler, [&](R5900Context& c, u32) {
    trace("alarm id=" + std::to_string(a0(c)) + " ticks=" + std::to_string(c.gprLow32(GPR_A1)) +
          " common=" + std::to_string(c.gprLow32(GPR_A2)) + " at=" + std::to_string(sched->cycle() / 18875));
    if (c.gprLow32(GPR_A2) == 0xAA) sched->requestStop();
    c.pc = 0;
  });
  runScheduler();
  EXPECT_EQ(joined(),
            "ids 1 2 3\n"
            "release 0 -1\n"
            "no function -1\n"
            "alarm id=2 ticks=0 common=187 at=1\n"
            "alarm id=1 ticks=10 common=170 at=10");
}

TEST_F(KernelTest, InvocationStacksAreCachedPerThreadAndDepth) {
  startOnly();
  sched->enterKernel(&sched->findThread(1)->context, rt->rdram());
  const u32 first = sched->acquireInvocationStack();
  EXPECT_NE(first, 0u);
  EXPECT_EQ(sched->acquireInvocationStack(), first);
  sched->findThread(1)->frames.push_back(GuestCallbackRecord::make(0, kFnHandler, 0, {}));
  const u32 nested = sched->acquireInvocationStack();
  EXPECT_NE(nested, first);
  // Memory exhausted and every cached slot in use by a live frame.
  heap.configureGuestHeap(0x1FF8000, 0x1FF8000);  // heap empty
  while (heap.guestAllocAligned(16, 16) != 0) {
  }  // aligned region used up
  sched->findThread(1)->frames.push_back(GuestCallbackRecord::make(0, kFnHandler, 0, {}));
  testing::internal::CaptureStderr();
  try {
    sched->acquireInvocationStack();
    FAIL() << "expected exhaustion";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "EE invocation stack space exhausted");
  }
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[velquor:invstack-reuse-fail] thread=1 depth=2"),
            std::string::npos);
}

TEST_F(KernelTest, InvocationStacksNeverShareTheBootStack) {
  R5900Context boot;
  boot.reset();
  boot.pc = kFnMain;
  boot.gpr[GPR_SP].d[0] = 0x1FFFF00;  // boot stack inside the aligned region
  sched->start(rt->rdram(), boot);
  sched->enterKernel(&sched->findThread(1)->context, rt->rdram());
  const u32 top = sched->acquireInvocationStack();
  ASSERT_NE(top, 0u);
  const u32 low = top + 16 - EE_INVOCATION_STACK_SIZE;
  EXPECT_TRUE(low >= 0x1FFFF00 || top + 16 <= 0x1FF8000) << std::hex << low << ".." << top;
}

TEST_F(KernelTest, TurboRunsFasterThanRealTime) {
  setHook(kFnMain, [&](R5900Context& c, u32) {
    if (sched->vblankCount() >= 120) {
      sched->requestStop();
      c.pc = 0;
      return;
    }
    c.pc = kFnMain;
    sched->waitForEvent(sched->vblankCount(), -1, nullptr);
  });
  const auto t0 = std::chrono::steady_clock::now();
  runScheduler();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(sched->vblankCount(), 120u);
  EXPECT_LT(s, 1.0);  // 2 s of guest time
}

// Paced runs cannot get ahead of real time; a host stall of three periods
// re-anchors the schedule instead of producing a burst of quick VBlanks.
TEST_F(KernelTest, PacingHoldsRealTimeAndDoesNotBurstAfterAStall) {
  ::unsetenv("VELQUOR_TURBO");
  sched = std::make_unique<EeScheduler>(*rt, rt->budget(), rt->kernelBinding(), heap);
  rt->attachKernel(sched.get());
  std::vector<double> at;
  const auto t0 = std::chrono::steady_clock::now();
  setHook(kFnMain, [&](R5900Context& c, u32) {
    at.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (sched->vblankCount() == 10) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (sched->vblankCount() >= 20) {
      sched->requestStop();
      c.pc = 0;
      return;
    }
    c.pc = kFnMain;
    sched->waitForEvent(sched->vblankCount(), -1, nullptr);
  });
  runScheduler();
  ASSERT_EQ(at.size(), 21u);
  EXPECT_GE(at[10], 10 / 60.0 - 0.002);
  // Catching up would squeeze the three missed periods into the next few.
  EXPECT_GT(at[20] - at[11], 9 * 0.9 / 60);
}

TEST_F(KernelTest, WaitForVBlankAnswersAtOnceWithZeroTimeout) {
  startOnly();
  EXPECT_FALSE(sched->waitForVBlank(0, 0));
  EXPECT_TRUE(sched->waitForVBlank(5, 0));
  sched->requestStop();
  EXPECT_FALSE(sched->waitForVBlank(0, 1000));  // a stop ends the wait
}

// At twice the speed, VBlank k is due trunc(1e9 / 120 * k) ns after the anchor and
// its end half a pulse (250 us) after its start.
TEST_F(KernelTest, DoubleSpeedHalvesVBlankDeadlinesAndThePulse) {
  startOnly();
  sched->setSpeedFactor(2.0f);
  const s64 anchor = sched->hostDeadlineForVBlanks(0);
  EXPECT_EQ(sched->hostDeadlineForVBlanks(1) - anchor, 8333333);
  EXPECT_EQ(sched->hostDeadlineForVBlanks(3) - anchor, 25000000);
  // A VBlank start taken in turbo (due at once) posts its end one half pulse later.
  auto& events = EeSchedulerTimingProbe::events(*sched);
  events.clear();
  const s64 startDeadline = anchor + 10000000000ll;
  sched->postTimedEvent(sched->cycle(), startDeadline, {EVENT_VBLANK_START, 0, 0});
  sched->processDueEvents();
  auto end = std::find_if(events.begin(), events.end(),
                          [](const EeTimedEvent& e) { return e.payload.kind == EVENT_VBLANK_END; });
  ASSERT_NE(end, events.end());
  EXPECT_EQ(end->deadlineNs - startDeadline, 250000);
  sched->requestStop();
}

// Nothing runnable: a timer 1000 cycles ahead beats a VBlank 100000 ahead, the wait
// lasts until 1000 cycles' worth of host time (3391 ns at speed 1) and the clock jumps there.
TEST_F(KernelTest, IdleWaitJumpsToATimerDueBeforeTheVBlank) {
  startOnly();
  EeSchedulerTimingProbe::setTurbo(*sched, false);
  EXPECT_EQ(sched->cyclesToNs(1000), 3391);
  constexpr u32 kT0 = 0x10000000;
  rt->writeHwRegister(kT0 + 0x00, 0);    // count
  rt->writeHwRegister(kT0 + 0x20, 500);  // compare: 500 bus ticks = 1000 EE cycles
  rt->writeHwRegister(kT0 + 0x10, TIMER_MODE_CUE | TIMER_MODE_CMPE);
  ASSERT_EQ(rt->cyclesUntilTimerEvent(), 1000u);
  auto& events = EeSchedulerTimingProbe::events(*sched);
  events.clear();
  const u64 before = sched->cycle();
  sched->postTimedEvent(before + 100000, std::numeric_limits<s64>::max() / 2, {EVENT_VBLANK_START, 0, 0});
  const auto t0 = std::chrono::steady_clock::now();
  sched->idleWait();
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(sched->cycle() - before, 1000u);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count(), 3391);
  sched->requestStop();
}

}  // namespace
