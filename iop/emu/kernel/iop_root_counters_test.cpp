// timrman's root counters (allocation, set-up, events and their handlers)
// and the vblank waits.
#include "iop/emu/kernel/iop_root_counters.h"

#include <gtest/gtest.h>

#include "iop/emu/iop_emulator_impl.h"
#include "iop/emu/iop_state_test_support.h"
#include "iop/emu/iop_test_support.h"

namespace halx::iop {
namespace {

using namespace test::enc;

// Calls the timer exports straight through the register file, with impl.cycle as the clock, so a
// test can move time by hand and run guest code only where it needs a handler.
struct CounterFixture : ::testing::Test {
  test::FakeIopHost host;
  IopEmulator iop{host};
  IopEmulator::Impl& impl = iop.impl();
  IopCpuContext ctx;

  // Loads a0 to a3 as a guest call would, checks that the export number is served, and returns
  // what it left in v0.
  uint32_t timr(uint16_t number, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
    ctx.gpr[kRegA0] = a0;
    ctx.gpr[kRegA1] = a1;
    ctx.gpr[kRegA2] = a2;
    ctx.gpr[kRegA3] = a3;
    EXPECT_TRUE(impl.rootCounters.handleImport(number, ctx, impl.cycle)) << number;
    impl.idle = 0;  // as after any guest call
    return ctx.gpr[kRegV0];
  }
  // The top hex digit of an id is the timer index plus one: 0x3BF80112 gives 3, so timer 2.
  const IopTimerRecord& timer(uint32_t id) { return impl.rootCounters.timer(static_cast<int>(id >> 28) - 1); }
  // Handler at `at` returning `value`.
  void handler(uint32_t at, uint32_t value) {
    // The addiu sits in the delay slot of the jump, so v0 holds the value by the time the handler
    // has returned.
    impl.memory.write32(at, jr(31));
    impl.memory.write32(at + 4, addiu(2, 0, value));
  }
};

TEST_F(CounterFixture, AllocationOrderAndLimits) {
  // Three 16-bit requests on source 1 take timers 2, 0 and 1 in that order; the fourth finds none
  // left.
  const uint32_t expected[] = {0x3BF80112, 0x1BF80110, 0x2BF80111, static_cast<uint32_t>(-150)};
  for (uint32_t id : expected) EXPECT_EQ(timr(4, 1, 16, 1), id);
  EXPECT_EQ(timr(4, 1, 32, 257), static_cast<uint32_t>(-150));
  EXPECT_EQ(timr(4, 1, 32, 256), 0x6BF8014Au);
  // 0x1BF80111 joins timer 0's top digit to timer 1's low digits, and a top digit of 7 lies past
  // the sixth counter, so the top digit alone does not make an id valid.
  for (uint32_t bad : {0x1BF80111u, 0x7BF80110u, 0x4BF80149u}) EXPECT_EQ(timr(10, bad), static_cast<uint32_t>(-151)) << bad;
  EXPECT_EQ(timr(6, 0x1BF80110), 0u);
  EXPECT_EQ(timr(10, 0x1BF80110), static_cast<uint32_t>(-151));  // freed
  timr(13, 3, 0x1A);
  // 0x1A masked with 0xB leaves 0xA.
  EXPECT_EQ(timr(14, 0xB), 0xAu);
}

TEST_F(CounterFixture, SetUpRefusals) {
  const uint32_t id = timr(4, 1, 16, 1);
  // Each case is source, mode and prescale, then the result. The accepted one comes last because
  // the start that follows needs a counter that has been set up.
  const std::pair<std::array<uint32_t, 3>, int32_t> cases[] = {
      {{1, 2, 1}, -405}, {{1, 1, 0}, -153}, {{1, 1, 9}, -153}, {{2, 1, 1}, -152}, {{1, 1, 8}, 0},
  };
  for (auto [args, result] : cases) EXPECT_EQ(static_cast<int32_t>(timr(22, id, args[0], args[1], args[2])), result);
  EXPECT_EQ(timr(23, id), 0u);
  EXPECT_EQ(timr(22, id, 1, 2, 0), static_cast<uint32_t>(-154));  // running comes first
  EXPECT_EQ(timr(20, id, 5, 0x1000), static_cast<uint32_t>(-156));
  EXPECT_EQ(timr(24, id), 0u);
  EXPECT_EQ(timr(24, id), static_cast<uint32_t>(-156));
  // This counter is allocated but never set up, so starting it is refused with its own code.
  const uint32_t other = timr(4, 1, 16, 1);
  EXPECT_EQ(timr(23, other), static_cast<uint32_t>(-155));
}

TEST_F(CounterFixture, EventTimesFollowSourceAndCount) {
  const uint32_t slow = timr(4, 4, 16, 1);  // 15,734 Hz: timer 1
  ASSERT_EQ(slow, 0x2BF80111u);
  timr(22, slow, 4, 0, 1);
  timr(20, slow, 1, 0x1000, 0);
  timr(23, slow);
  // 36,864,000 / 15,734 is about 2342.95 cycles a count, so a compare of 1 falls due on the next
  // whole cycle, 2343.
  EXPECT_EQ(timer(slow).nextCompareEvent, impl.cycle + 2343);
  const uint32_t fast = timr(4, 1, 16, 1);
  timr(22, fast, 1, 0, 8);
  timr(21, fast, 0x1000, 0);
  timr(23, fast);
  timr(9, fast, 0xFFF0);
  // From 0xFFF0 a 16-bit counter has 16 counts left before it wraps, each 8 cycles long at this
  // prescale.
  EXPECT_EQ(timer(fast).nextOverflowEvent, impl.cycle + 16 * 8);
  impl.cycle += 8 * 4;
  EXPECT_EQ(timr(10, fast), 0xFFF4u);
  timr(7, fast, 0);  // stop keeps the count
  impl.cycle += 800;
  EXPECT_EQ(timr(10, fast), 0xFFF4u);
  timr(7, fast, 0x10);  // a new mode restarts from the stored count
  EXPECT_EQ(timer(fast).nextOverflowEvent, impl.cycle + 12 * 8);
  // Ten hours later the count is still exact (the product passes 64 bits).
  const uint32_t wide = timr(4, 1, 32, 1);
  timr(22, wide, 1, 0, 1);
  timr(23, wide);
  impl.cycle += 36864000ull * 36000;
  // The count has passed 32 bits 308 times by now, so only the low word of the cycle total is
  // expected.
  EXPECT_EQ(timr(10, wide), static_cast<uint32_t>(36864000ull * 36000));
}

TEST_F(CounterFixture, CompareHandlerReturnValuePicksTheNextMatch) {
  handler(0x1000, 500);
  handler(0x1100, 0);
  const uint32_t id = timr(4, 1, 32, 1);
  timr(22, id, 1, 0, 1);
  timr(20, id, 1000, 0x1000, 0);
  timr(23, id);
  const uint64_t start = impl.cycle;
  // Eight units of advance() make one IOP cycle, so this stops one cycle after the match at 1000
  // and before the next at 1500.
  iop.advance(8 * 1001);
  EXPECT_EQ(timer(id).compare, 500u);
  EXPECT_EQ(timer(id).nextCompareEvent, start + 1000 + 500);
  // The compare handler can only be replaced while the counter is stopped.
  timr(24, id);
  timr(20, id, 10, 0x1100, 0);
  timr(23, id);
  iop.advance(8 * 20);
  // A handler that returns 0 stops its counter, and the count then reads 0.
  EXPECT_EQ(timer(id).running, 0);
  EXPECT_EQ(timr(8, id), 0u);
}

TEST_F(CounterFixture, StateRequiresTheFixedProperties) {
  const uint32_t id = timr(4, 1, 16, 1);
  timr(22, id, 1, 1, 8);
  std::vector<uint8_t> block;
  impl.rootCounters.saveState(block);
  // Eight bytes of header and six records of 84 bytes.
  ASSERT_EQ(block.size(), 512u);
  IopRootCounters copy;
  test::expectBlockRoundTrip(block, copy);
  size_t cursor = 0;
  auto staged = std::make_unique<IopRootCounters::Staged>();
  std::vector<uint8_t> zeroPrescale = block;
  // Byte 14 is the low byte of the prescale; it held 8, so clearing it makes the whole field zero.
  zeroPrescale[8 + 2 * 84 + 14] = 0;  // timer 2's prescale
  std::vector<uint8_t> wider = block;
  wider[8 + 5] = 32;  // timer 0's width
  for (const auto& bad : {zeroPrescale, wider}) {
    cursor = 0;
    EXPECT_FALSE(copy.parseState(bad.data(), bad.size(), cursor, *staged));
  }
}

TEST_F(CounterFixture, VblankWaitsDelayToFieldBoundaries) {
  // Each case is the current cycle, the export and the expected wake. Fields are 615,014 cycles
  // long; exports 4 and 6 wait for a field's start, 5 and 7 for the point 38,438 cycles into it. A
  // wait made exactly on its boundary goes to the next one.
  const std::tuple<uint64_t, uint16_t, uint64_t> cases[] = {
      {0, 4, 615014}, {0, 5, 38438}, {615014, 4, 1230028}, {38438, 7, 653452}, {1, 6, 615014},
  };
  for (auto [now, number, wake] : cases) {
    // Restarts thread ids at 1, the id that the start call below relies on.
    impl.threads.reset();
    impl.memory.write32(0x3008, 0x1000);
    impl.memory.write32(0x3010, 10);
    ctx.gpr[kRegA0] = 0x3000;
    impl.threads.handleThbase(4, ctx, now);
    ctx.gpr[kRegA0] = 1;
    impl.threads.handleThbase(6, ctx, now);
    // Makes the thread current; the vblank wait delays the current thread, so it needs one.
    IopThread* t = impl.threads.pickRunnable(now);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(impl.vblank.handleImport(number, t->context, now));
    EXPECT_EQ(t->wakeCycle, wake) << now << " " << number;
    EXPECT_EQ(t->state, IopThreadState::Delayed);
  }
}

}  // namespace
}  // namespace halx::iop
