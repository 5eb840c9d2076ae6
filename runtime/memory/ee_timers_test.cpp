/*
 * Drives the timers through PS2Memory's register, advance and prediction calls and checks counts,
 * event masks, flags and carried fractions. A fixture gives every test its own memory object, and
 * its setup helper programs one timer through register writes. Expected values rest on the EE
 * clock of 294912000 Hz, so a bus clock tick takes 2 cycles. Some tests also reach into the
 * timer's fraction or the aux record, where the registers do not show the state under test.
 */
#include "runtime/memory/ps2_memory.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr u32 T0 = 0x10000000, T1 = 0x10000800;
constexpr u32 COUNT = 0x00, MODE = 0x10, COMP = 0x20;
constexpr u32 CUE = 0x80, CMPE = 0x100, OVFE = 0x200, EQUF = 0x400, OVFF = 0x800, ZRET = 0x40;

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mem->initialize()); }
  // MODE goes last, so the timer starts only once count and compare are in place. Flags already
  // raised survive this unless mode has their bits set, since those bits are write-one-to-clear.
  void setup(u32 base, u32 count, u32 compare, u32 mode) {
    mem->writeHwRegister(base + COUNT, count);
    mem->writeHwRegister(base + COMP, compare);
    mem->writeHwRegister(base + MODE, mode);
  }
  u32 count(u32 base) { return mem->readHwRegister(base + COUNT); }
  u32 mode(u32 base) { return mem->readHwRegister(base + MODE); }
  std::unique_ptr<PS2Memory> mem = std::make_unique<PS2Memory>();
};

// Cycle counts are twice the ticks for the bus clock. In the suppressed overflow case 64 cycles
// are 32 ticks: 8 reach the compare at 0xFFF8 and the other 24 leave the count at 0x18.
TEST_F(TimerTest, AdvanceTable) {
  struct Case {
    const char* what;
    u32 count, compare, mode;
    u64 cycles;
    u32 expectedCount, expectedMask, expectedFlags;
  } cases[] = {
      {"bus clock reaches compare", 0, 100, CUE | CMPE, 200, 100, 1, EQUF},
      {"short of compare", 0, 100, CUE | CMPE, 198, 99, 0, 0},
      {"half a tick does nothing", 0, 100, CUE | CMPE, 1, 0, 0, 0},
      {"compare disabled", 0, 100, CUE, 200, 100, 0, 0},
      {"not counting without CUE", 0, 100, CMPE, 200, 0, 0, 0},
      {"ZRET wraps at compare", 5, 10, CUE | CMPE | ZRET, 40, 5, 1, EQUF},
      {"ZRET with compare 0", 0xFFF0, 0, CUE | ZRET | OVFE, 64, 0x10, 1, OVFF},
      {"overflow without ZRET", 0xFFFF, 0, CUE | OVFE, 2, 0, 1, OVFF},
      {"ZRET compare before overflow suppresses overflow", 0xFFF0, 0xFFF8, CUE | ZRET | OVFE, 64, 0x18 % 0xFFF8, 0, 0},
      {"compare equal to count is a full wrap away", 7, 7, CUE | CMPE, 2 * 0xFFFF, 6, 0, 0},
      {"compare equal to count after a full wrap", 7, 7, CUE | CMPE, 2 * 0x10000, 7, 1, EQUF},
      {"CLKS 1: 32 EE cycles per tick", 0, 100, CUE | CMPE | 1, 32 * 100, 100, 1, EQUF},
      {"CLKS 2: 512 EE cycles per tick", 0, 3, CUE | CMPE | 2, 512 * 3, 3, 1, EQUF},
      {"one second in one call", 0, 0, CUE | 3, PS2_EE_CLOCK_HZ, 15734, 0, 0},
      {"three seconds in one call", 0, 0, CUE | 2, 3 * PS2_EE_CLOCK_HZ, u32((3 * 576000ull) & 0xFFFF), 0, 0},
  };
  for (const Case& c : cases) {
    // Every case needs a fresh state, because setup would leave a flag raised by the case before.
    ASSERT_TRUE(mem->initialize());
    setup(T0, c.count, c.compare, c.mode);
    EXPECT_EQ(mem->advanceTimers(c.cycles), c.expectedMask) << c.what;
    EXPECT_EQ(count(T0), c.expectedCount) << c.what;
    EXPECT_EQ(mode(T0) & (EQUF | OVFF), c.expectedFlags) << c.what;
  }
}

TEST_F(TimerTest, FlagIsRaisedOnceUntilCleared) {
  setup(T0, 0, 100, CUE | CMPE);
  EXPECT_EQ(mem->advanceTimers(200), 1u);
  // 0x10000 ticks from a count equal to the compare are exactly one full wrap, so the match is
  // reached again and the count ends at 100 once more.
  EXPECT_EQ(mem->advanceTimers(2 * 0x10000), 0u);  // passes compare again, EQUF still set
  EXPECT_TRUE(mode(T0) & EQUF);
  const u32 before = count(T0);
  mem->writeHwRegister(T0 + MODE, CUE | CMPE | EQUF);  // 0x580 clears EQUF, keeps counting
  EXPECT_FALSE(mode(T0) & EQUF);
  EXPECT_EQ(count(T0), before);
  EXPECT_EQ(before, 100u);
  EXPECT_EQ(mem->advanceTimers(2 * 0x10000), 1u);  // compare equal to count: a full wrap
}

TEST_F(TimerTest, SplitAdvancesCarryTheFraction) {
  // H-blank clock: 294912000 / 15734 is not whole; many small steps must
  // add up to exactly the same ticks as one big step.
  setup(T1, 0, 0, CUE | 3);
  // Each step is 18743 cycles, slightly less than one tick, so the first step only fills the
  // fraction. The steps fall 9638 cycles short of a second, and the rest supplies those.
  for (int i = 0; i < 15734; ++i) mem->advanceTimers(PS2_EE_CLOCK_HZ / 15734);
  const u64 rest = PS2_EE_CLOCK_HZ - (PS2_EE_CLOCK_HZ / 15734) * 15734;
  mem->advanceTimers(rest);
  EXPECT_EQ(count(T1), 15734u);
  EXPECT_EQ(mem->timer(1).fraction, 0u);
}

TEST_F(TimerTest, RewritingClockOrCueResetsTheFraction) {
  setup(T0, 0, 0, CUE | 1);
  // At 32 cycles per tick, 31 cycles stop one short of a tick and leave the largest fraction this
  // clock can carry.
  mem->advanceTimers(31);
  EXPECT_EQ(mem->timer(0).fraction, 31u * 9216000);
  mem->writeHwRegister(T0 + MODE, CUE | 1 | CMPE);  // same CLKS and CUE: kept
  EXPECT_EQ(mem->timer(0).fraction, 31u * 9216000);
  mem->writeHwRegister(T0 + MODE, CUE | 2);
  EXPECT_EQ(mem->timer(0).fraction, 0u);
  // 100 of the 512 cycles of a tick leave a non-zero fraction again, so the COUNT write below has
  // something to clear.
  mem->advanceTimers(100);
  mem->writeHwRegister(T0 + COUNT, 3);
  EXPECT_EQ(mem->timer(0).fraction, 0u);
}

TEST_F(TimerTest, CyclesUntilNextEvent) {
  EXPECT_EQ(mem->cyclesUntilTimerEvent(), ~0ull);
  setup(T0, 0, 1, CUE | CMPE);
  EXPECT_EQ(mem->cyclesUntilTimerEvent(), 2u);
  // Half a bus clock tick is already carried, so one cycle instead of two completes it.
  mem->timer(0).fraction = 147456000;
  EXPECT_EQ(mem->cyclesUntilTimerEvent(), 1u);
  // The nearest of several timers wins; overflow counts when enabled.
  ASSERT_TRUE(mem->initialize());
  setup(T0, 0, 1000, CUE | CMPE);
  setup(T1, 0xFFF0, 0, CUE | OVFE | 1);
  // T1 is 16 ticks of 32 cycles from overflow, 512 cycles in all, against 2000 for T0's compare.
  EXPECT_EQ(mem->cyclesUntilTimerEvent(), 16u * 32);  // T1 overflows before T0 compares
  mem->writeHwRegister(T0 + MODE, CUE);
  EXPECT_EQ(mem->cyclesUntilTimerEvent(), 16u * 32);
  mem->writeHwRegister(T1 + MODE, CUE | 1);  // no event enabled
  EXPECT_EQ(mem->cyclesUntilTimerEvent(), ~0ull);
  // The predicted cycle count lands exactly on the event.
  ASSERT_TRUE(mem->initialize());
  setup(T1, 10, 500, CUE | CMPE | 3);
  const u64 cycles = mem->cyclesUntilTimerEvent();
  // 490 H-blank ticks are not a whole number of cycles, so the prediction is rounded up. One cycle
  // less must raise nothing, and the last cycle must complete the tick from the carried fraction;
  // the result 2 is bit 1, for T1.
  EXPECT_EQ(mem->advanceTimers(cycles - 1), 0u);
  EXPECT_EQ(mem->advanceTimers(1), 2u);
}

TEST_F(TimerTest, GifFifoCountIsClearedByTheNextAdvance) {
  mem->storeRegisterWord(PS2_REG_GIF_STAT, 0x1F000005);
  mem->auxState().gifFifoPending = 1;
  EXPECT_EQ(mem->advanceTimers(0), 0u);  // zero cycles: nothing at all
  EXPECT_EQ(mem->loadRegisterWord(PS2_REG_GIF_STAT), 0x1F000005u);
  // No timer is enabled here, yet a single cycle is enough to clear the pending FIFO count.
  EXPECT_EQ(mem->advanceTimers(1), 0u);
  EXPECT_EQ(mem->loadRegisterWord(PS2_REG_GIF_STAT), 0x00000005u);
  EXPECT_EQ(mem->auxState().gifFifoPending, 0);
}

TEST_F(TimerTest, ResetClearsEverything) {
  setup(T0, 5, 6, CUE | CMPE);
  mem->resetTimers();
  EXPECT_EQ(mem->auxState().timerEnableMask, 0);
  EXPECT_EQ(count(T0), 0u);
  EXPECT_EQ(mode(T0), 0u);
  // With CUE cleared by the reset, elapsed cycles no longer count or report anything.
  EXPECT_EQ(mem->advanceTimers(1000), 0u);
}

}  // namespace
