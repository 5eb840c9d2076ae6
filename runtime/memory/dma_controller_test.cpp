/*
 * Drives the controller through register stores, as a game would, and checks the outcome right
 * after the store, because a transfer finishes inside it. The fixture records one vector per call
 * of the VIF runners and of the GIF sink, so tests can check how often data was delivered as well
 * as its bytes. SetUp binds the VIF runners for every test, while the GIF sink waits for bindSink
 * so that a test can watch GIF data stay queued.
 */
#include "runtime/memory/ps2_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace dma;
constexpr u32 kChain = 1 << 2, kStr = kChcrStr, kTie = 0x80;

// Packs a tag's low 64 bits: QWC from bit 0, id from bit 28, IRQ at bit 31 and address from bit
// 32. tag(7, 4) is 0x70000004.
u64 tag(u32 id, u32 qwc, u32 addr = 0, bool irq = false) {
  return u64(qwc) | u64(id) << 28 | u64(irq) << 31 | u64(addr) << 32;
}

struct DmaTest : ::testing::Test {
  PS2Memory mem;
  std::vector<std::vector<u8>> vif0, vif1, gif;
  void SetUp() override {
    ASSERT_TRUE(mem.initialize());
    mem.vif0CommandRunner = [this](PS2Memory&, const u8* d, u32 n) { vif0.emplace_back(d, d + n); };
    mem.vif1CommandRunner = [this](PS2Memory&, const u8* d, u32 n) { vif1.emplace_back(d, d + n); };
  }
  void bindSink() {
    mem.gif().connect([this](const u8* d, u32 n) { gif.emplace_back(d, d + n); });
  }
  // The upper half matters for the VIF channels, whose runners receive it as 8 bytes ahead of the
  // tag's data.
  void putTag(u32 at, u64 t, u64 upper = 0) {
    std::memcpy(mem.rdram() + at, &t, 8);
    std::memcpy(mem.rdram() + at + 8, &upper, 8);
  }
  void fill(u32 at, u32 qwords, u8 first) {
    for (u32 i = 0; i < qwords * 16; ++i) mem.rdram()[at + i] = u8(first + i);
  }
  void startChain(u32 channel, u32 tadr, u32 extra = 0) {
    mem.writeHwRegister(channel + TADR, tadr);
    // CHCR goes last: the store with STR set runs the whole transfer, so TADR and the tags must
    // already be in place.
    mem.writeHwRegister(channel + CHCR, kChain | kStr | extra);
  }
};

TEST_F(DmaTest, SingleEndTagRunsInPlace) {
  putTag(0x1000, tag(7, 4), 0x1122334455667788ull);
  fill(0x1010, 4, 1);
  startChain(kVif1, 0x1000);
  ASSERT_EQ(vif1.size(), 1u);
  // 8 bytes of upper tag half plus 4 quadwords make 72. They lie together from 0x1008, so one
  // compare covers them.
  EXPECT_EQ(vif1[0].size(), 72u);
  EXPECT_EQ(std::memcmp(vif1[0].data(), mem.rdram() + 0x1008, 72), 0);
  EXPECT_EQ(mem.loadRegisterWord(PS2_REG_D_STAT) & 2, 2u);
  EXPECT_EQ(mem.takePendingDmacCauses(), std::vector<u32>{1});
  EXPECT_EQ(mem.readHwRegister(kVif1 + CHCR) & kStr, 0u);
  EXPECT_EQ(mem.loadRegisterWord(kVif1 + TADR), 0x1000u);
  // The data starts at 0x1010 and is 0x40 long, so MADR ends at 0x1050, while TADR stays on the
  // END tag.
  EXPECT_EQ(mem.loadRegisterWord(kVif1 + MADR), 0x1050u);
}

TEST_F(DmaTest, EveryTagIdGathersInChainOrder) {
  // cnt(1) -> next -> ref(1 at 0x8000) -> refs(1 at 0x8100) -> call(1) -> [ret] -> refe(1 at 0x8200)
  putTag(0x2000, tag(1, 1), 0xA1);
  fill(0x2010, 1, 0x10);
  putTag(0x2020, tag(2, 0, 0x3000), 0xA2);
  putTag(0x3000, tag(3, 1, 0x8000), 0xA3);
  fill(0x8000, 1, 0x30);
  putTag(0x3010, tag(4, 1, 0x8100), 0xA4);
  fill(0x8100, 1, 0x40);
  // The return address lies behind the call's own data: tag at 0x3020, one quadword at 0x3030,
  // next tag at 0x3040.
  putTag(0x3020, tag(5, 1, 0x5000), 0xA5);  // call: returns to 0x3040
  fill(0x3030, 1, 0x50);
  putTag(0x5000, tag(6, 0), 0xA6);
  putTag(0x3040, tag(0, 1, 0x8200), 0xA7);
  fill(0x8200, 1, 0x60);
  startChain(kVif1, 0x2000);
  ASSERT_EQ(vif1.size(), 1u);
  std::vector<u8> expected;
  // Builds what putTag stored as the upper half: the code in the lowest byte, then seven zeros.
  auto code = [&](u8 c) {
    for (int i = 0; i < 8; ++i) expected.push_back(i == 0 ? c : 0);
  };
  auto data = [&](u8 first) {
    for (int i = 0; i < 16; ++i) expected.push_back(u8(first + i));
  };
  code(0xA1); data(0x10); code(0xA2); code(0xA3); data(0x30); code(0xA4); data(0x40);
  code(0xA5); data(0x50); code(0xA6); code(0xA7); data(0x60);
  EXPECT_EQ(vif1[0], expected);
  // The return lowers ASP but leaves the popped address in ASR0.
  EXPECT_EQ(mem.loadRegisterWord(kVif1 + ASR0), 0x3040u);
  EXPECT_EQ(mem.loadRegisterWord(kVif1 + MADR), 0x8210u);
  EXPECT_EQ((mem.loadRegisterWord(kVif1 + CHCR) >> 4) & 3, 0u) << "ASP back to 0";
}

TEST_F(DmaTest, CallStackDepthAndReturnAtTheBottom) {
  // Three nested calls: the third pushes nothing but still jumps.
  putTag(0x1000, tag(5, 0, 0x1100), 1);
  // Pushes 0x1110, the address after this tag, into ASR1. With both slots taken, the call at
  // 0x1200 has nowhere to save its own.
  putTag(0x1100, tag(5, 0, 0x1200), 2);
  putTag(0x1200, tag(5, 0, 0x1300), 3);
  putTag(0x1300, tag(6, 0), 4);  // ret to ASR1 (0x1110)
  putTag(0x1110, tag(6, 0), 5);  // ret to ASR0 (0x1010)
  putTag(0x1010, tag(6, 0), 6);  // ASP 0: ends
  startChain(kVif0, 0x1000);
  ASSERT_EQ(vif0.size(), 1u);
  std::vector<u8> codes;
  // No tag here carries data, so each adds just 8 bytes and every eighth byte is a tag's code.
  for (size_t i = 0; i < vif0[0].size(); i += 8) codes.push_back(vif0[0][i]);
  EXPECT_EQ(codes, (std::vector<u8>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(mem.loadRegisterWord(kVif0 + ASR0), 0x1010u);
  EXPECT_EQ(mem.loadRegisterWord(kVif0 + ASR1), 0x1110u);
  EXPECT_EQ(mem.loadRegisterWord(kVif0 + TADR), 0x1010u);
}

TEST_F(DmaTest, IrqEndsTheWalkOnlyWithTie) {
  // QWC 0 puts the next tag directly behind at 0x1010. Without TIE both tags run, giving 16 bytes;
  // with it the walk stops after the first 8.
  putTag(0x1000, tag(1, 0, 0, true), 1);
  putTag(0x1010, tag(7, 0), 2);
  startChain(kVif1, 0x1000);
  EXPECT_EQ(vif1.back().size(), 16u);
  startChain(kVif1, 0x1000, kTie);
  EXPECT_EQ(vif1.back().size(), 8u);
}

TEST_F(DmaTest, SelfReferentialNextHitsTheTagCapOnce) {
  putTag(0x1000, tag(2, 0, 0x1000));
  testing::internal::CaptureStderr();
  startChain(kVif1, 0x1000);
  // The second walk is cut at the same length, but must not print the message again.
  startChain(kVif1, 0x1000);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(vif1.size(), 2u);
  // Each visit to the tag gathers only its 8-byte upper half, so the length shows the number of
  // tags walked.
  EXPECT_EQ(vif1[0].size(), 65536u * 8);
  const std::string line =
      "PS2Memory: DMA chain walker hit the 65536-tag cap; truncating the chain to guard against a self-referential "
      "NEXT tag hanging the walker.\n";
  EXPECT_EQ(err, line) << "printed once per process";
}

TEST_F(DmaTest, GatheringStopsAtSixtyFourMiB) {
  // All tags refer to the same stretch of RDRAM, which lets a small memory yield more than the
  // limit.
  for (u32 i = 0; i < 100; ++i) putTag(0x1000 + 16 * i, tag(3, 0xFFFF, 0x100000));
  testing::internal::CaptureStderr();
  startChain(kVif1, 0x1000);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(vif1.size(), 1u);
  EXPECT_LE(vif1[0].size(), 64u << 20);
  // One tag gives 0xFFFF * 16 + 8 = 1048568 bytes. 64 of them stay 512 bytes under 64 MiB, and a
  // 65th would pass it.
  EXPECT_EQ(vif1[0].size(), 64u * (0xFFFF * 16 + 8));
  EXPECT_EQ(err, "PS2Memory: DMA chain walker gathered 64 MiB; truncating the chain.\n");
}

TEST_F(DmaTest, GifChainQueuesUntilASinkExists) {
  putTag(0x1000, tag(1, 2));
  fill(0x1010, 2, 0);
  putTag(0x1030, tag(7, 1));
  fill(0x1040, 1, 0x80);
  startChain(kGif, 0x1000);
  ASSERT_EQ(mem.dma().gifQueue.size(), 1u);
  // Two quadwords from the CNT tag and one from END; unlike on VIF, the tags themselves are not
  // sent.
  EXPECT_EQ(mem.dma().gifQueue[0].data.size(), 48u);
  bindSink();
  mem.flushDmaQueues();
  EXPECT_EQ((mem.loadRegisterWord(PS2_REG_GIF_STAT) >> 24) & 0x1F, 3u);
  ASSERT_EQ(gif.size(), 1u);
  EXPECT_EQ(gif[0].size(), 48u);
  // Byte 32 starts the third quadword, the first one taken from the END tag's data.
  EXPECT_EQ(gif[0][32], 0x80);
  EXPECT_EQ(mem.loadRegisterWord(PS2_REG_D_STAT) & 4, 4u);
  EXPECT_TRUE(mem.dma().gifQueue.empty());
}

TEST_F(DmaTest, NormalTransfersAndDisabledDma) {
  bindSink();
  fill(0x4000, 2, 0x20);
  mem.writeHwRegister(kGif + MADR, 0x4000);
  mem.writeHwRegister(kGif + QWC, 2);
  mem.writeHwRegister(kGif + CHCR, kStr);
  ASSERT_EQ(gif.size(), 1u);
  EXPECT_EQ(gif[0].size(), 32u);
  EXPECT_EQ(mem.loadRegisterWord(kGif + MADR), 0x4000u) << "normal transfers leave MADR";
  mem.writeHwRegister(kGif + QWC, 0);
  mem.writeHwRegister(kGif + CHCR, kStr);
  EXPECT_EQ(gif.size(), 1u) << "QWC 0 queues nothing";
  mem.writeHwRegister(kVif0 + MADR, 0x4000);
  mem.writeHwRegister(kVif0 + QWC, 1);
  mem.writeHwRegister(kVif0 + CHCR, kStr);
  ASSERT_EQ(vif0.size(), 1u);
  EXPECT_EQ(vif0[0].size(), 16u);
  mem.writeHwRegister(PS2_REG_D_CTRL, 0);
  putTag(0x1000, tag(7, 0));
  startChain(kVif1, 0x1000);
  EXPECT_TRUE(vif1.empty());
}

TEST_F(DmaTest, ScratchpadTransfersWrapAtTheScratchpadEnd) {
  // Every quadword holds its own index modulo 256, so a copied byte tells where it came from.
  for (u32 i = 0; i < PS2_SCRATCHPAD_SIZE; ++i) mem.scratchpad()[i] = u8(i / 16);
  // Covers the first 0x100 bytes of the target, so the copy has to flag the region as modified.
  mem.registerCodeRegion(0x6000, 0x6100);
  mem.writeHwRegister(kFromScratchpad + MADR, 0x6000);
  // 0x30 quadwords are 0x300 bytes: 0x100 up to the scratchpad's end, landing at 0x6000, then
  // 0x200 from offset 0, landing at 0x6100.
  mem.writeHwRegister(kFromScratchpad + QWC, 0x30);
  mem.writeHwRegister(kFromScratchpad + SADR, 0x3F00);
  mem.writeHwRegister(kFromScratchpad + CHCR, kStr);
  EXPECT_EQ(mem.rdram()[0x6000], u8(0x3F00 / 16));
  EXPECT_EQ(mem.rdram()[0x6100], 0) << "continues at scratchpad offset 0";
  EXPECT_EQ(mem.loadRegisterWord(kFromScratchpad + SADR), 0x0200u);
  EXPECT_EQ(mem.loadRegisterWord(kFromScratchpad + MADR), 0x6300u);
  EXPECT_TRUE(mem.codeRegions().regions()[0].modifiedBits[0]);
  EXPECT_EQ(mem.takePendingDmacCauses(), std::vector<u32>{8});
  // To the scratchpad.
  fill(0x7000, 1, 0x77);
  mem.writeHwRegister(kToScratchpad + MADR, 0x7000);
  mem.writeHwRegister(kToScratchpad + QWC, 1);
  mem.writeHwRegister(kToScratchpad + SADR, 0x10);
  mem.writeHwRegister(kToScratchpad + CHCR, kStr);
  EXPECT_EQ(mem.scratchpad()[0x10], 0x77);
}

TEST_F(DmaTest, MaskedPath3IsHeldAndReleasedInOrder) {
  bindSink();
  mem.gif().path3Masked = 1;
  for (u8 i = 1; i <= 2; ++i) {
    // Both rounds reuse the same address. The first packet can only arrive as 1 later if its bytes
    // were copied when it was held.
    fill(0x4000, 1, i);
    mem.writeHwRegister(kGif + MADR, 0x4000);
    mem.writeHwRegister(kGif + QWC, 1);
    mem.writeHwRegister(kGif + CHCR, kStr);
  }
  EXPECT_TRUE(gif.empty());
  ASSERT_EQ(mem.gif().heldPath3Packets.size(), 2u);
  mem.flushGifPath3Queue(true);
  EXPECT_TRUE(gif.empty()) << "nothing moves while masked";
  mem.gif().path3Masked = 0;
  std::vector<u8> newer(16, 9);
  // Unmasking alone releases nothing here; this newer packet triggers the release and has to come
  // out behind the two held ones.
  mem.submitGifPacket(3, newer.data(), 16, true, false);
  ASSERT_EQ(gif.size(), 3u);
  EXPECT_EQ(gif[0][0], 1);
  EXPECT_EQ(gif[1][0], 2);
  EXPECT_EQ(gif[2][0], 9);
  EXPECT_TRUE(mem.gif().heldPath3Packets.empty());
}

TEST_F(DmaTest, SubmitGoesStraightToTheSinkWhenNothingIsQueued) {
  std::vector<u8> order;
  mem.gif().connect([&](const u8* d, u32) { order.push_back(d[0]); });
  std::vector<u8> p(16, 1);
  mem.submitGifPacket(1, p.data(), 16, true, false);
  EXPECT_EQ(order, std::vector<u8>{1});
  EXPECT_TRUE(mem.gif().arbiter().queue.empty()) << "not queued on the way";
  p.assign(16, 2);
  mem.submitGifPacket(2, p.data(), 16, false, false);  // queued
  EXPECT_EQ(order.size(), 1u);
  p.assign(16, 3);
  mem.submitGifPacket(1, p.data(), 16, true, false);  // arbiter not empty: ordered flush
  // The path 1 packet overtakes the path 2 packet that was queued before it.
  EXPECT_EQ(order, (std::vector<u8>{1, 3, 2}));
  // 15 bytes are less than one quadword, so the packet is dropped.
  mem.submitGifPacket(1, p.data(), 15, true, false);
  EXPECT_EQ(order.size(), 3u);
}

}  // namespace
