// UNPACK formats, write cycles, masks, ROW/COL and MODE.
#include <random>

#include "vu/vif/vif_test_rig.h"

namespace halx::vu {
namespace {

// UNPACK command number from format and mask bit.
u32 unpackCmd(u32 vn, u32 vl, bool m = false) { return 0x60 | (m ? 0x10 : 0) | (vn << 2) | vl; }
// Bits of the code's immediate: kUsn selects zero extension and kFlg adds TOPS to the address.
constexpr u32 kUsn = 1u << 14, kFlg = 1u << 15;

TEST(VifUnpack, FormatsExpandAsDocumented) {
  struct Case {
    const char* name;
    u32 vn, vl, imm;
    // Holds its own padding to a whole word, so S-16 lists two data bytes and two zeros.
    std::vector<u8> payload;
    Vec4 want;
  } cases[] = {
      {"S-32", 0, 0, 0, {0x00, 0x00, 0x80, 0x3F}, {{0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000}}},
      {"V2-32 repeats x y into z w", 1, 0, 0, {1, 0, 0, 0, 2, 0, 0, 0}, {{1, 2, 1, 2}}},
      {"V2-16 unsigned", 1, 1, kUsn, {0xFF, 0xFF, 0x03, 0x00}, {{0xFFFF, 3, 0xFFFF, 3}}},
      {"V3-16 signed", 2, 1, 0, {0xFF, 0xFF, 0x01, 0x00, 0x00, 0x80, 0, 0}, {{0xFFFFFFFF, 1, 0xFFFF8000, 0}}},
      {"V3-16 unsigned", 2, 1, kUsn, {0xFF, 0xFF, 0x01, 0x00, 0x00, 0x80, 0, 0}, {{0xFFFF, 1, 0x8000, 0}}},
      {"S-16", 0, 1, 0, {0x34, 0x92, 0, 0}, {{0xFFFF9234, 0xFFFF9234, 0xFFFF9234, 0xFFFF9234}}},
      {"V4-8 signed", 3, 2, 0, {0x80, 0x7F, 0x01, 0xFF}, {{0xFFFFFF80, 0x7F, 1, 0xFFFFFFFF}}},
      {"V4-8 unsigned", 3, 2, kUsn, {0x80, 0x7F, 0x01, 0xFF}, {{0x80, 0x7F, 1, 0xFF}}},
      {"V2-8", 1, 2, 0, {0x05, 0xFB, 0, 0}, {{5, 0xFFFFFFFB, 5, 0xFFFFFFFB}}},
      {"V4-5", 3, 3, 0, {0x1F, 0x80, 0, 0}, {{0xF8, 0, 0, 0x80}}},
      {"V4-16", 3, 1, 0, {1, 0, 2, 0, 3, 0, 4, 0}, {{1, 2, 3, 4}}},
  };
  // VIF0 expands every format as VIF1 does, into VU0 memory.
  for (bool vif1 : {true, false}) {
    for (const Case& c : cases) {
      VifRig rig(vif1);
      // The old 9s would show through in any lane the unpack failed to write, such as the w that
      // V3 must set to 0.
      rig.setQuad(3, Vec4{{9, 9, 9, 9}});
      VifStream s;
      s.code(unpackCmd(c.vn, c.vl), 1, 3 | c.imm);
      s.bytes.insert(s.bytes.end(), c.payload.begin(), c.payload.end());
      vif1 ? rig.run1(s) : rig.run0(s);
      EXPECT_EQ(rig.quad(3), c.want) << c.name << (vif1 ? " VIF1" : " VIF0");
    }
  }
}

TEST(VifUnpack, PayloadSizesAndTheNextCode) {
  VifRig rig;
  VifStream s;
  // The trailing MARK code is reached only if the padded payload is consumed exactly; one byte
  // more or less would misread it.
  s.code(unpackCmd(2, 2), 3, 0).raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}).code(0x07, 0, 0x55);
  rig.run1(s);
  EXPECT_EQ(rig.regs[kVifMark], 0x55u);  // V3-8 x 3 = 9 bytes, padded to 12
  EXPECT_EQ(rig.quad(2), (Vec4{{7, 8, 9, 0}}));
  VifStream all;
  // num 0 means 256 writes, so the stream supplies 256 words and the last one lands in quadword
  // 255.
  all.code(unpackCmd(0, 0), 0, 0);
  for (u32 n = 0; n < 256; ++n) all.word(n + 1);
  rig.run1(all);
  EXPECT_EQ(rig.quad(255)[0], 256u);
}

TEST(VifUnpack, AddressingWrapsAndFollowsTheWriteCycle) {
  struct Case {
    const char* name;
    // CYCLE holds CL in its low byte and WL in the next, so 0x0204 is CL 4, WL 2.
    u32 cycle, imm, num;
    u32 tops;
    std::vector<u32> targets;  // quadwords that receive elements 1, 2, ...
  } cases[] = {
      {"FLG adds TOPS", 0x0101, 0x020 | kFlg, 1, 0x3F0, {0x010}},
      {"wraps at 1024", 0x0101, 0x3FE, 4, 0, {0x3FE, 0x3FF, 0x000, 0x001}},
      {"CL 3 WL 1 skips", 0x0103, 0x10, 3, 0, {0x10, 0x13, 0x16}},
      {"CL 4 WL 2 skips", 0x0204, 0x10, 4, 0, {0x10, 0x11, 0x14, 0x15}},
      {"CL 1 WL 2 fills", 0x0201, 0x10, 4, 0, {0x10, 0x12}},
  };
  for (const Case& c : cases) {
    VifRig rig;
    rig.regs[kVifCycle] = c.cycle;
    rig.regs[kVifTops] = c.tops;
    VifStream s;
    s.code(unpackCmd(0, 0), c.num, c.imm);
    // Supplies one word per expected target, not per write: CL 1, WL 2 with num 4 reads only two.
    // The MARK check below then confirms the payload length.
    for (u32 n = 0; n < c.targets.size(); ++n) s.word(100 + n);
    s.code(0x07, 0, 1);
    rig.run1(s);
    EXPECT_EQ(rig.regs[kVifMark], 1u) << c.name;
    for (u32 n = 0; n < c.targets.size(); ++n) EXPECT_EQ(rig.quad(c.targets[n])[0], 100 + n) << c.name;
  }
}

TEST(VifUnpack, RowColumnMaskAndMode) {
  {  // MODE 1 adds ROW, also into the lanes V2 repeats and V3 leaves
    VifRig rig;
    rig.regs[kVifMode] = 1;
    for (int k = 0; k < 4; ++k) rig.regs[kVifR0 + k] = k + 1;
    rig.run1(VifStream().code(unpackCmd(1, 0), 1, 0).word(10).word(20));
    // V2 expands to 10 20 10 20 before ROW 1 2 3 4 is added, giving 13 and 24 in z and w.
    EXPECT_EQ(rig.quad(0), (Vec4{{11, 22, 13, 24}}));
    rig.run1(VifStream().code(unpackCmd(2, 0), 1, 0).word(10).word(20).word(30));
    // V3 expands w to 0, so ROW alone gives 4.
    EXPECT_EQ(rig.quad(0), (Vec4{{11, 22, 33, 4}}));
  }
  {  // MODE 2 accumulates into ROW
    VifRig rig;
    rig.regs[kVifMode] = 2;
    for (int k = 0; k < 4; ++k) rig.regs[kVifR0 + k] = k + 1;
    rig.run1(VifStream().code(unpackCmd(0, 0), 2, 0).word(5).word(5));
    // The first 5 is added to ROW 1 2 3 4 and the sum is stored in ROW, so the second 5 gives 11
    // 12 13 14.
    EXPECT_EQ(rig.quad(0), (Vec4{{6, 7, 8, 9}}));
    EXPECT_EQ(rig.quad(1), (Vec4{{11, 12, 13, 14}}));
    EXPECT_EQ(rig.regs[kVifR0], 11u);
    EXPECT_EQ(rig.regs[kVifR3], 14u);
  }
  for (u32 mode : {1u, 2u}) {  // V4-5 takes no offset
    VifRig rig;
    rig.regs[kVifMode] = mode;
    rig.regs[kVifR0] = 7;
    // In 0x801F the low five bits give 0x1F << 3 = 0xF8 and the top bit gives 0x80. The second
    // halfword only pads the payload to a word.
    rig.run1(VifStream().code(unpackCmd(3, 3), 1, 0).halves({0x801F, 0}));
    EXPECT_EQ(rig.quad(0), (Vec4{{0xF8, 0, 0, 0x80}}));
    EXPECT_EQ(rig.regs[kVifR0], 7u);
  }
  {  // MASK 0x39: x ROW, y COL, z kept, w data
    VifRig rig;
    // 0x39 is 00 11 10 01 in binary, read from the right as codes 1, 2, 3 and 0 for x, y, z and w.
    rig.regs[kVifMask] = 0x39;
    rig.regs[kVifR0] = 0xAA;
    rig.regs[kVifC0] = 0xCC;
    rig.setQuad(0, Vec4{{1, 2, 3, 4}});
    rig.run1(VifStream().code(unpackCmd(3, 0, true), 1, 0).word(10).word(20).word(30).word(40));
    EXPECT_EQ(rig.quad(0), (Vec4{{0xAA, 0xCC, 3, 40}}));
    // Without the m bit MASK is ignored.
    rig.run1(VifStream().code(unpackCmd(3, 0), 1, 0).word(10).word(20).word(30).word(40));
    EXPECT_EQ(rig.quad(0), (Vec4{{10, 20, 30, 40}}));
  }
  {  // Filler rows write-protected by MASK keep their contents
    VifRig rig;
    rig.regs[kVifCycle] = 0x0201;
    // The second mask byte covers row 1, which is the filler row under CL 1, WL 2. Writes 1 and 3
    // are therefore protected, while data rows 0 and 2 have mask code 0.
    rig.regs[kVifMask] = 0xFF00;
    rig.setQuad(1, Vec4{{5, 5, 5, 5}});
    rig.setQuad(3, Vec4{{6, 6, 6, 6}});
    rig.run1(VifStream().code(unpackCmd(0, 0, true), 4, 0).word(1).word(2));
    EXPECT_EQ(rig.quad(0), (Vec4{{1, 1, 1, 1}}));
    EXPECT_EQ(rig.quad(1), (Vec4{{5, 5, 5, 5}}));
    EXPECT_EQ(rig.quad(3), (Vec4{{6, 6, 6, 6}}));
  }
  {  // Filler rows without a mask take ROW
    VifRig rig;
    rig.regs[kVifCycle] = 0x0201;
    for (int k = 0; k < 4; ++k) rig.regs[kVifR0 + k] = 0x10 + k;
    // Two writes but only one payload word: the second write is filler.
    rig.run1(VifStream().code(unpackCmd(0, 0), 2, 0).word(1));
    EXPECT_EQ(rig.quad(1), (Vec4{{0x10, 0x11, 0x12, 0x13}}));
  }
}

// Every fast path must agree with the per-element reference.
TEST(VifUnpack, FastPathsMatchTheReference) {
  // The fixed seed repeats the same cases on every run, so a failure can be reproduced.
  std::mt19937 rng(1234);
  // Pairs of vn and vl. The last three are the undefined formats, which, like MODE 2, reach
  // vifUnpackGeneral from both calls.
  const u32 formats[][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1},
                            {0, 2}, {1, 2}, {2, 2}, {3, 2}, {3, 3}, {0, 3}, {1, 3}, {2, 3}};
  for (int iter = 0; iter < 3000; ++iter) {
    const auto& f = formats[rng() % std::size(formats)];
    u32 regs[kVifRegCount] = {};
    // CL and WL each range from 0 to 4, covering the zero case as well as skipping, even and
    // filling cycles.
    regs[kVifCycle] = (rng() % 5) | ((rng() % 5) << 8);
    regs[kVifMode] = rng() % 4;
    regs[kVifMask] = rng() % 3 == 0 ? 0 : static_cast<u32>(rng());
    regs[kVifTops] = rng() & 0x3FF;
    for (int k = 0; k < 8; ++k) regs[kVifR0 + k] = static_cast<u32>(rng());
    u32 num = rng() % 6 == 0 ? 0 : 1 + rng() % 40;
    // The 0xC3FF mask keeps the ten address bits plus the USN and FLG bits. With random TOPS and
    // up to 256 writes, wrapping is exercised too.
    u32 code = (unpackCmd(f[0], f[1], rng() & 1) << 24) | (num << 16) | (rng() & 0xC3FF);
    std::vector<u8> payload(vifUnpackPayloadBytes(code, regs[kVifCycle]) + 16);
    for (auto& b : payload) b = static_cast<u8>(rng());
    std::vector<u8> memA(16384), memB;
    for (auto& b : memA) b = static_cast<u8>(rng());
    // Both memories start with the same random bytes, so the comparison also catches writes to the
    // wrong place and lost protected lanes.
    memB = memA;
    // The reference gets its own registers because MODE 2 changes ROW; sharing them would give the
    // second call different input.
    u32 regsB[kVifRegCount];
    std::memcpy(regsB, regs, sizeof(regs));
    vifUnpack(code, payload.data(), regs, memA.data());
    vifUnpackGeneral(code, payload.data(), regsB, memB.data());
    ASSERT_EQ(memA, memB) << "code " << std::hex << code << " cycle " << regs[kVifCycle] << " mode "
                          << regs[kVifMode];
    ASSERT_EQ(0, std::memcmp(regs, regsB, sizeof(regs)));
  }
}

// Masks, modes and write cycles on VIF0 follow the VIF1 rules: the same
// stream into both leaves the same quadwords and ROW.
TEST(Vif0Unpack, MasksModesAndCyclesAsVif1) {
  struct Case {
    const char* name;
    u32 cycle, mode, mask, cmd, num;
  } cases[] = {
      {"V4-16 masked, offset", 0x0101, 1, 0x39, unpackCmd(3, 1, true), 4},
      {"V3-8 difference", 0x0101, 2, 0, unpackCmd(2, 2), 5},
      {"S-16 CL 1 WL 2 filler takes ROW", 0x0201, 0, 0, unpackCmd(0, 1), 6},
      {"V2-32 CL 3 WL 1 skips", 0x0103, 0, 0, unpackCmd(1, 0), 3},
      {"V4-5 masked filler kept", 0x0201, 0, 0xFF00, unpackCmd(3, 3, true), 4},
  };
  for (const Case& c : cases) {
    VifRig one, zero(false);
    for (VifRig* rig : {&one, &zero}) {
      rig->regs[kVifCycle] = c.cycle;
      rig->regs[kVifMode] = c.mode;
      rig->regs[kVifMask] = c.mask;
      // Fills ROW and COL with eight distinct values, 0x100 to 0x800, so taking the wrong register
      // shows up in the result.
      for (int k = 0; k < 8; ++k) rig->regs[kVifR0 + k] = 0x100 * (k + 1);
      // Every quadword starts with its own index, so skipped and protected targets have known
      // contents.
      for (u32 q = 0; q < 32; ++q) rig->setQuad(q, Vec4{{q, q, q, q}});
    }
    VifStream s;
    s.code(c.cmd, c.num, 4);
    // The address and immediate flags are left out because the payload size depends only on
    // format, num and CYCLE.
    const u32 bytes = vifUnpackPayloadBytes((c.cmd << 24) | (c.num << 16), c.cycle);
    for (u32 b = 0; b < bytes; ++b) s.raw({static_cast<u8>(b * 37 + 11)});
    s.code(0x07, 0, 1);
    one.run1(s);
    zero.run0(s);
    EXPECT_EQ(zero.regs[kVifMark], 1u) << c.name;
    for (u32 q = 0; q < 32; ++q) EXPECT_EQ(zero.quad(q), one.quad(q)) << c.name << " quadword " << q;
    // 16 bytes cover the four ROW words, which the MODE 2 case changes.
    EXPECT_EQ(0, std::memcmp(zero.regs + kVifR0, one.regs + kVifR0, 16)) << c.name;
  }
}

TEST(Vif0Unpack, TargetsWrapInsideVu0Memory) {
  VifRig rig(false);
  // Start 0xFE with four writes crosses the end of the 256 quadwords: write 2 is 0x100 & 0xFF = 0.
  // Masking with VU1's size instead would place it beyond the 4 KiB buffer.
  rig.run0(VifStream().code(unpackCmd(3, 0), 4, 0xFE).quads(4, 1));
  EXPECT_EQ(rig.quad(0xFE)[0], 1u);
  EXPECT_EQ(rig.quad(0xFF)[0], 2u);
  EXPECT_EQ(rig.quad(0x00)[0], 3u);
  EXPECT_EQ(rig.quad(0x01)[0], 4u);
}

}  // namespace
}  // namespace halx::vu
