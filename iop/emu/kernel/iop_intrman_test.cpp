// intrman exports and the delivery of due interrupt lines to their handlers.
#include "iop/emu/kernel/iop_intrman.h"

#include <gtest/gtest.h>

#include "iop/emu/iop_emulator_impl.h"
#include "iop/emu/iop_state_test_support.h"
#include "iop/emu/iop_test_support.h"

namespace halx::iop {
namespace {

using namespace test::enc;

struct IntrmanFixture : ::testing::Test {
  test::FakeIopHost host;
  IopEmulator iop{host};
  IopEmulator::Impl& impl = iop.impl();
  IopCpuContext ctx;

  IntrmanFixture() {
    // Handler: stores its argument's low byte at 0x2000.
    impl.memory.write32(0x1000, jr(31));
    impl.memory.write32(0x1004, 0xA0040000 | 0x2000);
  }
  uint32_t call(uint16_t number, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
    ctx.gpr[kRegA0] = a0;
    ctx.gpr[kRegA1] = a1;
    ctx.gpr[kRegA2] = a2;
    ctx.gpr[kRegA3] = a3;
    EXPECT_TRUE(impl.intrman.handleImport(number, ctx, impl)) << number;
    return ctx.gpr[kRegV0];
  }
  // Schedules the line now and lets the scheduler deliver it.
  uint8_t deliver(uint32_t line) {
    impl.memory.write8(0x2000, 0);
    impl.scheduledInterrupts.push_back({line, impl.cycle});
    impl.earliestInterruptDue = impl.cycle;
    impl.idle = 0;  // as after the guest work that schedules a line
    iop.advance(8);
    return impl.memory.read8(0x2000);
  }
};

TEST_F(IntrmanFixture, OnlyEnabledLinesRunTheirHandler) {
  call(4, 9, 0, 0x1000, 0x11);
  EXPECT_EQ(deliver(9), 0);
  call(6, 9);
  EXPECT_EQ(impl.memory.interruptMask(), 1u << 9);
  EXPECT_EQ(deliver(9), 0x11);
  call(4, 9, 0, 0x1000, 0x22);  // the second registration replaces the first
  EXPECT_EQ(deliver(9), 0x22);
  call(4, 40, 0, 0x1000, 0x40);
  call(6, 40);
  EXPECT_EQ(impl.memory.interruptMask(), 1u << 9);  // line 40 has no mask bit
  EXPECT_EQ(deliver(40), 0x40);
  call(5, 40);
  EXPECT_EQ(deliver(40), 0);
}

TEST_F(IntrmanFixture, DisableSuspendAndResume) {
  call(6, 3);
  call(7, 3, 0x3000);
  EXPECT_EQ(impl.memory.read32(0x3000), 3u);
  EXPECT_EQ(impl.memory.interruptMask(), 0u);
  call(17, 0x3004);
  EXPECT_EQ(impl.memory.read32(0x3004), 1u);
  EXPECT_EQ(impl.memory.interruptControl(), 0u);
  call(18, 1);
  EXPECT_EQ(impl.memory.interruptControl(), 1u);
  call(18, 0);
  EXPECT_EQ(impl.memory.interruptControl(), 0u);
  EXPECT_EQ(call(14, 0, 5), 0u);
  impl.memory.write32(0x1100, jr(31));
  impl.memory.write32(0x1104, addu(2, 4, 5));
  EXPECT_EQ(call(14, 0x1100, 5, 6), 11u);
  ctx.gpr[kRegA0] = 0;
  EXPECT_FALSE(impl.intrman.handleImport(10, ctx, impl));
}

TEST_F(IntrmanFixture, StateKeepsHandlersAndRefusesShortBlocks) {
  call(4, 9, 0, 0x1000, 0x11);
  call(6, 9);
  std::vector<uint8_t> block;
  impl.intrman.saveState(block);
  IopIntrman copy(impl.memory);
  test::expectBlockRoundTrip(block, copy);
  EXPECT_TRUE(copy.runHandler(9, impl));
}

}  // namespace
}  // namespace halx::iop
