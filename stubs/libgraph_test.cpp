/*
 * Checks the guest graphics calls by loading argument registers, calling the stub and comparing
 * v0, guest memory and GS state with worked-out values. LibgraphTest attaches a recording port as
 * the GS front end, so packets, register writes and fills can be read back, while display
 * registers are read from the runtime. Argument registers keep their values between calls, and
 * several tests rely on that. LibgraphSyncTest instead runs the calls in guest threads under the
 * scheduler, because they depend on VBlank.
 */
#include "stubs/libgraph.h"

#include "kernel/ee_syscalls.h"
#include "kernel/kernel_test_support.h"
#include "stubs/sdk_runtime_state.h"
#include "stubs/stub_test_support.h"

namespace ps2_stubs {
namespace {

// Records what the graphics calls hand to the GS front end.
class RecordingGs : public LibgraphGsPort {
 public:
  bool coreSubsystemsAvailable() override { return available; }
  void kickPendingDma() override { log.push_back("kick"); }
  void processGifPacket(const u8* data, u32 size) override { packets.emplace_back(data, data + size); }
  void writeRegisterLocked(u8 address, u64 value) override { writes.emplace_back(address, value); }
  bool fillContextRect(int context, u32 rgba) override {
    fills.emplace_back(context, rgba);
    return true;
  }
  bool available = true;
  std::vector<std::string> log;
  std::vector<std::vector<u8>> packets;
  std::vector<std::pair<u8, u64>> writes;
  std::vector<std::pair<int, u32>> fills;
};

// Index counts 64-bit words, so a packet's 16-byte tag is at 0 and 1, and entry n has its data at
// 2n + 2 and its address at 2n + 3. The range is not checked here.
u64 qword(const std::vector<u8>& p, size_t index) {
  u64 v;
  std::memcpy(&v, p.data() + 8 * index, 8);
  return v;
}

class LibgraphTest : public StubFixture {
 protected:
  void SetUp() override {
    StubFixture::SetUp();
    resetLibgraphState();
    attachLibgraphGs(&runtime, &gs);
  }
  void TearDown() override {
    releaseSdkState(&runtime);
    resetLibgraphState();
  }
  // sceGsSetDefDBuff(db, 0, 640, 448, 1, 0, 1).
  void setDefDBuff(u32 db) {
    setDefDBuffArguments(ctx, db);
    call(sceGsSetDefDBuff);
  }
  u64 priv(u32 slot) { return runtime.gsPrivilegedRegisters()[slot]; }
  RecordingGs gs;
};

TEST_F(LibgraphTest, SetDefDBuffKnownRegisterValues) {
  constexpr u32 db = 0x100000;
  setDefDBuff(db);
  EXPECT_EQ(v0(), 0);
  // The size fields hold the last pixel, not the count: 640 gives 639 at bit 32 and 448 gives 447
  // at bit 44.
  const u64 display = 0x2027C | u64{639} << 32 | u64{447} << 44;
  EXPECT_EQ(dword(db + kDBuffDisp0 + 0), 0x8007u);
  EXPECT_EQ(dword(db + kDBuffDisp0 + 8), 3u);                      // SMODE2: field mode and interlace
  // Frame bases count pages of 64 x 32 pixels: 640 / 64 = 10 across and 448 / 32 = 14 down make
  // 140, so buffer 1 starts at 140 and the z-buffer at 280. The width field is the same 10.
  EXPECT_EQ(dword(db + kDBuffDisp0 + 16), 140u | 10u << 9);        // disp[0] shows frame buffer 1
  EXPECT_EQ(dword(db + kDBuffDisp1 + 16), 10u << 9);
  EXPECT_EQ(dword(db + kDBuffDisp0 + 24), display);
  // The low 15 bits count 14 register entries, 8 for the draw environment and 6 for the clear, and
  // bit 15 ends the packet. Bits 60 and up give one descriptor, 0xE, which means address plus
  // data.
  EXPECT_EQ(dword(db + kDBuffGifTag0), 0x100000000000800Eull);
  EXPECT_EQ(dword(db + kDBuffGifTag1 + 8), 0xEu);
  EXPECT_EQ(dword(db + kDBuffDraw1), 140u | 10u << 16);             // FRAME_1
  EXPECT_EQ(dword(db + kDBuffDraw1 + 8), 0x4Cu);
  EXPECT_EQ(dword(db + kDBuffDraw0 + 16), 280u);                    // ZBUF_1 base, ZMSK clear
  // Offsets are in 1/16 pixel and centre the 640 x 448 window on 2048, the middle of the drawing
  // space: (2048 - 320) * 16 = 27648. The clear sprite below uses that same corner.
  EXPECT_EQ(dword(db + kDBuffDraw0 + 32), u64{(2048 - 320) * 16} | u64{(2048 - 224) * 16} << 32);
  EXPECT_EQ(dword(db + kDBuffDraw0 + 48), u64{639} << 16 | u64{447} << 48);
  EXPECT_EQ(dword(db + kDBuffDraw0 + 112), 0x10000u | 1u << 17);    // TEST_1 ztest 1
  EXPECT_EQ(dword(db + kDBuffClear0 + 16), 6u);                      // PRIM sprite
  EXPECT_EQ(dword(db + kDBuffClear0 + 56), 0x5u);
  EXPECT_EQ(dword(db + kDBuffClear0 + 48), u64{(2048 - 320) * 16} | u64{(2048 - 224) * 16} << 16);
  // A zero size defaults to 640 x 448 with the same z-buffer.
  std::vector<u8> first(host(db), host(db) + kDBuffSize);
  reg(GPR_A2, 0);
  reg(GPR_A3, 0);
  call(sceGsSetDefDBuff);
  EXPECT_EQ(std::vector<u8>(host(db), host(db) + kDBuffSize), first);
}

TEST_F(LibgraphTest, SwapDBuffShowsTheFieldAndDraws) {
  setDefDBuff(0x100000);
  // An odd index selects set 1 and v0 hands back the opposite index: 3 answers 0, the later 0
  // answers 1. Set 1 shows base 0 while drawing goes to base 140.
  reg(GPR_A1, 3);
  call(sceGsSwapDBuff);
  EXPECT_EQ(v0(), 0);
  EXPECT_EQ(priv(7), 10u << 9);  // disp[1]: frame buffer 0
  EXPECT_EQ(priv(9), 10u << 9);
  EXPECT_EQ(priv(0), 0x8007u);
  ASSERT_EQ(gs.writes.size(), 14u);
  EXPECT_EQ(gs.writes[0], (std::pair<u8, u64>{0x4C, 140u | 10u << 16}));  // draw env 1
  EXPECT_EQ(gs.writes[9].first, 0x00);                                     // then the clear sprite
  EXPECT_EQ(gs.fills, (std::vector<std::pair<int, u32>>{{0, 0}}));
  reg(GPR_A1, 0);
  call(sceGsSwapDBuff);
  EXPECT_EQ(v0(), 1);
  EXPECT_EQ(priv(7), 140u | 10u << 9);
  gs.available = false;
  gs.writes.clear();
  call(sceGsSwapDBuff);
  EXPECT_TRUE(gs.writes.empty());
  EXPECT_EQ(gs.fills.size(), 3u);  // the fill does not depend on the core subsystems
}

TEST_F(LibgraphTest, ResetGraphAndParameterBlock) {
  reg(GPR_A0, 1);
  call(sceGsResetGraph);
  EXPECT_EQ(v0(), 0);
  EXPECT_TRUE(gs.packets.empty());
  reg(GPR_A0, 0);
  reg(GPR_A1, 1);
  reg(GPR_A2, 0);
  reg(GPR_A3, 0);
  call(sceGsResetGraph);
  EXPECT_EQ(v0(), 0);
  EXPECT_EQ(priv(0), 0x8005u);
  EXPECT_EQ(priv(2), 1u);
  ASSERT_EQ(gs.packets.size(), 1u);
  // One 16-byte tag and five 16-byte entries make 96 bytes. Word 4 is the data of the second
  // entry, with 639 and 447 at bits 32 and 44, and word 11 is the address in the last entry.
  EXPECT_EQ(gs.packets[0].size(), 96u);
  EXPECT_EQ(qword(gs.packets[0], 0), 0x1000000000008005ull);
  EXPECT_EQ(qword(gs.packets[0], 4), 0x1BF27F00000000ull);
  EXPECT_EQ(qword(gs.packets[0], 11), 0x5Fu);
  call(sceGsGetGParam);
  EXPECT_EQ(v0u(), 0x70000100u);
  EXPECT_EQ(std::memcmp(host(0x70000100), "\x01\x00\x00\x03", 4), 0);
  // Interlace 1, output mode 0: the z-buffer multiplier is 1.
  reg(GPR_A0, 0);
  reg(GPR_A2, 640);
  reg(GPR_A3, 448);
  call(sceGszbufaddr);
  EXPECT_EQ(v0(), 140);
  gs.available = false;
  reg(GPR_A0, 0);
  call(sceGsResetGraph);
  EXPECT_EQ(v0(), -1);
}

TEST_F(LibgraphTest, DispAndDrawEnvBuilders) {
  // The 0xEE filling shows which bytes the builder touches: the fields at +16 and +24 change,
  // while the words at +0 and +32 must survive.
  std::memset(host(0x2000), 0xEE, 40);
  reg(GPR_A0, 0x2000);
  reg(GPR_A1, 0);
  reg(GPR_A2, 0);
  reg(GPR_A3, 0);
  reg(GPR_T0, 0);
  reg(GPR_T1, 0);
  putWord(0x1F00000 + 16, 12);  // dx and dy on the guest stack
  putWord(0x1F00000 + 20, 34);
  call(sceGsSetDefDispEnv);
  EXPECT_EQ(dword(0x2000), 0xEEEEEEEEEEEEEEEEull);
  EXPECT_EQ(dword(0x2000 + 32), 0xEEEEEEEEEEEEEEEEull);
  EXPECT_EQ(dword(0x2010), 10u << 9);
  EXPECT_EQ(dword(0x2018), 12u | 34u << 12 | u64{639} << 32 | u64{447} << 44);
  call(sceGsPutDispEnv);
  EXPECT_EQ(priv(8), 12u | 34u << 12 | u64{639} << 32 | u64{447} << 44);
  putWord(0x1F00000 + 16, 0);
  putWord(0x1F00000 + 20, 0);
  reg(GPR_A0, 0x3000);
  reg(GPR_A1, 2);  // PSMCT16: 64-line pages, dithering on
  reg(GPR_A2, 640);
  reg(GPR_A3, 448);
  call(sceGsSetDefDrawEnv);
  EXPECT_EQ(v0(), 8);
  // Two frame buffers of 10 x 7 pages, as 448 / 64 = 7, put the z-buffer at 140. With ztest 0 the
  // depth write mask is set, yet TEST below has the same 0x30000 as for ztest 1.
  EXPECT_EQ(dword(0x3000 + 16), 10u * 7u * 2u | u64{1} << 32);  // zbp, ZMSK with ztest 0
  EXPECT_EQ(dword(0x3000 + 96), 1u);                             // DTHE
  EXPECT_EQ(dword(0x3000 + 112), 0x30000u);
  call(sceGsPutDrawEnv);
  ASSERT_EQ(gs.writes.size(), 8u);
  EXPECT_EQ(gs.writes[7].first, 0x47);
}

TEST_F(LibgraphTest, ExecLoadImagePacketShapes) {
  reg(GPR_A0, 0x4000);
  reg(GPR_A1, 0x1A00);
  reg(GPR_A2, 0);
  reg(GPR_A3, 20);  // PSMT4
  reg(GPR_T0, 5);
  reg(GPR_T1, 6);
  reg(GPR_T2, 3);
  reg(GPR_T3, 2);
  call(sceGsSetDefLoadImage);
  putWord(0x5000, 0xDDCCBBAA);
  reg(GPR_A0, 0x4000);
  reg(GPR_A1, 0x5000);
  call(sceGsExecLoadImage);
  EXPECT_EQ(v0(), 0);
  EXPECT_EQ(gs.log, std::vector<std::string>{"kick"});
  ASSERT_EQ(gs.packets.size(), 2u);
  const auto& setup = gs.packets[0];
  ASSERT_EQ(setup.size(), 80u);
  EXPECT_EQ(qword(setup, 0), 0x1000000000008004ull);
  EXPECT_EQ(qword(setup, 2), u64{0x1A00} << 32 | u64{1} << 48 | u64{20} << 56 | u64{20} << 24 | u64{1} << 16);
  EXPECT_EQ(qword(setup, 4), u64{5} << 32 | u64{6} << 48);
  EXPECT_EQ(qword(setup, 6), u64{3} | u64{2} << 32);
  EXPECT_EQ(qword(setup, 9), 0x53u);
  const auto& data = gs.packets[1];
  // 3 x 2 pixels at 4 bits are 3 bytes, rounded up to one quadword after the tag. The full 16
  // source bytes are sent, so the DD byte beyond the image appears too.
  ASSERT_EQ(data.size(), 32u);
  EXPECT_EQ(qword(data, 0), 0x0800000000008001ull);
  EXPECT_EQ(qword(data, 2), 0xDDCCBBAAull);
  EXPECT_EQ(qword(data, 3), 0u);
  // Width 0 sends nothing; a large image goes in chunks of 0x7FFF quadwords.
  gs.packets.clear();
  reg(GPR_A0, 0x4000);
  reg(GPR_A1, 0);
  reg(GPR_A2, 4);
  reg(GPR_A3, 0);
  reg(GPR_T0, 0);
  reg(GPR_T1, 0);
  reg(GPR_T2, 1024);
  reg(GPR_T3, 160);
  call(sceGsSetDefLoadImage);
  reg(GPR_A1, 0x200000);
  call(sceGsExecLoadImage);
  ASSERT_EQ(gs.packets.size(), 3u);
  EXPECT_EQ(qword(gs.packets[1], 0), 0x0800000000007FFFull);
  // 1024 * 160 * 4 bytes are 40960 quadwords; 32767 go first, as the loop count has 15 bits, and
  // 8193 remain. Bit 15, the end flag, is clear on the first chunk and set on the last.
  EXPECT_EQ(qword(gs.packets[2], 0), 0x0800000000008000ull | (1024 * 160 * 4 / 16 - 0x7FFF));
  gs.packets.clear();
  reg(GPR_A1, 0x1FFF000);  // the source would run past the end of RDRAM
  call(sceGsExecLoadImage);
  EXPECT_EQ(v0(), -1);
  reg(GPR_A0, 0x4100);
  call(sceGsExecLoadImage);
  EXPECT_EQ(v0(), -1);
  EXPECT_TRUE(gs.packets.empty());
}

TEST_F(LibgraphTest, SyncPathAndStateBlock) {
  reg(GPR_A0, 1);
  call(sceGsSyncPath);
  EXPECT_EQ(v0(), 0);
  reg(GPR_A0, 0);
  call(sceGsSyncPath);
  EXPECT_EQ(v0(), 0);
  std::vector<u8> block;
  saveLibgraphState(block);
  EXPECT_EQ(block, (std::vector<u8>{1, 0, 0, 0, 1, 2, 1, 3}));
  block[0] = 2;
  block[4] = 0;
  u64 cursor = 0;
  // A refused block leaves the cursor at 0, which the later check for 8 depends on.
  EXPECT_FALSE(loadLibgraphState(block.data(), block.size(), cursor));
  block[0] = 1;
  ASSERT_TRUE(loadLibgraphState(block.data(), block.size(), cursor));
  EXPECT_EQ(cursor, 8u);
  std::vector<u8> again;
  saveLibgraphState(again);
  EXPECT_EQ(again[4], 0);
}

// sceGsSyncV under the EE scheduler: the caller sleeps until the next
// VBlank; without interlace it returns 1, with interlace the field parity.
class LibgraphSyncTest : public KernelTest {};

TEST_F(LibgraphSyncTest, SyncVWaitsForTheNextVBlank) {
  resetLibgraphState();
  std::vector<std::string> seen;
  setHook(kFnMain, [&](R5900Context& c, u32 step) {
    if (step == 0) {
      // pc is moved on first because the waiting thread re-enters the hook there as the next step.
      // The lines after the call are not reached in step 0; otherwise the hook would end the
      // thread with just one entry in seen.
      c.pc = kFnMain + kResumeOffset;
      ps2_stubs::sceGsSyncV(rt->rdram(), &c, rt.get());
    }
    seen.push_back("v0=" + std::to_string(v0(c)) + " vblank=" + std::to_string(sched->vblankCount()));
    if (step == 1) {
      c.pc = kFnMain + 2 * kResumeOffset;
      ps2_stubs::sceGsSyncV(rt->rdram(), &c, rt.get());
    }
    sched->requestStop();
    c.pc = 0;
  });
  runScheduler();
  ASSERT_EQ(seen.size(), 2u);
  // Interlace is on by default: the parity of (count - 1).
  EXPECT_EQ(seen[0], "v0=0 vblank=1");
  EXPECT_EQ(seen[1], "v0=1 vblank=2");
}

TEST_F(LibgraphSyncTest, SyncVCallbackReturnsThePreviousHandlerAndRunsEachVBlank) {
  std::vector<u32> previous;
  int calls = 0;
  setHook(kFnHandler, [&](R5900Context& c, u32) {
    if (++calls == 2) sched->requestStop();
    c.pc = 0;
  });
  setHook(kFnMain, [&](R5900Context& c, u32 step) {
    if (step == 0) {
      c.gpr[GPR_A0].d[0] = kFnHandler;
      ps2_stubs::sceGsSyncVCallback(rt->rdram(), &c, rt.get());
      previous.push_back(c.gpr[GPR_V0].w[0]);
      // a0 still holds kFnHandler, so the second registration gets back the handler the first one
      // installed.
      ps2_stubs::sceGsSyncVCallback(rt->rdram(), &c, rt.get());
      previous.push_back(c.gpr[GPR_V0].w[0]);
      c.pc = kFnMain + kResumeOffset;
      sched->sleepThread();
    }
    c.pc = 0;
  });
  runScheduler();
  EXPECT_EQ(previous, (std::vector<u32>{0, kFnHandler}));
  EXPECT_EQ(calls, 2);  // the handler runs at each VBlank
}

}  // namespace
}  // namespace ps2_stubs
