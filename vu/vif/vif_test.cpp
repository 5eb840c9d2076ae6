// VIF1/VIF0 command interpreters: registers, MPG, microprogram kicks,
// GIF path 2 and commands split across buffers.
#include "vu/gif_tag.h"
#include "vu/vif/vif_test_rig.h"

namespace halx::vu {
namespace {

// The immediates are wider than their registers, to show the masking: 0x600 becomes 0x200, 0x7FF
// becomes 0x3FF and 7 becomes 3. Codes 0x12, 0x16, 0x08 and 0x4B have no action on VIF1 and must
// pass as 4-byte commands, or the MARK at the end would not be reached.
TEST(Vif1, RegisterCommands) {
  VifRig rig;
  rig.run1(VifStream().code(0x00, 7, 0x1234, true).code(0x03, 0, 0x0600).code(0x04, 0, 0x7FF).code(0x05, 0, 7)
               .code(0x01, 0, 0x0204).code(0x12).code(0x16).code(0x08).code(0x4B).code(0x07, 0, 0xBEEF));
  // 0x800 comes from the IRQ bit on the first code and has to survive the codes after it; 0x40 is
  // set by MARK.
  EXPECT_EQ(rig.regs[kVifStat] & 0x840, 0x840u);
  EXPECT_EQ(rig.regs[kVifBase], 0x200u);
  EXPECT_EQ(rig.regs[kVifItops], 0x3FFu);
  EXPECT_EQ(rig.regs[kVifMode], 3u);
  EXPECT_EQ(rig.regs[kVifCycle], 0x0204u);
  EXPECT_EQ(rig.regs[kVifMark], 0xBEEFu);
  EXPECT_EQ(rig.regs[kVifCode], 0x0700BEEFu);
}

// An UNPACK (V4-8, 16 bytes of data) whose data has not all come is waiting (VPS 1) with CODE and
// NUM showing it; once it has run, VPS is 0 and NUM counts nothing left.
TEST(Vif, StatusShowsACommandWaitingForItsData) {
  struct Case {
    const char* name;
    // The UNPACK takes 20 bytes: its code and four V4-8 vectors of 4 bytes each.
    u32 firstBytes;  // bytes of the stream in the first buffer
    u32 vps, num;
  } cases[] = {
      {"code and half its data", 8, 1, 4},
      {"code only", 4, 1, 4},
      {"half a code: nothing read yet", 2, 0, 0},
      {"whole command", 20, 0, 0},
  };
  for (bool vif1 : {true, false}) {
    for (const Case& c : cases) {
      VifRig rig(vif1);
      VifStream s;
      // Feeding stops at byte 20, before the trailing NOP, so the final NUM and VPS are those left
      // by the UNPACK itself.
      s.code(0x6E, 4, 0x10).word(0x04030201).word(0).word(0).word(0).code(0x00, 0, 0);
      auto feed = [&](u32 from, u32 to) {
        vif1 ? rig.vif1p->runVif1Commands(s.bytes.data() + from, to - from)
             : rig.vif0p->runVif0Commands(s.bytes.data() + from, to - from);
      };
      feed(0, c.firstBytes);
      EXPECT_EQ(rig.regs[kVifStat] & 3, c.vps) << c.name;
      EXPECT_EQ(rig.regs[kVifNum], c.num) << c.name;
      if (c.vps) EXPECT_EQ(rig.regs[kVifCode], 0x6E040010u) << c.name;
      if (c.firstBytes < 20) feed(c.firstBytes, 20);
      EXPECT_EQ(rig.regs[kVifStat] & 3, 0u) << c.name;
      EXPECT_EQ(rig.regs[kVifNum], 0u) << c.name;
      // The lowest byte of 0x04030201 lands in the first field, which shows the resumed command
      // ran with its full data.
      EXPECT_EQ(rig.quad(0x10)[0], 1u) << c.name;
    }
  }
}

// BASE goes before OFST because the OFST command copies BASE into TOPS and clears DBF. Each kick
// then hands out the old TOPS and flips DBF, so three kicks see TOP 0x40, 0x140 and 0x40 and leave
// DBF set.
TEST(Vif1, DoubleBufferingAndKicks) {
  VifRig rig;
  rig.run1(VifStream().code(0x03, 0, 0x40).code(0x02, 0, 0x100).code(0x04, 0, 0x12));
  EXPECT_EQ(rig.regs[kVifTops], 0x40u);
  rig.run1(VifStream().code(0x14, 0, 0x123));
  ASSERT_EQ(rig.starts.size(), 1u);
  // The start address counts doublewords: 0x123 * 8 = 0x918.
  EXPECT_EQ(rig.starts[0], (std::array<u32, 3>{0x918, 0x40, 0x12}));
  EXPECT_EQ(rig.regs[kVifTops], 0x140u);
  EXPECT_TRUE(rig.regs[kVifStat] & 0x80);
  rig.run1(VifStream().code(0x15, 0, 0));
  EXPECT_EQ(rig.starts[1][1], 0x140u);
  EXPECT_EQ(rig.regs[kVifTops], 0x40u);
  rig.run1(VifStream().code(0x17));
  ASSERT_EQ(rig.continues.size(), 1u);
  EXPECT_EQ(rig.continues[0][0], 0x40u);
  EXPECT_TRUE(rig.regs[kVifStat] & 0x80);
  // A cut program is finished before every start and at the FLUSH codes.
  EXPECT_EQ(rig.finishes, 2);
  rig.run1(VifStream().code(0x10).code(0x11).code(0x13));
  EXPECT_EQ(rig.finishes, 5);
}

// The flush belongs to the change from masked to unmasked, so the second clear must not add
// another.
TEST(Vif1, MaskPath3ReleasesHeldPacketsOnClear) {
  VifRig rig;
  rig.run1(VifStream().code(0x06, 0, 0x8000));
  EXPECT_EQ(rig.mskPath3, 1);
  rig.run1(VifStream().code(0x06, 0, 0));
  EXPECT_EQ(rig.path3Flushes, 1);
  rig.run1(VifStream().code(0x06, 0, 0));
  EXPECT_EQ(rig.path3Flushes, 1);
}

TEST(Vif1, MicrocodeUpload) {
  VifRig rig;
  VifStream full;
  // NUM 0 uploads 256 doublewords, or 512 words, so the last word, 511, lands at byte 2044.
  full.code(0x4A, 0, 0);
  for (u32 n = 0; n < 512; ++n) full.word(n);
  rig.run1(full);
  EXPECT_EQ(readLe32(rig.micro.data() + 2044), 511u);
  EXPECT_EQ(rig.generation.load(), 2u);
  rig.run1(full);  // the same bytes again: no change, no new generation
  EXPECT_EQ(rig.generation.load(), 2u);
  // 0x7FF * 8 = 0x3FF8 leaves room for 8 of the 16 bytes. The rest is dropped but still skipped,
  // so the MARK behind it runs.
  rig.run1(VifStream().code(0x4A, 2, 0x7FF).word(1).word(2).word(3).word(4).code(0x07, 0, 3));
  EXPECT_EQ(readLe32(rig.micro.data() + 0x3FF8), 1u);
  EXPECT_EQ(readLe32(rig.micro.data() + 0x3FFC), 2u);
  EXPECT_EQ(rig.regs[kVifMark], 3u);
  // 0x800 * 8 = 0x4000 lies just outside micro memory. The payload looks like an MPG code; were it
  // decoded, it would wait for 2048 bytes and swallow the MARK.
  rig.run1(VifStream().code(0x4A, 1, 0x800).word(0x4A000000).word(0).code(0x07, 0, 4));
  EXPECT_EQ(rig.regs[kVifMark], 4u);
}

TEST(Vif1, CommandsSplitAcrossBuffersResume) {
  VifStream s;
  s.code(0x30).word(11).word(12).word(13).word(14)   // STROW
      .code(0x20).word(0xABCD)                       // STMASK
      .code(0x4A, 1, 4).word(0x11).word(0x22)         // MPG
      .code(0x01, 0, 0x0101)
      .code(0x6C, 2, 5).quads(2, 0x700)              // UNPACK V4-32
      .code(0x07, 0, 0x77);
  // Pieces of 16 and 4 bytes cut between words, while 7 and 1 also cut inside a code, so its size
  // is not known until more bytes come.
  for (u32 piece : {16u, 4u, 7u, 1u}) {
    SCOPED_TRACE(piece);
    VifRig rig;
    rig.run1Pieces(s, piece);
    EXPECT_EQ(rig.regs[kVifR0], 11u);
    EXPECT_EQ(rig.regs[kVifR3], 14u);
    EXPECT_EQ(rig.regs[kVifMask], 0xABCDu);
    EXPECT_EQ(readLe32(rig.micro.data() + 32), 0x11u);
    // The UNPACK writes quadwords 5 and 6; checking the second shows that its whole payload
    // arrived.
    EXPECT_EQ(rig.quad(6), (Vec4{{0x701, 0x701, 0x701, 0x701}}));
    EXPECT_EQ(rig.regs[kVifMark], 0x77u);
    EXPECT_FALSE(rig.vif1p->hasCarry());
  }
}

// The DIRECT covers the tag and one quadword, 32 bytes in one submission. The MARK proves that
// decoding resumes right after them.
TEST(Vif1, DirectSendsPacketsInPlace) {
  VifRig rig;
  rig.run1(VifStream().code(0x50, 0, 2).gifTag(1, true, 0, 1).quads(1, 5).code(0x07, 0, 1));
  ASSERT_EQ(rig.path2.size(), 1u);
  EXPECT_EQ(rig.path2[0].bytes.size(), 32u);
  EXPECT_FALSE(rig.path2[0].hl);
  EXPECT_EQ(rig.regs[kVifMark], 1u);
}

// The first DIRECT brings the tag and 4 of 8 image quadwords, 80 bytes. Of the 6 in the second, 4
// finish the image under a new tag and keep the first command's flag; the other 2 are a new packet
// with the HL flag.
TEST(Vif1, SplitImageContinuesWithTheFirstCommandsFlag) {
  VifRig rig;
  rig.run1(VifStream().code(0x50, 0, 5).gifTag(8, true, 2, 1).quads(4, 1)
               .code(0x51, 0, 6).quads(4, 10).gifTag(1, true, 0, 1).quads(1, 20));
  ASSERT_EQ(rig.path2.size(), 3u);
  EXPECT_EQ(rig.path2[0].bytes.size(), 80u);
  EXPECT_EQ(rig.path2[1].bytes.size(), 16u + 64u);
  EXPECT_FALSE(rig.path2[1].hl);
  u64 tag = gifTagLow(rig.path2[1].bytes.data());
  EXPECT_EQ(tag & 0x7FFF, 4u);
  // EOP is set because this part ends the image.
  EXPECT_TRUE(tag & 0x8000);
  EXPECT_EQ((tag >> 58) & 3, 2u);
  EXPECT_EQ(rig.path2[2].bytes.size(), 32u);
  EXPECT_TRUE(rig.path2[2].hl);
  EXPECT_EQ(rig.vif1p->directImagePending, 0u);
}

// Three data quadwords are due but the first DIRECT holds only one, so nothing is sent until the
// second brings the other two: 16 + 48 = 64 bytes. The word at byte 48 belongs to the last
// quadword.
TEST(Vif1, PackedPacketSplitAcrossDirectsIsCarriedWhole) {
  VifRig rig;
  rig.run1(VifStream().code(0x50, 0, 2).gifTag(3, true, 0, 1).quads(1, 1)
               .code(0x50, 0, 2).quads(2, 2));
  ASSERT_EQ(rig.path2.size(), 1u);
  EXPECT_EQ(rig.path2[0].bytes.size(), 64u);
  EXPECT_EQ(readLe32(rig.path2[0].bytes.data() + 48), 3u);
}

TEST(Vif1, DirectDataInLaterFifoStoresIsNotReadAsCodes) {
  VifStream s;
  s.code(0).code(0).code(0).code(0x50, 0, 2)
      .gifTag(1, true, 0, 1).word(0x07000000 | 0xDEAD).word(0).word(0).word(0)  // data looks like MARK
      .code(0).code(0).code(0).code(0x07, 0, 0x42);
  VifRig rig;
  rig.run1Pieces(s, 16);
  // Tag and data arrive in separate stores; the packet goes out whole.
  ASSERT_EQ(rig.path2.size(), 1u);
  EXPECT_EQ(rig.path2[0].bytes.size(), 32u);
  // The word that resembles a MARK code must arrive as packet data, leaving the real MARK to set
  // the register.
  EXPECT_EQ(readLe32(rig.path2[0].bytes.data() + 16), 0x0700DEADu);
  EXPECT_EQ(rig.regs[kVifMark], 0x42u);
}

TEST(Vif1, DirectOfZeroRequestsTheMaximum) {
  VifRig rig;
  VifStream s;
  s.code(0x50, 0, 0).gifTag(9, true, 2, 1).quads(9, 0);
  rig.run1(s);
  // The tag and its 9 image quadwords use up 10 of the 65536.
  EXPECT_EQ(rig.vif1p->directRemaining, 65536u - 10);
  // Further buffers feed the same DIRECT.
  rig.run1(VifStream().code(0x07, 0, 5).word(0).word(0).word(0));
  // The 16 bytes begin like a MARK but count as the eleventh quadword, so the register stays
  // untouched.
  EXPECT_EQ(rig.regs[kVifMark], 0u);
  EXPECT_EQ(rig.vif1p->directRemaining, 65536u - 11);
}

TEST(Vif0, ReducedCommandSet) {
  VifRig rig(false);
  // MSCAL and MSCNT start VU0 and the buffer goes on; DIRECT ends it.
  rig.run0(VifStream().code(0x04, 0, 0x21).code(0x14, 0, 0x12).code(0x17).code(0x30).word(1).word(2).word(3).word(4)
               .code(0x50, 0, 1).code(0x30).word(5).word(6).word(7).word(8));
  // The second STROW sits behind the DIRECT that ends the buffer, so the row keeps its first
  // values.
  EXPECT_EQ(rig.regs[kVifR0], 1u);
  EXPECT_EQ(rig.regs[kVifItop], 0x21u);
  EXPECT_TRUE(rig.starts.empty());
  ASSERT_EQ(rig.vu0Starts.size(), 2u);
  EXPECT_EQ(rig.vu0Starts[0], (std::array<u32, 2>{0x90, 0x21}));
  // The rig records a continue with ~0u in place of a start address.
  EXPECT_EQ(rig.vu0Starts[1], (std::array<u32, 2>{~0u, 0x21}));
  // VIF0 has no OFFSET command: the code ends the buffer before the MARK, yet the next buffer is
  // decoded from its start as usual.
  rig.run0(VifStream().code(0x02, 0, 0x55).code(0x07, 0, 1));
  EXPECT_EQ(rig.regs[kVifOfst], 0u);
  EXPECT_EQ(rig.regs[kVifMark], 0u);
  rig.run0(VifStream().code(0x4A, 2, 0x1FF).word(1).word(2).word(3).word(4).code(0x07, 0, 2));
  EXPECT_EQ(readLe32(rig.micro.data() + 0xFF8), 1u);
  EXPECT_EQ(rig.regs[kVifMark], 2u);
  u64 before = rig.generation.load();
  // 0x200 wraps to address 0 on VIF0, where VIF1 would ignore an address past its memory.
  rig.run0(VifStream().code(0x4A, 1, 0x200).word(1).word(2));
  EXPECT_EQ(readLe32(rig.micro.data()), 1u);
  rig.run0(VifStream().code(0x4A, 1, 0x200).word(1).word(2));
  EXPECT_EQ(rig.generation.load(), before + 2);  // always counted
}

TEST(Vif0, SplitStrowResumes) {
  VifRig rig(false);
  VifStream s;
  s.code(0x30).word(1).word(2).word(3).word(4).code(0x07, 0, 6);
  // The 20-byte STROW ends halfway through the third piece, so the MARK must be picked up from the
  // middle of that buffer.
  rig.run0Pieces(s, 8);
  EXPECT_EQ(rig.regs[kVifR3], 4u);
  EXPECT_EQ(rig.regs[kVifMark], 6u);
}

}  // namespace
}  // namespace halx::vu

namespace halx::vu {
namespace {

TEST(VifState, CarriedStreamStateSurvivesASaveAndLoad) {
  VifStream s;
  s.code(0x30).word(1).word(2).word(3).word(4)
      .code(0x50, 0, 3).gifTag(2, true, 0, 1).quads(2, 9)
      .code(0x07, 0, 0x33);
  // The cuts fall inside the STROW (8), inside the GIF tag (28 and 36), and after the tag with 4
  // bytes (44) or 20 bytes (60) of data. The last two need both the held packet and the split
  // quadword restored.
  for (u32 cut : {8u, 28u, 36u, 44u, 60u}) {
    SCOPED_TRACE(cut);
    VifRig a;
    a.vif1p->runVif1Commands(s.bytes.data(), cut);
    std::vector<u8> saved;
    a.vif1p->saveState(saved);
    VifRig b;
    // The registers are not part of the interpreter's saved state, so the test copies them itself.
    std::memcpy(b.regs, a.regs, sizeof(a.regs));
    size_t offset = 0;
    ASSERT_TRUE(b.vif1p->loadState(saved.data(), saved.size(), offset));
    EXPECT_EQ(offset, saved.size());
    b.path2 = a.path2;
    b.vif1p->runVif1Commands(s.bytes.data() + cut, static_cast<u32>(s.bytes.size() - cut));
    EXPECT_EQ(b.regs[kVifR3], 4u);
    EXPECT_EQ(b.regs[kVifMark], 0x33u);
    ASSERT_EQ(b.path2.size(), 1u);
    // The tag and two quadwords come out as one packet, wherever the cut fell.
    EXPECT_EQ(b.path2[0].bytes.size(), 48u);
  }
  VifRig c;
  std::vector<u8> bad;
  c.vif1p->saveState(bad);
  // The state opens with a 32-bit 1 that loadState() insists on; changing its first byte must make
  // the load fail.
  bad[0] = 2;
  size_t offset = 0;
  EXPECT_FALSE(c.vif1p->loadState(bad.data(), bad.size(), offset));
}

}  // namespace
}  // namespace halx::vu
