// IOP threads, semaphores and event flags: the exports on their own, then
// threads running guest code under the scheduler.
#include "iop/emu/kernel/iop_thread_manager.h"

#include <gtest/gtest.h>

#include "iop/emu/iop_emulator_impl.h"
#include "iop/emu/iop_test_support.h"

namespace halx::iop {
namespace {

using namespace test::enc;

constexpr uint32_t kBlock = 0x3000;
constexpr uint32_t kMinusOne = 0xFFFFFFFF;

struct ThreadFixture : ::testing::Test {
  test::FakeIopHost host;
  IopEmulator iop{host};
  IopEmulator::Impl& impl = iop.impl();
  IopThreadManager& threads = impl.threads;
  IopCpuContext caller;

  uint32_t call(IopCpuContext& ctx, int library, uint16_t number, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0,
                uint32_t a3 = 0) {
    ctx.gpr[kRegA0] = a0;
    ctx.gpr[kRegA1] = a1;
    ctx.gpr[kRegA2] = a2;
    ctx.gpr[kRegA3] = a3;
    bool served = library == 4   ? threads.handleThbase(number, ctx, impl.cycle)
                  : library == 5 ? threads.handleThsemap(number, ctx)
                                 : threads.handleThevent(number, ctx);
    EXPECT_TRUE(served) << library << ":" << number;
    return ctx.gpr[kRegV0];
  }
  int32_t create(uint32_t priority, uint32_t stackSize = 0x400, uint32_t entry = 0x1000) {
    const uint32_t block[5] = {0, 0, entry, stackSize, priority};
    for (uint32_t k = 0; k < 5; ++k) impl.memory.write32(kBlock + 4 * k, block[k]);
    return static_cast<int32_t>(call(caller, 4, 4, kBlock));
  }
  int32_t started(uint32_t priority) {
    const int32_t id = create(priority);
    call(caller, 4, 6, static_cast<uint32_t>(id));
    return id;
  }
  // Runs the picked thread's "call" with its own context, then ends its slice.
  IopThread& running() {
    IopThread* t = threads.pickRunnable(impl.cycle);
    EXPECT_NE(t, nullptr);
    return *t;
  }
  int32_t semaphore(int32_t count, int32_t max) {
    impl.memory.write32(kBlock + 8, static_cast<uint32_t>(count));
    impl.memory.write32(kBlock + 12, static_cast<uint32_t>(max));
    return static_cast<int32_t>(call(caller, 5, 4, kBlock));
  }
  int32_t flag(uint32_t bits) {
    impl.memory.write32(kBlock + 8, bits);
    return static_cast<int32_t>(call(caller, 6, 4, kBlock));
  }
};

TEST_F(ThreadFixture, CreationClampsPriorityAndStack) {
  const std::pair<uint32_t, uint32_t> priorities[] = {{0, 1}, {1, 1}, {126, 126}, {200, 126}, {0xFFFFFFFF, 126}};
  for (auto [given, expected] : priorities) EXPECT_EQ(threads.find(create(given))->priority, expected) << given;
  const int32_t small = create(10, 16);
  EXPECT_EQ(threads.find(small)->stackSize, 256u);
  EXPECT_EQ(impl.memory.findAllocation(threads.find(small)->stackAddress)->size, 320u);
  EXPECT_EQ(create(10, 0x100000), -400);
  EXPECT_EQ(create(10), 8);  // the failed creation still took an id
}

TEST_F(ThreadFixture, LowestPriorityThenLowestIdRunsWithoutRotation) {
  create(10);
  create(10);
  const int32_t three = started(10);
  create(10);
  const int32_t five = started(10);
  IopThread& first = running();
  EXPECT_EQ(first.id, three);
  call(first.context, 4, 16);  // yield
  threads.finishSlice(first, kThreadReturnSentinel);
  EXPECT_EQ(running().id, three);
  call(threads.find(three)->context, 4, 24);  // sleep
  threads.finishSlice(*threads.find(three), kThreadReturnSentinel);
  EXPECT_EQ(running().id, five);
}

TEST_F(ThreadFixture, DelaysSleepsAndWakeups) {
  const std::pair<uint32_t, uint64_t> delays[] = {{0, 1}, {1, 37}, {1000000, 36864000}};
  for (auto [micros, cycles] : delays) {
    const int32_t id = started(5);
    IopThread& t = running();
    ASSERT_EQ(t.id, id);
    call(t.context, 4, 33, micros);
    EXPECT_TRUE(t.context.yieldRequested);
    threads.finishSlice(t, kThreadReturnSentinel);
    EXPECT_EQ(t.wakeCycle, impl.cycle + cycles) << micros;
    EXPECT_EQ(threads.nextWakeCycle(kNever), impl.cycle + cycles);
    EXPECT_EQ(threads.pickRunnable(impl.cycle + cycles - 1), nullptr);
    EXPECT_EQ(threads.pickRunnable(impl.cycle + cycles), &t);
    threads.finishSlice(t, kThreadReturnSentinel);
    call(caller, 4, 10, static_cast<uint32_t>(id));  // terminate
  }
  const int32_t sleeper = started(5);
  IopThread& t = running();
  call(t.context, 4, 24);
  threads.finishSlice(t, kThreadReturnSentinel);
  call(caller, 4, 25, static_cast<uint32_t>(sleeper));
  call(caller, 4, 25, static_cast<uint32_t>(sleeper));
  EXPECT_EQ(t.wakeupCount, 1);
  EXPECT_EQ(&running(), &t);
  call(t.context, 4, 24);  // returns at once, using up the wake-up
  EXPECT_FALSE(t.context.yieldRequested);
  EXPECT_EQ(t.wakeupCount, 0);
}

TEST_F(ThreadFixture, DeletingTheRunningThreadIsRefusedAndExitDeleteFreesIt) {
  const int32_t id = started(5);
  IopThread& t = running();
  EXPECT_EQ(call(t.context, 4, 5, static_cast<uint32_t>(id)), kMinusOne);
  EXPECT_EQ(threads.threadCount(), 1u);
  const uint32_t stack = t.stackAddress;
  call(t.context, 4, 9);
  threads.finishSlice(t, kThreadReturnSentinel);
  EXPECT_EQ(threads.threadCount(), 0u);
  EXPECT_FALSE(impl.memory.findAllocation(stack));
  EXPECT_EQ(call(caller, 4, 5, 99), kMinusOne);
}

TEST_F(ThreadFixture, Semaphores) {
  const int32_t full = semaphore(1, 1);
  call(caller, 5, 6, static_cast<uint32_t>(full));
  EXPECT_EQ(threads.semaphore(full)->count, 1);
  const int32_t empty = semaphore(0, 1);
  const int32_t a = started(20), b = started(20);
  for (int k = 0; k < 2; ++k) {
    IopThread& t = running();
    call(t.context, 5, 8, static_cast<uint32_t>(empty));
    threads.finishSlice(t, kThreadReturnSentinel);
  }
  EXPECT_EQ(threads.find(a)->state, IopThreadState::WaitingSemaphore);
  call(caller, 5, 6, static_cast<uint32_t>(empty));
  EXPECT_EQ(threads.find(a)->state, IopThreadState::Ready);  // the first created
  EXPECT_EQ(threads.find(b)->state, IopThreadState::WaitingSemaphore);
  EXPECT_EQ(call(caller, 5, 9, static_cast<uint32_t>(empty)), static_cast<uint32_t>(-419));
  call(caller, 5, 5, static_cast<uint32_t>(empty));  // deletion releases the waiter with -1
  EXPECT_EQ(threads.find(b)->state, IopThreadState::Ready);
  EXPECT_EQ(threads.find(b)->context.gpr[kRegV0], kMinusOne);
  EXPECT_EQ(call(caller, 5, 8, static_cast<uint32_t>(empty)), kMinusOne);
}

TEST_F(ThreadFixture, EventFlags) {
  const int32_t f = flag(0x1);
  const int32_t a = started(20), b = started(20);
  for (uint32_t result : {0x4000u, 0x4004u}) {
    IopThread& t = running();
    call(t.context, 6, 10, static_cast<uint32_t>(f), 0x3, 0x10, result);
    threads.finishSlice(t, kThreadReturnSentinel);
  }
  EXPECT_EQ(threads.find(a)->state, IopThreadState::WaitingEventFlag);
  call(caller, 6, 6, static_cast<uint32_t>(f), 0x2);
  EXPECT_EQ(threads.find(a)->state, IopThreadState::Ready);
  EXPECT_EQ(impl.memory.read32(0x4000), 0x3u);
  EXPECT_EQ(threads.find(b)->state, IopThreadState::WaitingEventFlag);  // the walk stopped at cleared bits
  EXPECT_EQ(call(caller, 6, 11, static_cast<uint32_t>(f), 0, 0), static_cast<uint32_t>(kIopEventFlagCannotWait));
  EXPECT_EQ(call(caller, 6, 10, static_cast<uint32_t>(f), 0x3, 0), static_cast<uint32_t>(kIopEventFlagCannotWait));
  call(caller, 6, 5, static_cast<uint32_t>(f));
  EXPECT_EQ(threads.find(b)->state, IopThreadState::Ready);
  EXPECT_EQ(threads.find(b)->context.gpr[kRegV0], kMinusOne);
}

// A call that readies a thread of higher priority than the running one ends
// the running one's slice as it returns, from a handler too (its own context
// is not the one asked to yield); an equal or lower one waits its turn.
TEST_F(ThreadFixture, ReadyingAHigherPriorityThreadPreemptsTheCaller) {
  struct Case {
    const char* what;
    int library;
    uint16_t wait, wake;  // the waiter's call, then the runner's
  } cases[] = {
      {"WakeupThread", 4, 24, 25}, {"iWakeupThread", 4, 24, 26}, {"SignalSema", 5, 8, 6},
      {"SetEventFlag", 6, 10, 6},  {"ReleaseWaitThread", 4, 24, 18},
  };
  for (const Case& c : cases) {
    for (uint32_t waiterPriority : {7u, 8u, 9u}) {
      impl.reset();
      const int32_t object = c.library == 5 ? semaphore(0, 1) : c.library == 6 ? flag(0) : 0;
      const int32_t waiter = started(waiterPriority);
      IopThread& w = running();
      ASSERT_EQ(w.id, waiter);
      call(w.context, c.library, c.wait, static_cast<uint32_t>(object), 1, 0, 0);
      threads.finishSlice(w, kThreadReturnSentinel);
      started(8);
      IopThread& runner = running();
      IopCpuContext handler;  // an interrupt handler running over the runner
      IopCpuContext& ctx = c.wake == 26 ? handler : runner.context;
      call(ctx, c.library, c.wake, static_cast<uint32_t>(c.library == 4 ? waiter : object), 1);
      EXPECT_EQ(runner.context.yieldRequested, waiterPriority < 8 ? 1 : 0) << c.what << " " << waiterPriority;
      EXPECT_EQ(handler.yieldRequested, 0) << c.what;
      EXPECT_EQ(threads.find(waiter)->state, IopThreadState::Ready) << c.what;
      threads.finishSlice(runner, kThreadReturnSentinel);
      EXPECT_EQ(running().id, waiterPriority <= 8 ? waiter : runner.id) << c.what << " " << waiterPriority;
    }
  }
}

// ReleaseWaitThread ends any wait with -418 and takes nothing; a thread that
// does not wait is refused. StartThread refuses a thread that is not dormant.
TEST_F(ThreadFixture, ReleasedWaitsTakeNothingAndOnlyDormantThreadsStart) {
  const int32_t sema = semaphore(0, 1), f = flag(0x1);
  struct Case {
    int library;
    uint16_t wait;
    int32_t object;
  } cases[] = {{4, 24, 0}, {4, 33, 1000}, {5, 8, sema}, {6, 10, f}};
  for (const Case& c : cases) {
    const int32_t id = started(20);
    IopThread& t = running();
    impl.memory.write32(0x4000, 0xAAAA);
    t.context.pc = 0x1040;  // where the wait returns to
    call(t.context, c.library, c.wait, static_cast<uint32_t>(c.object), 0x2, 0x10, 0x4000);
    threads.finishSlice(t, kThreadReturnSentinel);
    EXPECT_EQ(call(caller, 4, 6, static_cast<uint32_t>(id)), static_cast<uint32_t>(kIopNotDormant)) << c.wait;
    EXPECT_EQ(call(caller, 4, 18, static_cast<uint32_t>(id)), 0u) << c.wait;
    EXPECT_EQ(t.context.gpr[kRegV0], static_cast<uint32_t>(-418)) << c.wait;
    EXPECT_EQ(t.context.pc, 0x1040u) << "not restarted";
    EXPECT_EQ(call(caller, 4, 18, static_cast<uint32_t>(id)), static_cast<uint32_t>(kIopNotWaiting)) << c.wait;
    call(caller, 4, 10, static_cast<uint32_t>(id));  // terminate
  }
  EXPECT_EQ(threads.semaphore(sema)->count, 0) << "no unit taken or lost";
  EXPECT_EQ(impl.memory.read32(0x4000), 0xAAAAu) << "no bits reported";
  EXPECT_EQ(call(caller, 6, 11, static_cast<uint32_t>(f), 0x1, 0), 0u) << "the bits stay";
}

// Guest code under the scheduler: a thread counts in a loop, delaying 1 µs
// per round, and a second one returns at once and goes dormant.
TEST_F(ThreadFixture, ThreadsRunUnderTheScheduler) {
  IopMemory& m = impl.memory;
  test::writeImportDescriptor(m, 0x5000, "thbase", 0x0101, {33});
  const uint32_t loop[] = {
      lw(8, 0, 0x2000), nop(), addiu(8, 8, 1), sw(8, 0, 0x2000),
      j(3, 0x5014), addiu(4, 0, 1),  // DelayThread(1)
      j(2, 0x1000), nop(),
  };
  for (uint32_t k = 0; k < 8; ++k) m.write32(0x1000 + 4 * k, loop[k]);
  m.write32(0x1100, jr(31));
  m.write32(0x1104, nop());
  const int32_t counter = started(10);
  const int32_t quick = create(20, 0x400, 0x1100);
  call(caller, 4, 6, static_cast<uint32_t>(quick));
  iop.advance(8 * 3700);
  const uint32_t rounds = m.read32(0x2000);
  EXPECT_GE(rounds, 80u);  // 37 cycles of delay plus 9 of work per round
  EXPECT_LE(rounds, 101u);
  EXPECT_EQ(threads.find(quick)->state, IopThreadState::Dormant);
  EXPECT_EQ(threads.find(counter)->state, IopThreadState::Delayed);
  // Restarting a dormant thread begins again at its entry.
  call(caller, 4, 6, static_cast<uint32_t>(quick));
  EXPECT_EQ(threads.find(quick)->context.pc, 0x1100u);
  // The whole state round-trips with a thread waiting and the clock mid-run.
  std::vector<uint8_t> first;
  iop.saveState(first);
  test::FakeIopHost otherHost;
  IopEmulator other(otherHost);
  size_t position = 0;
  ASSERT_TRUE(other.loadState(first.data(), first.size(), position));
  std::vector<uint8_t> second;
  other.saveState(second);
  EXPECT_EQ(first, second);
  other.advance(8 * 370);
  iop.advance(8 * 370);
  EXPECT_EQ(other.impl().memory.read32(0x2000), m.read32(0x2000));
}

// An event-flag wait with no thread to park runs the clock to the scheduled
// interrupt whose handler sets the flag.
TEST_F(ThreadFixture, WaitWithoutThreadRetriesAtDueInterrupts) {
  IopMemory& m = impl.memory;
  test::writeImportDescriptor(m, 0x5000, "thevent", 0x0101, {6, 10});
  m.write32(0x1200, j(2, 0x5014));  // handler: SetEventFlag(argument, 1) as a tail call
  m.write32(0x1204, addiu(5, 0, 1));
  m.write32(0x1300, j(2, 0x501C));  // WaitEventFlag(a0, 1, 0, 0) as a tail call
  m.write32(0x1304, addiu(5, 0, 1));
  const int32_t f = flag(0);
  EXPECT_EQ(impl.call(0x1300, static_cast<uint32_t>(f), 0, 0, 0, 0), static_cast<uint32_t>(kIopEventFlagCannotWait));
  IopCpuContext setup;
  setup.gpr[kRegA0] = 9;
  setup.gpr[kRegA2] = 0x1200;
  setup.gpr[kRegA3] = static_cast<uint32_t>(f);
  impl.intrman.handleImport(4, setup, impl);
  impl.intrman.handleImport(6, setup, impl);
  impl.scheduledInterrupts.push_back({9, impl.cycle + 5000});
  impl.earliestInterruptDue = impl.cycle + 5000;
  const uint64_t due = impl.cycle + 5000;
  EXPECT_EQ(impl.call(0x1300, static_cast<uint32_t>(f), 0, 0, 0, 0), 0u);
  EXPECT_GE(impl.cycle, due);
}

}  // namespace
}  // namespace halx::iop
