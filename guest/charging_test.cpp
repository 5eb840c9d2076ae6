// Cycle charging of translated back edges, called in-process: the guest
// function count_loop (translated into this test binary) loops n times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "runtime/dispatch/ee_kernel_port.h"
#include "runtime/ps2_runtime.h"
#include "tools/ee_translate/elf_image.h"
#include "testing/built_files.h"

namespace {

constexpr u32 kReturn = 0x00123450;  // ra sentinel: where count_loop returns

// Scheduler double: every ask hands a fresh budget back and says yield.
class YieldingKernel : public EeKernelPort {
 public:
  explicit YieldingKernel(PS2Runtime& rt, u32 budget) : rt_(rt), budget_(budget) {}
  bool accountCycles(u32 cycles) override {
    ++asks;
    taken += cycles + rt_.budget().chargedCycles;
    rt_.budget().chargedCycles = 0;
    rt_.budget().cycleBudget = budget_;
    return true;
  }
  bool syscallTable(s32, u8*, R5900Context*, PS2Runtime*) override { return false; }
  void reportUnimplementedSyscall(u8*, R5900Context*, PS2Runtime*, u32) override {}
  void raiseDmacInterrupt(u8*, PS2Runtime*, u32) override {}
  u64 asks = 0, taken = 0;

 private:
  PS2Runtime& rt_;
  u32 budget_;
};

class Charging : public ::testing::Test {
 protected:
  void SetUp() override {
    VELQUOR_BUILT_FILE_OR_SKIP(path, "bin/guest_charging.elf");
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto elf = ee_translate::ElfImage::parse(bytes);
    entry = *elf.symbolAddress("count_loop");
    timerLoop = *elf.symbolAddress("timer_loop");
    stepLoop = *elf.symbolAddress("step_loop");
    callLoop = *elf.symbolAddress("call_loop");
    ASSERT_TRUE(rt.initialize());
    ctx.reset();
  }
  // Calls the guest function registered at ctx.pc until the guest returns.
  void runToReturn() {
    for (int guard = 0; ctx.pc != kReturn && guard < 100000; ++guard) rt.lookupFunction(ctx.pc)(rt.rdram(), &ctx, &rt);
  }
  void start(u32 n) {
    ctx.gpr[GPR_A0].d[0] = n;
    ctx.gpr[GPR_RA].d[0] = kReturn;
    ctx.pc = entry;
  }
  // One call of timer_loop(10) with a budget of a million cycles, its timer
  // reads going to the given sink.
  void callTimerLoop(void* sink, void (*onEvent)(void*, u8)) {
    PS2Memory::setThreadEventSink(&rt, sink, onEvent);
    rt.budget().cycleBudget = 1000000;
    ctx.gpr[GPR_A0].d[0] = 10;
    ctx.gpr[GPR_RA].d[0] = kReturn;
    ctx.pc = timerLoop;
    rt.lookupFunction(ctx.pc)(rt.rdram(), &ctx, &rt);
    PS2Memory::setThreadEventSink(nullptr, nullptr, nullptr);
  }
  PS2Runtime rt;
  R5900Context ctx;
  u32 entry = 0;
  u32 timerLoop = 0;
  u32 stepLoop = 0;
  u32 callLoop = 0;
};

// Timer reads flush the charged cycles into EE time, as the kernel's clock
// does: what each read finds is what the loop charged since the last one.
struct FlushingClock {
  PS2Runtime* rt;
  std::vector<u32> seen;
  static void onEvent(void* self, u8 code) {
    auto* c = static_cast<FlushingClock*>(self);
    if (code != 0) return;
    c->seen.push_back(c->rt->budget().chargedCycles);
    c->rt->budget().chargedCycles = 0;
  }
};

TEST_F(Charging, ThousandIterationsChargeThirtyTwoPerTakenBackEdge) {
  rt.budget().cycleBudget = 1000000;
  start(1000);
  rt.lookupFunction(ctx.pc)(rt.rdram(), &ctx, &rt);
  EXPECT_EQ(ctx.pc, kReturn);
  EXPECT_EQ(ctx.gpr[GPR_V0].d[0], 1000u);
  EXPECT_EQ(ctx.gpr[GPR_V1].d[0], 1100u);
  EXPECT_EQ(rt.budget().chargedCycles, 32u * 999u);
  EXPECT_EQ(rt.budget().cycleBudget, 1000000u - 32u * 999u);
}

TEST_F(Charging, BudgetOfThirtyTwoAsksTheSchedulerAtEveryBackEdge) {
  YieldingKernel kernel(rt, 32);
  rt.setScheduler(&kernel);
  rt.budget().cycleBudget = 32;
  start(50);
  rt.lookupFunction(ctx.pc)(rt.rdram(), &ctx, &rt);
  // Returned at the loop head with the registers of that point.
  EXPECT_EQ(ctx.pc, entry + 4);
  EXPECT_EQ(ctx.gpr[GPR_V0].d[0], 1u);
  EXPECT_EQ(ctx.gpr[GPR_V1].d[0], 101u);
  runToReturn();
  EXPECT_EQ(ctx.pc, kReturn);
  EXPECT_EQ(ctx.gpr[GPR_V0].d[0], 50u);
  EXPECT_EQ(kernel.asks, 49u);
  rt.setScheduler(nullptr);
}

TEST_F(Charging, BudgetOfThirtyThreeSubtractsLocallyFirst) {
  YieldingKernel kernel(rt, 1000000);
  rt.setScheduler(&kernel);
  rt.budget().cycleBudget = 33;
  start(3);
  rt.lookupFunction(ctx.pc)(rt.rdram(), &ctx, &rt);
  EXPECT_EQ(kernel.asks, 1u);        // the second back edge asked
  EXPECT_EQ(kernel.taken, 32u + 32u);  // its own 32 plus the 32 charged locally
  EXPECT_EQ(ctx.pc, entry + 4);
  runToReturn();
  EXPECT_EQ(ctx.gpr[GPR_V0].d[0], 3u);
  rt.setScheduler(nullptr);
}

TEST_F(Charging, RegisterReadsInALoopSeeTheChargesSinceTheLastRead) {
  FlushingClock clock{&rt, {}};
  callTimerLoop(&clock, &FlushingClock::onEvent);
  EXPECT_EQ(ctx.pc, kReturn);
  ASSERT_EQ(clock.seen.size(), 10u);
  EXPECT_EQ(clock.seen[0], 0u);
  for (size_t k = 1; k < clock.seen.size(); ++k) EXPECT_EQ(clock.seen[k], 32u) << "read " << k;
  EXPECT_EQ(rt.budget().chargedCycles, 0u);  // the flush after the last back edge stays
  EXPECT_EQ(rt.budget().cycleBudget, 1000000u - 32u * 9u);
}

TEST_F(Charging, PollRequestSendsEveryChargeToTheScheduler) {
  YieldingKernel kernel(rt, 1000000);
  rt.setScheduler(&kernel);
  rt.budget().cycleBudget = 1000000;
  rt.budget().pollRequest = 1;
  start(2);
  rt.lookupFunction(ctx.pc)(rt.rdram(), &ctx, &rt);
  EXPECT_EQ(kernel.asks, 1u);
  EXPECT_EQ(ctx.pc, entry + 4);
  rt.budget().pollRequest = 0;
  rt.setScheduler(nullptr);
}

// A request the kernel makes inside a runtime entry (here the third timer
// read) sends the very next back edge to the scheduler, with the budget
// still far from spent and nothing charged since the read.
TEST_F(Charging, ARequestMadeInsideAnAccessStopsTheNextBackEdge) {
  struct Requester {
    PS2Runtime* rt;
    int reads = 0;
    static void onEvent(void* self, u8 code) {
      auto* r = static_cast<Requester*>(self);
      if (code == 0 && ++r->reads == 3) r->rt->budget().pollRequest = 1;
    }
  } requester{&rt};
  YieldingKernel kernel(rt, 1000000);
  rt.setScheduler(&kernel);
  callTimerLoop(&requester, &Requester::onEvent);
  EXPECT_EQ(requester.reads, 3);
  EXPECT_EQ(kernel.asks, 1u);
  EXPECT_EQ(kernel.taken, 32u * 3u);  // two back edges before the request, then the asking one
  EXPECT_EQ(ctx.gpr[GPR_V0].d[0], 3u);
  rt.budget().pollRequest = 0;
  rt.setScheduler(nullptr);
}

// The loop head's register t0 is a constant on every path inside the
// function; a resume must still take t0 from the context, whatever it holds
// (a state edited between slices): the rest of the loop adds that value.
TEST_F(Charging, ResumesTakeEveryRegisterFromTheContext) {
  struct Case {
    const char* name;
    bool edit;
    u64 t0;  // set before every resume when edit
    u64 v0;
  };
  const Case cases[] = {
      {"unchanged", false, 0x10003, 10 * 0x10003},
      {"another step", true, 5, 0x10003 + 9 * 5},
      {"the same low word under other high bits", true, 0xFFFFFFFF00010003ull, 10 * 0x10003},
  };
  for (const Case& c : cases) {
    YieldingKernel kernel(rt, 32);
    rt.setScheduler(&kernel);
    rt.budget().cycleBudget = 32;
    ctx.reset();
    ctx.gpr[GPR_A0].d[0] = 10;
    ctx.gpr[GPR_RA].d[0] = kReturn;
    ctx.pc = stepLoop;
    for (int guard = 0; ctx.pc != kReturn && guard < 100; ++guard) {
      rt.lookupFunction(ctx.pc)(rt.rdram(), &ctx, &rt);
      if (c.edit && ctx.pc != kReturn) ctx.gpr[8].d[0] = c.t0;
    }
    EXPECT_EQ(ctx.pc, kReturn) << c.name;
    EXPECT_EQ(kernel.asks, 9u) << c.name;
    EXPECT_EQ(ctx.gpr[GPR_V0].d[0], c.v0) << c.name;
    EXPECT_EQ(ctx.gpr[8].d[0], c.t0) << c.name;
    rt.setScheduler(nullptr);
  }
}

// s0 is set before the loop and kept by the convention that a callee
// keeps it; a callee that changes it anyway must be seen after its return.
TEST_F(Charging, CallsReturnWithTheRegistersTheCalleeLeft) {
  struct Case {
    u64 d;
    u64 v0;
  };
  const Case cases[] = {{0, 5 * 0x20000}, {1, 5 * 0x20000 + 1 + 2 + 3 + 4 + 5}};
  for (const Case& c : cases) {
    rt.budget().cycleBudget = 1000000;
    ctx.reset();
    ctx.gpr[GPR_A0].d[0] = 5;
    ctx.gpr[GPR_A1].d[0] = c.d;
    ctx.gpr[GPR_RA].d[0] = kReturn;
    ctx.gpr[GPR_SP].d[0] = 0x1F0000;
    ctx.gpr[16].d[0] = 77;
    ctx.pc = callLoop;
    runToReturn();
    EXPECT_EQ(ctx.pc, kReturn) << c.d;
    EXPECT_EQ(ctx.gpr[GPR_V0].d[0], c.v0) << c.d;
    EXPECT_EQ(ctx.gpr[16].d[0], 77u) << c.d;
  }
}

}  // namespace
