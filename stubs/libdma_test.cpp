/*
 * Drives the DMA calls through guest registers and checks what they leave in the channel
 * registers, guest memory and v0. The fixture swaps in a kernel that records DMAC causes, so a
 * send's interrupt can be seen without running a handler. Later steps in a test often rely on
 * argument registers and channel state left by earlier ones, so their order matters. The DMA state
 * lives outside the fixture and is reset on both sides of each test.
 */
#include "stubs/libdma.h"

#include "kernel/ee_scheduler.h"
#include "stubs/stub_test_support.h"

namespace ps2_stubs {
namespace {

// Records the DMAC causes the sends raise.
class RecordingKernel : public EeKernelPort {
 public:
  bool accountCycles(u32) override { return false; }
  bool syscallTable(s32, u8*, R5900Context*, PS2Runtime*) override { return false; }
  void reportUnimplementedSyscall(u8*, R5900Context*, PS2Runtime*, u32) override {}
  void raiseDmacInterrupt(u8*, PS2Runtime*, u32 cause) override { causes.push_back(cause); }
  std::vector<u32> causes;
};

class LibdmaTest : public StubFixture {
 protected:
  void SetUp() override {
    StubFixture::SetUp();
    resetDmaState();
    runtime.setScheduler(&kernel);
  }
  void TearDown() override {
    // Gives the runtime its own kernel back while the recording one still exists; that one is a
    // member here and is destroyed before the base fixture.
    runtime.attachKernel(&runtime.ownKernel());
    resetDmaState();
  }
  s64 send(u32 channel, u32 address, bool normal, u32 size = 0) {
    reg(GPR_A0, channel);
    reg(GPR_A1, address);
    reg(GPR_A2, size);
    call(normal ? sceDmaSendN : sceDmaSend);
    return v0();
  }
  RecordingKernel kernel;
};

// Ids 1 and 9 index the base table and 0x10009010 drops to its channel's base. 10 is past the
// table, so it is read as a descriptor address. At 0x4000 the first word is no base, and the
// lookup goes on to the second.
TEST_F(LibdmaTest, GetChanTable) {
  putWord(10, 0x1000A000);
  putWord(0x4000, 0x12345678);
  putWord(0x4004, 0x1000C800);
  struct Case {
    u32 id, base;
  } cases[] = {{1, 0x10009000},          {9, 0x1000D400},   {0x10009010, 0x10009000}, {0x1000B400, 0x1000B400},
               {10, 0x1000A000},         {0x4000, 0x1000C800}, {0x5000, 0},           {0x1000B800, 0}};
  for (const Case& c : cases) {
    reg(GPR_A0, c.id);
    call(sceDmaGetChan);
    EXPECT_EQ(v0u(), c.base) << std::hex << c.id;
  }
}

// 0x100 is taken as a quadword count as it stands, 0x10000 is divided by 16 as a byte count, and
// 0x200000 would give 0x20000, so it is held at 0xFFFF.
TEST_F(LibdmaTest, NormalSendQwcAndAddresses) {
  struct Case {
    u32 size, qwc;
  } cases[] = {{0x100, 0x100}, {0x10000, 0x1000}, {0x200000, 0xFFFF}, {0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(send(6, 0x80100000, true, c.size), 0);
    EXPECT_EQ(runtime.loadRegisterWord(0x1000C420), c.qwc) << c.size;
    EXPECT_EQ(runtime.loadRegisterWord(0x1000C410), 0x100000u);
    EXPECT_EQ(runtime.loadRegisterWord(0x1000C430), 0x100000u);
  }
  // The top address bit is dropped but the scratchpad's 0x7 prefix stays. A chain send starts from
  // the tag address, so the data address is zeroed.
  send(6, 0xF0000040, false);
  EXPECT_EQ(runtime.loadRegisterWord(0x1000C430), 0x70000040u);
  EXPECT_EQ(runtime.loadRegisterWord(0x1000C410), 0u);
  EXPECT_EQ(send(11, 0x1000, false), -1);
}

TEST_F(LibdmaTest, ChainSendKeepsTagTransferBit) {
  runtime.storeRegisterWord(0x1000C400, 0x40);
  send(6, 0x2000, false);
  // Bit 8 is the start bit and is masked on both sides, so the check holds whether or not the
  // transfer has finished. The preset 0x40 joins 0x185 to give 0x1C5.
  EXPECT_EQ(runtime.loadRegisterWord(0x1000C400) & ~0x100u, 0x1C5u & ~0x100u);
  runtime.storeRegisterWord(0x1000C400, 0);
  send(6, 0x2000, false);
  EXPECT_EQ(runtime.loadRegisterWord(0x1000C400) & 0x4Fu, 0x05u);
}

TEST_F(LibdmaTest, Vif1SendRaisesItsCauseAndPollsBusyOnce) {
  // One END tag with no data.
  putWord(0x3000, 0x70000000);
  putWord(0x3004, 0);
  EXPECT_EQ(send(1, 0x3000, false), 0);
  EXPECT_EQ(kernel.causes, std::vector<u32>{1});
  // With a1 at 1 the call polls: one busy answer follows a send, then 0. With a1 at 0 it waits and
  // answers 0 at once.
  reg(GPR_A0, 1);
  reg(GPR_A1, 1);
  call(sceDmaSync);
  EXPECT_EQ(v0(), 1);
  call(sceDmaSync);
  EXPECT_EQ(v0(), 0);
  send(1, 0x3000, false);
  reg(GPR_A1, 0);
  call(sceDmaSync);
  EXPECT_EQ(v0(), 0);
  reg(GPR_A1, 1);
  call(sceDmaSync);
  EXPECT_EQ(v0(), 0);  // the wait removed the entry
  reg(GPR_A0, 0x7777);
  call(sceDmaSync);
  EXPECT_EQ(v0(), -1);
}

TEST_F(LibdmaTest, PutEnvChecksAndFields) {
  runtime.writeHwRegister(0x1000E000, 1);
  const u8 bad[20] = {0, 0, 0, 7};
  put(0x5000, bad, sizeof bad);
  reg(GPR_A0, 0x5000);
  call(sceDmaPutEnv);
  EXPECT_EQ(v0(), -4);
  EXPECT_EQ(runtime.readHwRegister(0x1000E000), 1u);
  // Bytes 0 to 2 are rejected at 10 with their own codes: -1, -2 and -3.
  for (int k = 0; k < 3; ++k) {
    u8 b[20] = {};
    b[k] = 10;
    put(0x5000, b, sizeof b);
    call(sceDmaPutEnv);
    EXPECT_EQ(v0(), -1 - k);
  }
  u8 good[20] = {3, 1, 2, 4};
  const u32 words[4] = {0x11, 0x22, 0x33, 0x44};
  std::memcpy(good + 4, words, 16);
  put(0x5000, good, sizeof good);
  call(sceDmaPutEnv);
  EXPECT_EQ(v0(), 0);
  // Bytes 0 and 1 land unchanged, but byte 2 goes in as 2 and comes out as 3, and byte 3 goes in
  // as 4 and comes out as 3.
  const u32 ctrl = runtime.loadRegisterWord(0x1000E000);  // a read would clear bit 8 (the CHCR rule)
  EXPECT_EQ((ctrl >> 4) & 3, 3u);
  EXPECT_EQ((ctrl >> 6) & 3, 1u);
  EXPECT_EQ((ctrl >> 2) & 3, 3u);
  EXPECT_EQ((ctrl >> 8) & 7, 3u);
  EXPECT_EQ(ctrl & 3, 3u);
  EXPECT_EQ(runtime.readHwRegister(0x1000E020), 0x11u);
  EXPECT_EQ(runtime.readHwRegister(0x1000E040), 0x44u);
  reg(GPR_A0, 0x6000);
  call(sceDmaGetEnv);
  EXPECT_EQ(v0u(), 0x6000u);
  EXPECT_EQ(std::memcmp(host(0x6000), good, 20), 0);
  call(sceDmaReset);
  EXPECT_EQ(runtime.readHwRegister(0x1000E000), 1u);
  reg(GPR_A0, 0x6000);
  call(sceDmaGetEnv);
  const u8 zeros[20] = {};
  EXPECT_EQ(std::memcmp(host(0x6000), zeros, 20), 0);
}

TEST_F(LibdmaTest, StateBlockRoundTripAndLimits) {
  send(6, 0x2000, false);
  std::vector<u8> block;
  saveDmaState(block);
  resetDmaState();
  u64 cursor = 0;
  ASSERT_TRUE(loadDmaState(block.data(), block.size(), cursor));
  EXPECT_EQ(cursor, block.size());
  reg(GPR_A0, 6);
  reg(GPR_A1, 1);
  call(sceDmaSync);
  EXPECT_EQ(v0(), 1);  // the restored send still polls busy once
  std::vector<u8> bad = block;
  // Bytes 24 and 25 are the low half of the little-endian entry count: 1 + 256 = 257.
  bad[24] = 1, bad[25] = 1;  // count 257
  cursor = 0;
  EXPECT_FALSE(loadDmaState(bad.data(), bad.size(), cursor));
  std::vector<u8> truncated(block.begin(), block.end() - 2);
  EXPECT_FALSE(loadDmaState(truncated.data(), truncated.size(), cursor));
  EXPECT_EQ(cursor, 0u);
}

TEST_F(LibdmaTest, ReportingStubsThrowEightTimesThenReturnMinusOne) {
  testing::internal::CaptureStderr();
  ctx.pc = 0x1234;
  reg(GPR_RA, 0x1234);
  for (int k = 0; k < 8; ++k) EXPECT_THROW(call(sceDmaWatch), std::runtime_error);
  call(sceDmaWatch);
  EXPECT_EQ(v0(), -1);
  call(sceDmaWatch);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Warning: Unimplemented PS2 stub called. name=sceDmaWatch PC=0x1234, RA=0x1234"), std::string::npos);
  EXPECT_NE(err.find("Warning: Further calls to PS2 stub 'sceDmaWatch' are suppressed after 8 warnings\n"),
            std::string::npos);
  // Equal first and last positions prove the suppression notice was printed once, though the stub
  // was called twice after its eight throws.
  EXPECT_EQ(err.find("suppressed"), err.rfind("suppressed"));
}

}  // namespace
}  // namespace ps2_stubs
