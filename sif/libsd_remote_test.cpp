// sceSdRemote: answered by the IOP's sound service when it is there, else
// the local bookkeeping; and its state block.
#include <gtest/gtest.h>

#include <vector>

#include "iop/iop_core.h"
#include "runtime/iop_ports.h"
#include "sif/libsd_remote.h"
#include "sif/sif_test_support.h"

namespace {

using namespace ps2_stubs;
using sif_test::SifRig;

constexpr u32 kVoiceTransfer = 0x80D0, kBlockTransfer = 0x80E0, kVoiceStatus = 0x80F0, kBlockStatus = 0x8100;

// a1 command, a2 channel, a3 mode, t0..t2 the transfer arguments.
s32 remote(SifRig& s, u32 command, u32 channel, u32 mode, u32 a = 0, u32 b = 0, u32 c = 0) {
  // The rig's call takes four values, for a0 to a3, so the remaining three go straight into the
  // context beforehand. Arguments left at their default store 0, which keeps the values of an
  // earlier call from leaking into this one.
  s.ctx.gpr[GPR_T0].d[0] = a;
  s.ctx.gpr[GPR_T1].d[0] = b;
  s.ctx.gpr[GPR_T2].d[0] = c;
  return s.call(sceSdRemote, {0, command, channel, mode});
}

// The play position starts at 0x104000 - 0x100000 = 0x4000 and moves 0x400 before each answer, so
// the first query already reports 0x4400. A looping transfer answers with 0x1000000 added.
TEST(LibsdRemote, BlockTransfersAdvance1024BytesPerStatusQuery) {
  for (u32 loop : {0u, 0x10u}) {
    SifRig s;
    EXPECT_EQ(remote(s, kBlockTransfer, 1, loop, 0x100000, 0x8000, 0x104000), 0);
    for (u32 position : {0x4400u, 0x4800u, 0x4C00u, 0x5000u, 0x5400u})
      EXPECT_EQ(static_cast<u32>(remote(s, kBlockStatus, 1, 0)), 0x100000 + position + (loop ? 0x1000000 : 0));
    EXPECT_EQ(remote(s, kBlockStatus, 0, 0), 0) << "the other channel";
    // Mode 2 stops the channel and reports the last position, 0x5400, without advancing it; after
    // that the status is 0.
    EXPECT_EQ(static_cast<u32>(remote(s, kBlockTransfer, 1, 2)), 0x105400u + (loop ? 0x1000000 : 0)) << "stop";
    EXPECT_EQ(remote(s, kBlockStatus, 1, 0), 0);
    // A start address of 0 is refused with -1.
    EXPECT_EQ(remote(s, kBlockTransfer, 1, 0, 0, 0x8000), -1);
  }
}

TEST(LibsdRemote, VoiceTransfersLocallyOrThroughTheSoundService) {
  SifRig s;
  s.call(sceSdRemoteInit, {});
  EXPECT_EQ(remote(s, kVoiceStatus, 0, 0), 1) << "done after init";
  EXPECT_EQ(remote(s, kVoiceTransfer, 0, 0, 0x100000, 0x5000, 0x800), 0x800);
  // Mode 8 answers 0 where mode 0 answered the size.
  EXPECT_EQ(remote(s, kVoiceTransfer, 0, 8, 0x100000, 0x5000, 0x800), 0);
  const u32 sp = s.ctx.gprLow32(GPR_SP);
  // With t2 at 0 the size comes from the stack word at sp + 24, here 0x300.
  s.put32(sp + 24, 0x300);
  EXPECT_EQ(remote(s, kVoiceTransfer, 1, 0, 0x100000, 0x5000, 0), 0x300) << "a zero register reads the stack";
  // Once the module has registered its server, the same call is answered there, so v0 is the
  // service's word and not the size 0x900.
  ASSERT_GE(s.rt.iopLink().loadModule("rom0:LIBSD", nullptr, 0).moduleId, 1);
  ASSERT_TRUE(s.rt.iopCore().hasRpcServer(0x80000701));
  EXPECT_EQ(remote(s, kVoiceTransfer, 0, 0, 0x200000, 0x6000, 0x900), 0) << "the service answers with word 0";
  EXPECT_EQ(s.rt.iopHostAdapter().takeRpcNotices().size(), 1u);
  EXPECT_EQ(s.command().registers.size(), 4u);
  std::vector<u8> block;
  saveLibsdState(ps2_stubs::sifLayers(s.rt).libsd, block);
  // Four version bytes and one flag precede voice 0, whose size follows two 4-byte addresses. The
  // bytes 00 08 are 0x800, low byte first; the service's 0x900 would have put 09 in the second.
  EXPECT_EQ(block[4 + 1 + 8], 0x00) << "voice 0 keeps the local transfer's size 0x800";
  EXPECT_EQ(block[4 + 1 + 9], 0x08);
}

TEST(LibsdRemote, StateBlockRoundTripsAndRefusesBadBlocks) {
  SifRig a, b;
  remote(a, kBlockTransfer, 0, 0x10, 0x100000, 0x8000, 0x104000);
  remote(a, kVoiceTransfer, 1, 3, 0x1000, 0x2000, 0x30);
  std::vector<u8> good, again, before;
  saveLibsdState(sifLayers(a.rt).libsd, good);
  // A voice takes 3 * 4 + 2 + 1 = 15 bytes and a block transfer 5 * 4 + 2 + 2 = 24, so the whole
  // is 83.
  EXPECT_EQ(good.size(), 4u + 1 + 2 * 15 + 2 * 24);
  size_t at = 0;
  ASSERT_TRUE(loadLibsdState(sifLayers(b.rt).libsd, good.data(), good.size(), at));
  EXPECT_EQ(at, good.size());
  saveLibsdState(sifLayers(b.rt).libsd, again);
  EXPECT_EQ(again, good);
  SifRig c;
  saveLibsdState(sifLayers(c.rt).libsd, before);
  std::vector<std::vector<u8>> bad;
  // Every proper prefix is tried, from empty to one byte short.
  for (size_t n = 0; n < good.size(); ++n) bad.emplace_back(good.begin(), good.begin() + n);
  bad.push_back(good);
  bad.back()[0] = 2;
  bad.push_back(good);
  bad.back()[4] = 2;  // initialised
  for (const auto& block : bad) {
    size_t pos = 0;
    EXPECT_FALSE(loadLibsdState(sifLayers(c.rt).libsd, block.data(), block.size(), pos)) << block.size();
    std::vector<u8> now;
    saveLibsdState(sifLayers(c.rt).libsd, now);
    EXPECT_EQ(now, before);
  }
}

}  // namespace
