/*
 * Runs the packet calls on an emulated guest and compares the tags, data and record words they
 * leave in memory. The helpers load the argument registers for one call each, with the record at a
 * fixed address, and init rewrites that record so a test can start a new packet midway. Expected
 * addresses follow from 16 bytes per tag or register pair, plus padding.
 */
#include "stubs/gif_packet.h"

#include "stubs/stub_test_support.h"

namespace ps2_stubs {
namespace {

class GifPacketTest : public StubFixture {
 protected:
  // Kept well apart from the packet buffers at 0x200000 and 0x300000.
  static constexpr u32 kPacket = 0x100;
  void init(u32 base) {
    reg(GPR_A0, kPacket);
    reg(GPR_A1, base);
    call(sceGifPkInit);
  }
  void cnt(u32 option1 = 0, u32 option2 = 0, u32 flag = 0) {
    reg(GPR_A0, kPacket);
    reg(GPR_A1, option1);
    reg(GPR_A2, option2);
    reg(GPR_A3, flag);
    call(sceGifPkCnt);
  }
  void addAd(u32 reg_, u64 value) {
    reg(GPR_A0, kPacket);
    reg(GPR_A1, reg_);
    reg(GPR_A2, value);
    call(sceGifPkAddGsAD);
  }
  void openGifTag(u64 lo, u64 hi) {
    reg(GPR_A0, kPacket);
    // Both halves of A1 are set because the call stores the whole 128-bit register.
    ctx.gpr[GPR_A1].d[0] = lo;
    ctx.gpr[GPR_A1].d[1] = hi;
    call(sceGifPkOpenGifTag);
  }
  void closeGifTag() {
    reg(GPR_A0, kPacket);
    call(sceGifPkCloseGifTag);
  }
  u32 reserve(u32 words) {
    reg(GPR_A0, kPacket);
    reg(GPR_A1, words);
    call(sceGifPkReserve);
    return v0u();
  }
  u32 current() { return word(kPacket); }
};

TEST_F(GifPacketTest, CntChainCountsItsQuadwords) {
  init(0x200000);
  cnt();
  addAd(0x4C, 0x1111);
  addAd(0x4E, 0x2222);
  EXPECT_EQ(word(kPacket + 8), 0x200000u);
  reg(GPR_A0, kPacket);
  call(sceGifPkTerminate);
  // A 16-byte tag and two 16-byte pairs end at offset 0x30, and the tag below counts only the two
  // pairs.
  EXPECT_EQ(v0u(), 0x200030u);
  EXPECT_EQ(word(0x200000), 0x10000002u);
  EXPECT_EQ(word(kPacket + 8), 0u);
  EXPECT_EQ(dword(0x200010), 0x1111u);
  EXPECT_EQ(dword(0x200018), 0x4Cu);
  // Cnt right after Cnt closes the first with QWC 0.
  init(0x300000);
  cnt();
  cnt(5, 6, 0x80000000);
  EXPECT_EQ(word(0x300000), 0x10000000u);
  // The flag in A3 is merged with the CNT ID: 0x80000000 | 0x10000000.
  EXPECT_EQ(word(0x300010), 0x90000000u);
  EXPECT_EQ(word(0x300018), 5u);
  EXPECT_EQ(word(0x30001C), 6u);
  EXPECT_EQ(current(), 0x300020u);
}

TEST_F(GifPacketTest, ReserveThenTagPadsToAQuadword) {
  init(0x200000);
  EXPECT_EQ(reserve(3), 0x200000u);
  // Three words are 12 bytes, which leaves current one word short of a quadword.
  EXPECT_EQ(current(), 0x20000Cu);
  cnt();
  // The tag lands after one padding word, and current then moves 16 bytes past it.
  EXPECT_EQ(word(kPacket + 8), 0x200010u);
  EXPECT_EQ(current(), 0x200020u);
  reg(GPR_A0, kPacket);
  call(sceGifPkReset);
  EXPECT_EQ(v0u(), 0x200000u);
  EXPECT_EQ(current(), 0x200000u);
}

TEST_F(GifPacketTest, CloseGifTagLoopCounts) {
  struct Case {
    u64 tag;
    u32 words;      // 32-bit words written after the tag
    u32 nloop;
    u32 endOffset;  // current after the close, from the tag
  } cases[] = {
      {u64{2} << 60, 16, 2, 80},                  // PACKED, two registers, four quadwords
      {u64{3} << 60 | u64{1} << 58, 10, 2, 64},   // REGLIST, five 64-bit words, padded
      {u64{2} << 58, 8, 2, 48},                   // IMAGE: quadwords
      {u64{0} << 60, 4, 1, 32},                   // NREG 0 counts as 16
  };
  // Each end offset is the 16-byte tag plus the data, rounded up to a quadword. The REGLIST case
  // has 40 bytes of data, so 56 becomes 64. With NREG 0, one quadword over 16 registers still
  // rounds up to one loop.
  for (const Case& c : cases) {
    init(0x200000);
    openGifTag(c.tag, 0xE);
    EXPECT_EQ(word(kPacket + 12), 0x200000u);
    reserve(c.words);
    closeGifTag();
    EXPECT_EQ(dword(0x200000), c.tag + c.nloop) << std::hex << c.tag;
    EXPECT_EQ(dword(0x200008), 0xEu);
    EXPECT_EQ(current(), 0x200000u + c.endOffset) << std::hex << c.tag;
    EXPECT_EQ(word(kPacket + 12), 0u);
  }
  // With no GIF tag open, another close must change nothing.
  const u32 before = current();
  closeGifTag();
  EXPECT_EQ(current(), before);
}

TEST_F(GifPacketTest, EndAndRefTags) {
  init(0x200000);
  reg(GPR_A0, kPacket);
  reg(GPR_A1, 7);
  reg(GPR_A2, 9);
  reg(GPR_A3, 0);
  call(sceGifPkEnd);
  EXPECT_EQ(word(0x200000), 0x70000000u);
  EXPECT_EQ(word(0x200004), 7u);
  EXPECT_EQ(word(0x200008), 9u);
  EXPECT_EQ(word(0x20000C), 0u);
  init(0x200000);
  reg(GPR_A0, kPacket);
  // Bits 29 and 30 are dropped from the address, so 0xA0123450 is stored as 0x80123450; bit 31
  // survives.
  reg(GPR_A1, 0xA0123450);
  reg(GPR_A2, 12);
  reg(GPR_A3, 1);
  reg(GPR_T0, 2);
  reg(GPR_T1, 0);
  call(sceGifPkRef);
  EXPECT_EQ(word(0x200000), 0x3000000Cu);
  EXPECT_EQ(word(0x200004), 0x80123450u);
  EXPECT_EQ(word(kPacket + 8), 0u);
  // Moves current past the REF tag, which would change its count if the tag were still open.
  addAd(1, 2);
  EXPECT_EQ(word(0x200000), 0x3000000Cu);  // a REF tag's QWC is not counted
}

TEST_F(GifPacketTest, RecordAtTheEndOfRdramStaysInside) {
  // A record straddling the end of RDRAM reads and writes wrapped bytes, never past it.
  reg(GPR_A0, 0x1FFFFFC);
  reg(GPR_A1, 0x200000);
  call(sceGifPkInit);
  EXPECT_EQ(word(0x1FFFFFC), 0x200000u);
  EXPECT_EQ(word(0), 0x200000u);
  EXPECT_EQ(word(8), 0u);
}

}  // namespace
}  // namespace ps2_stubs
