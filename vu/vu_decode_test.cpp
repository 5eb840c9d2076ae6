// Decode records, program classification and flag liveness.
#include "vu/vu_test_rig.h"

namespace velquor::vu {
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
}  // namespace velquor::vu
