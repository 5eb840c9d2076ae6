// The graphics calls against the real GS front end and software backend:
// environments land in the drawing context and image uploads in local
// memory.
#include <memory>

#include "gs/cpu/gs_cpu_backend.h"
#include "gs/gs_front_end.h"
#include "gs/cpu/gs_test_support.h"
#include "stubs/libgraph.h"
#include "stubs/sdk_runtime_state.h"
#include "stubs/stub_test_support.h"

namespace ps2_stubs {
namespace {

// The runtime side of the port: core subsystems bound, no DMA pending.
struct BoundCore {
  bool syncCoreSubsystems() { return true; }
  void flushDmaQueues() {}
};

class LibgraphFrontEndTest : public StubFixture {
 protected:
  void SetUp() override {
    StubFixture::SetUp();
    resetLibgraphState();
    frontEnd.initialize(vram.data(), u32(vram.size()), runtime.gsPrivilegedRegisters());
    auto owned = std::make_unique<GSCpuBackend>();
    // The front end takes ownership of the backend, so a plain pointer is kept for reading local
    // memory back.
    backend = owned.get();
    frontEnd.setBackend(std::move(owned));
    attachLibgraphGs(&runtime, &port);
  }
  // Drops the runtime's link to the port, which is a member here and about to be destroyed.
  void TearDown() override { releaseSdkState(&runtime); }

  std::vector<u8> vram = std::vector<u8>(GS_LOCAL_MEMORY_BYTES, 0);
  GSFrontEnd frontEnd{std::make_unique<GSCpuBackend>()};
  GSCpuBackend* backend = nullptr;
  BoundCore core;
  // Holds references to the two members above, so it has to be declared after them.
  FrontEndGsPort<BoundCore, GSFrontEnd> port{core, frontEnd};
};

// Half 1 draws into the second buffer: 10 * 14 = 140 pages in, with depth at 2 * 140 = 280.
// Swapping to half 0 brings the frame base back to 0.
TEST_F(LibgraphFrontEndTest, DoubleBufferSwapSetsTheDrawingContext) {
  setDefDBuffArguments(ctx, 0x100000);
  call(sceGsSetDefDBuff);
  reg(GPR_A1, 1);
  call(sceGsSwapDBuff);
  EXPECT_EQ(v0(), 0);
  const GSDrawContext& c = frontEnd.drawContext(0);
  EXPECT_EQ(c.frame.fbp, 140u);
  EXPECT_EQ(c.frame.fbw, 10u);
  EXPECT_EQ(c.zbp, 280u);
  EXPECT_EQ(c.scax1, 639);
  EXPECT_EQ(c.scay1, 447);
  EXPECT_EQ(c.ofx, (2048 - 320) * 16);
  reg(GPR_A1, 0);
  call(sceGsSwapDBuff);
  EXPECT_EQ(frontEnd.drawContext(0).frame.fbp, 0u);
}

TEST_F(LibgraphFrontEndTest, ExecLoadImageWritesLocalMemory) {
  std::vector<u8> pixels(8 * 2 * 4);
  // The 64 values run from 1 to 190 without repeating, so a misplaced byte shows up.
  for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<u8>(k * 3 + 1);
  put(0x200000, pixels.data(), pixels.size());
  reg(GPR_A0, 0x4000);
  reg(GPR_A1, 0x300);  // dbp
  reg(GPR_A2, 1);
  reg(GPR_A3, 0);      // PSMCT32
  reg(GPR_T0, 16);
  reg(GPR_T1, 4);
  reg(GPR_T2, 8);
  reg(GPR_T3, 2);
  call(sceGsSetDefLoadImage);
  // Only a1 changes; a0 still points at the record just built. The 64 bytes make 4 quadwords, sent
  // as a single chunk.
  reg(GPR_A1, 0x200000);
  call(sceGsExecLoadImage);
  ASSERT_EQ(v0(), 0);
  EXPECT_EQ(readBack(*backend, localToHost(0, 0x300, 1, 16, 4, 8, 2)), pixels);
}

}  // namespace
}  // namespace ps2_stubs
