// End to end: a VIF1 stream uploads microcode and vertices, VU1 transforms
// them and XGKICKs GS packets into a recording GIF sink.
#include "vu/gif_tag.h"
#include "vu/vif/vif_test_rig.h"
#include "vu/vu_test_rig.h"
#include "vu/vu_transform_program.h"

namespace halx::vu {
namespace {

struct Machine {
  explicit Machine(u64 budget) : vu1(1), budget(budget) {
    vuHost.microMemory = vif.micro.data();
    vuHost.microGeneration = &vif.generation;
    vuHost.submitPath1 = [this](const u8* d, u32 n) { gsPackets.emplace_back(d, d + n); };
    VifHost& h = vif.vif1p->host;
    h.vu1Start = [this](u32 start, u32 top, u32 itop) {
      vu1.startMicroprogram(vif.micro.data(), 16384, vif.data.data(), 16384, &vuHost, start, top, itop, this->budget);
    };
    h.vu1Continue = [this](u32 top, u32 itop) {
      vu1.continueMicroprogram(vif.micro.data(), 16384, vif.data.data(), 16384, &vuHost, top, itop, this->budget);
    };
    h.vu1Finish = [this] {
      vu1.finishMicroprogram(vif.micro.data(), 16384, vif.data.data(), 16384, &vuHost, this->budget);
    };
  }
  VifRig vif;
  VectorUnit vu1;
  VuHost vuHost;
  u64 budget;
  std::vector<std::vector<u8>> gsPackets;
};

VifStream batch(u32 count, float base) {
  VifStream s;
  u64 tagLo = count | (1ull << 15) | (1ull << 60);
  // count and GIF tag as V4-32, then positions as V3-32 with w from ROW.
  s.code(0x05, 0, 0).code(0x6C, 2, 0x8000).word(count).word(0).word(0).word(0);
  s.word(static_cast<u32>(tagLo)).word(static_cast<u32>(tagLo >> 32)).word(5).word(0);
  s.code(0x05, 0, 1).code(0x68, count, 0x8000 | 2);
  for (u32 n = 0; n < count; ++n)
    s.word(floatToBits(base + n)).word(floatToBits(2 * (base + n))).word(floatToBits(3.0f));
  return s;
}

void checkPacket(const std::vector<u8>& p, u32 count, float base) {
  ASSERT_EQ(p.size(), 16u * (count + 1));
  EXPECT_EQ(gifTagLow(p.data()) & 0x7FFF, count);
  for (u32 n = 0; n < count; ++n) {
    // x' = 2x + 10, y' = 2y + 20, z' = 2z + 30, w' = 1; in 12.4 fixed point.
    float x = base + n, y = 2 * (base + n);
    const u8* q = p.data() + 16 * (n + 1);
    EXPECT_EQ(readLe32(q), static_cast<u32>((2 * x + 10) * 16)) << n;
    EXPECT_EQ(readLe32(q + 4), static_cast<u32>((2 * y + 20) * 16)) << n;
    EXPECT_EQ(readLe32(q + 8), static_cast<u32>((2 * 3 + 30) * 16)) << n;
    EXPECT_EQ(readLe32(q + 12), 16u) << n;
  }
}

VifStream setup() {
  VuAsmResult prog = assembleVu(kTransformProgram);
  EXPECT_TRUE(prog.error.empty()) << prog.error;
  VifStream s;
  s.code(0x4A, static_cast<u32>(prog.bytes.size() / 8), 0);
  s.bytes.insert(s.bytes.end(), prog.bytes.begin(), prog.bytes.end());
  s.code(0x01, 0, 0x0101);
  // Column-major matrix: scale 2, translate (10, 20, 30).
  s.code(0x6C, 4, 0);
  const float m[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 20, 30, 1};
  for (float v : m) s.word(floatToBits(v));
  s.code(0x30).word(0).word(0).word(0).word(0x3F800000);  // ROW supplies w = 1
  s.code(0x03, 0, 0x100).code(0x02, 0, 0x80);
  return s;
}

TEST(VuEndToEnd, VifStreamDrivesVu1ToGsPackets) {
  Machine m(65536);
  VifStream s = setup();
  VifStream b1 = batch(3, 1.0f), b2 = batch(5, 7.0f);
  s.bytes.insert(s.bytes.end(), b1.bytes.begin(), b1.bytes.end());
  s.code(0x14, 0, 0);
  s.bytes.insert(s.bytes.end(), b2.bytes.begin(), b2.bytes.end());
  s.code(0x14, 0, 0);
  m.vif.run1(s);
  ASSERT_EQ(m.gsPackets.size(), 2u);
  checkPacket(m.gsPackets[0], 3, 1.0f);
  checkPacket(m.gsPackets[1], 5, 7.0f);
  EXPECT_FALSE(m.vu1.faulted);
}

TEST(VuEndToEnd, CutProgramIsFinishedBeforeTheNextStart) {
  // A tiny budget cuts each program; the next MSCAL and the final FLUSH
  // finish it, so no packet is lost and the buffers never mix.
  Machine m(40);
  VifStream s = setup();
  VifStream b1 = batch(6, 1.0f), b2 = batch(4, 3.0f);
  s.bytes.insert(s.bytes.end(), b1.bytes.begin(), b1.bytes.end());
  s.code(0x14, 0, 0);
  s.bytes.insert(s.bytes.end(), b2.bytes.begin(), b2.bytes.end());
  s.code(0x14, 0, 0).code(0x11);
  m.vif.run1Pieces(s, 16);  // as FIFO stores
  ASSERT_EQ(m.gsPackets.size(), 2u);
  checkPacket(m.gsPackets[0], 6, 1.0f);
  checkPacket(m.gsPackets[1], 4, 3.0f);
}

}  // namespace
}  // namespace halx::vu
