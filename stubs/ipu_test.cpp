/*
 * Covers the order and data of the table load, the immediate and the callback route of sceIpuInit,
 * and the silence of the dropped print. The callback test runs a tiny guest program on a real
 * scheduler: ipuMain calls sceIpuInit, ipuPreCall runs, and ipuMain is entered again at its resume
 * address. Both guest routines append to gIpuLog, whose final content proves the order.
 */
#include "stubs/ipu.h"

#include <cstdlib>

#include "kernel/ee_scheduler.h"
#include "runtime/dispatch/guest_function_table.h"
#include "stubs/libgraph.h"
#include "stubs/sdk_runtime_state.h"
#include "stubs/stub_test_support.h"

namespace ps2_stubs {
namespace {

using IpuTest = StubFixture;

TEST_F(IpuTest, TableSequenceOrderAndData) {
  for (u32 k = 0; k < 7; ++k) {
    // Each quadword is filled with its own index, so the low word of a FIFO write tells which one
    // was sent.
    const u32 q[4] = {k, k, k, k};
    put(kIpuTableAddress + 16 * k, q, 16);
  }
  const std::vector<IpuRegisterWrite> seq = ipuTableSequence(rdram, &ctx, &runtime);
  std::vector<std::string> shape;
  for (const IpuRegisterWrite& w : seq) {
    char line[64];
    // Turns a write into text, with q marking a quadword: the third table entry becomes
    // 10007010=2q.
    std::snprintf(line, sizeof line, "%08x=%x%s", w.address, static_cast<u32>(w.value), w.quadword ? "q" : "");
    shape.push_back(line);
  }
  EXPECT_EQ(shape, (std::vector<std::string>{
                       "10002010=40000000", "10002000=0",         "10007010=0q",        "10007010=1q",
                       "10007010=2q",       "10007010=3q",        "10007010=4q",        "10007010=4q",
                       "10007010=4q",       "10007010=4q",        "10002000=50000000",  "10002000=58000000",
                       "10007010=5q",       "10007010=6q",        "10002000=60000000",  "10002000=90000000",
                       "10002010=40000000", "10002000=0"}));
}

TEST_F(IpuTest, InitWithoutThePreCallLoadsAtOnce) {
  // A value that neither outcome produces, so the checks below show that the call really set v0.
  reg(GPR_V0, 77);
  // No translated routine at the pre-call address: the tables load now.
  if (runtime.hasGuestFunction(kIpuPreCallAddress)) GTEST_SKIP();
  call(sceIpuInit);
  EXPECT_EQ(v0(), -1);  // no GS bound: the core subsystems are missing
  struct AlwaysReady : LibgraphGsPort {
    bool coreSubsystemsAvailable() override { return true; }
    void kickPendingDma() override {}
    void processGifPacket(const u8*, u32) override {}
    void writeRegisterLocked(u8, u64) override {}
    bool fillContextRect(int, u32) override { return false; }
  } gs;
  attachLibgraphGs(&runtime, &gs);
  call(sceIpuInit);
  EXPECT_EQ(v0(), 0);
  EXPECT_EQ(runtime.loadRegisterWord(0x10002000), 0u);  // ends with BCLR
  // gs is a local object attached by pointer, so the state is released while it still exists.
  releaseSdkState(&runtime);
}

TEST_F(IpuTest, DiscardedPrintKeepsEverything) {
  // The string is longer than the 1024 limit for reading the format, and it ends in a conversion
  // that has an argument waiting in a1.
  putString(0x1000, std::string(5000, 'x') + "%d");
  reg(GPR_A0, 0x1000);
  reg(GPR_A1, 5);
  reg(GPR_V0, 0x1234);
  // The snapshot covers the string as well, which runs from 0x1000 to about 0x238A.
  const std::vector<u8> before(host(0), host(0) + 0x4000);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  call(discardGuestPrintf);
  // The second call takes the early return for a null format.
  reg(GPR_A0, 0);
  call(discardGuestPrintf);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(v0(), 0x1234);
  EXPECT_EQ(std::vector<u8>(host(0), host(0) + 0x4000), before);
}

// Always-bound GS core for the set-up calls.
struct ReadyGs : LibgraphGsPort {
  bool coreSubsystemsAvailable() override { return true; }
  void kickPendingDma() override {}
  void processGifPacket(const u8*, u32) override {}
  void writeRegisterLocked(u8, u64) override {}
  bool fillContextRect(int, u32) override { return false; }
};

// A main module with the title's pre-call routine at its address: the
// routine runs first as a guest callback, the tables load after it.
constexpr u32 kMain = 0x100000, kMainResume = 0x100010, kModuleEnd = 0x127000;
// One slot per four-byte instruction address, 39936 in all. An address maps to (address - kMain) /
// 4, so kMainResume is slot 4.
GuestFunction gIpuTable[(kModuleEnd - kMain) / 4];
std::vector<std::string> gIpuLog;

// Entered twice: at kMain to make the call, then at kMainResume once the callback has finished.
void ipuMain(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  if (ctx->pc == kMain) {
    ctx->gpr[GPR_RA].d[0] = kMainResume;
    ctx->pc = kMainResume;  // what the binding stub does before the body
    sceIpuInit(rdram, ctx, runtime);
    // Logged only if sceIpuInit returns normally, which the expected log rules out.
    gIpuLog.push_back("returned without the pre-call");
  }
  gIpuLog.push_back("resumed v0=" + std::to_string(ctx->gpr[GPR_V0].sd[0]) +
                    " tables=" + std::to_string(runtime->hasRegisterWord(0x10002010)));
  // Without the stop request and the zero pc the scheduler would have no reason to leave run().
  schedulerOf(runtime)->requestStop();
  ctx->pc = 0;
}

// Records whether the IPU control register has been written yet; 0 shows that the table load has
// not begun.
void ipuPreCall(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  gIpuLog.push_back("pre-call a0=" + std::to_string(ctx->gpr[GPR_A0].w[0]) +
                    " tables=" + std::to_string(runtime->hasRegisterWord(0x10002010)));
  ctx->pc = 0;  // jr ra with ra = 0 ends the callback
}

TEST(IpuPreCall, RunsBeforeTheTablesAndTheCallerSeesZero) {
  ::setenv("VELQUOR_TURBO", "1", 1);
  for (auto& slot : gIpuTable) slot = nullptr;
  // Both entry points of ipuMain need a slot, since the resumed context is dispatched by its pc.
  gIpuTable[0] = gIpuTable[(kMainResume - kMain) / 4] = &ipuMain;
  gIpuTable[(kIpuPreCallAddress - kMain) / 4] = &ipuPreCall;
  registerMainModule({kMain, kModuleEnd, (kModuleEnd - kMain) / 4, gIpuTable});
  gIpuLog.clear();
  {
    auto runtime = std::make_unique<PS2Runtime>();
    ASSERT_TRUE(runtime->initialize(u64{PS2_RAM_SIZE}));
    ReadyGs gs;
    attachLibgraphGs(runtime.get(), &gs);
    GuestHeap heap;
    heap.configureGuestHeap(0x200000, 0x1000000);
    EeScheduler scheduler(*runtime, runtime->budget(), runtime->kernelBinding(), heap);
    runtime->attachKernel(&scheduler);
    R5900Context boot;
    boot.reset();
    boot.pc = kMain;
    boot.gpr[GPR_SP].d[0] = 0x1F00000;
    scheduler.start(runtime->rdram(), boot);
    scheduler.run();
    // Detached while the scheduler is still alive; locals are destroyed in reverse order, so it
    // goes before the runtime does.
    runtime->attachKernel(nullptr);
    releaseSdkState(runtime.get());
  }
  // Replaces the module with an empty one, so later tests do not find these routines.
  registerMainModule({});
  ::unsetenv("VELQUOR_TURBO");
  EXPECT_EQ(gIpuLog, (std::vector<std::string>{"pre-call a0=1 tables=0", "resumed v0=0 tables=1"}));
}

}  // namespace
}  // namespace ps2_stubs
