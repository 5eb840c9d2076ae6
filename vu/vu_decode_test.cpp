// Decode records, program classification and flag liveness.
#include "vu/vu_test_rig.h"

namespace halx::vu {
namespace {

TEST(VuDecode, DependencyRecords) {
  VuDeps div = VectorUnit::decodeLowerDeps(assembleLower("div vf3.x, vf3.y"), 1);
  EXPECT_EQ(div.readCount, 1);
  EXPECT_EQ(div.read0Reg, 3);
  EXPECT_EQ(div.read0Mask, 8 | 4);
  EXPECT_EQ(div.latency, 7);
  for (const char* vu1Only : {"mfp.x vf1", "xgkick vi1", "waitp", "esum vf1", "eexp vf1.x"}) {
    EXPECT_TRUE(VectorUnit::decodeLowerDeps(assembleLower(vu1Only), 0).reserved) << vu1Only;
    EXPECT_FALSE(VectorUnit::decodeLowerDeps(assembleLower(vu1Only), 1).reserved) << vu1Only;
  }
  VuDeps lqi = VectorUnit::decodeLowerDeps(assembleLower("lqi.xyzw vf2, (vi3++)"), 1);
  EXPECT_EQ(lqi.vfWriteReg, 2);
  EXPECT_EQ(lqi.viWrites, 1u << 3);
  EXPECT_EQ(lqi.viLatency, 1);
  EXPECT_TRUE(lqi.viBypass);
  VuDeps madd = VectorUnit::decodeUpperDeps(assembleUpper("maddw.xz vf1, vf2, vf2"));
  EXPECT_EQ(madd.readCount, 1);  // ft = fs merges into one read
  EXPECT_EQ(madd.read0Mask, 0xA | 1);
  EXPECT_EQ(madd.accReadMask, 0xA);
  EXPECT_TRUE(VectorUnit::decodeLowerDeps(0x82000000, 1).reserved);
  EXPECT_TRUE(VectorUnit::decodeUpperDeps(0x30).reserved);
}

// The rows decode back to themselves, and the decode tables agree with a
// plain scan of the rows for any word.
TEST(VuDecode, RowsAndTablesAgree) {
  auto scanLower = [](u32 w, u8 unit) {
    for (u32 n = 0; n + 1 < kVuLowerOpCount; ++n) {
      const VuLowerRow& row = kVuLowerRows[n];
      if ((w & row.mask) != row.match) continue;
      if (row.mask != 0xFFFFFFFF && (w == 0 || w == 0x8000033C)) continue;  // the no-op words first
      return row.vu1Only && unit != 1 ? VuLowerOp::Reserved : static_cast<VuLowerOp>(n);
    }
    return VuLowerOp::Reserved;
  };
  auto scanUpper = [](u32 w) {
    for (u32 n = 0; n + 1 < kVuUpperOpCount; ++n)
      if ((w & kVuUpperRows[n].mask) == kVuUpperRows[n].match) return static_cast<VuUpperOp>(n);
    return VuUpperOp::Reserved;
  };
  for (u32 n = 0; n + 1 < kVuLowerOpCount; ++n) {
    const VuLowerRow& row = kVuLowerRows[n];
    const u32 w = row.match | (~row.mask & 0x001F0000);  // a register field set: not a no-op word
    EXPECT_EQ(decodeLower(w, 1), static_cast<VuLowerOp>(n)) << row.mnemonic;
    EXPECT_EQ(decodeLower(w, 0), row.vu1Only ? VuLowerOp::Reserved : static_cast<VuLowerOp>(n));
  }
  for (u32 n = 0; n + 1 < kVuUpperOpCount; ++n)
    EXPECT_EQ(decodeUpper(kVuUpperRows[n].match | 0x07FFF800), static_cast<VuUpperOp>(n)) << kVuUpperRows[n].mnemonic;
  u64 x = 0x9E3779B97F4A7C15ull;
  for (int n = 0; n < 200000; ++n) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    u32 w = static_cast<u32>(x);
    if (n & 1) w = (w & 0x81FFFFFF) | ((n & 2) ? 0x80000000u | 0x3C : 0);
    for (u8 unit : {0, 1}) ASSERT_EQ(decodeLower(w, unit), scanLower(w, unit)) << std::hex << w;
    ASSERT_EQ(decodeUpper(w), scanUpper(w)) << std::hex << w;
  }
}

TEST(VuDecode, ClassificationAndLiveness) {
  VuRig rig(1);
  // No E bit anywhere: every producer keeps its flags live; the walk is
  // flag-observing.
  rig.load("loop: add.x vf1, vf1, vf1 | fsand vi1, 8\n nop | b loop\n nop\n");
  rig.vu.decodeProgram(rig.micro.data(), 16384, &rig.host, 7);
  EXPECT_EQ(rig.vu.jit().liveFlags[0], 7);
  EXPECT_EQ(rig.vu.classifyProgram(0, 2048), 2);
  // No flag reader: nothing live and the fast mode.
  VuRig plain(1);
  plain.load("add.x vf1, vf1, vf1 [e]\n nop\n");
  plain.vu.decodeProgram(plain.micro.data(), 16384, &plain.host, 7);
  EXPECT_EQ(plain.vu.jit().liveFlags[0], 0);
  EXPECT_EQ(plain.vu.classifyProgram(0, 2048), 1);
  // Too small a memory decodes nothing.
  VuRig tiny(1);
  tiny.vu.execute(tiny.micro.data(), 7, tiny.data.data(), 16384, &tiny.host, 100);
  EXPECT_TRUE(tiny.vu.exactFlags);
  EXPECT_FALSE(tiny.vu.programCut());  // nothing to run: the pc is past the memory
}

}  // namespace
}  // namespace halx::vu
