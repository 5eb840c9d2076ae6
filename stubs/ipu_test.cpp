#include "stubs/ipu.h"

#include "stubs/libgraph.h"
#include "stubs/sdk_runtime_state.h"
#include "stubs/stub_test_support.h"

namespace ps2_stubs {
namespace {

using IpuTest = StubFixture;

TEST_F(IpuTest, TableSequenceOrderAndData) {
  for (u32 k = 0; k < 7; ++k) {
    const u32 q[4] = {k, k, k, k};
    put(kIpuTableAddress + 16 * k, q, 16);
  }
  const std::vector<IpuRegisterWrite> seq = ipuTableSequence(rdram, &ctx, &runtime);
  std::vector<std::string> shape;
  for (const IpuRegisterWrite& w : seq) {
    char line[64];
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
  releaseSdkState(&runtime);
}

TEST_F(IpuTest, DiscardedPrintKeepsEverything) {
  putString(0x1000, std::string(5000, 'x') + "%d");
  reg(GPR_A0, 0x1000);
  reg(GPR_A1, 5);
  reg(GPR_V0, 0x1234);
  const std::vector<u8> before(host(0), host(0) + 0x4000);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  call(discardGuestPrintf);
  reg(GPR_A0, 0);
  call(discardGuestPrintf);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(v0(), 0x1234);
  EXPECT_EQ(std::vector<u8>(host(0), host(0) + 0x4000), before);
}

}  // namespace
}  // namespace ps2_stubs
