/*
 * Checks the backend's edge behaviour through its public calls: which memory it accepts or
 * refuses, what a reset leaves behind, and how a vertex batch is split into primitives. The tests
 * also read public fields such as memory and clut directly. The batch test replaces drawPrimitive
 * with a recorder, so it rasterizes nothing and needs no attached memory.
 */
#include "gs/cpu/gs_test_support.h"

#include <stdexcept>
#include <string>

namespace {

TEST(GsCpuBackend, AttachRules) {
  GSCpuBackend b;
  std::vector<u8> out(5);
  b.copyLocalMemory(out);
  EXPECT_TRUE(out.empty()) << "detached";
  std::vector<u8> big(GS_LOCAL_MEMORY_BYTES + 64, 0);
  b.attachLocalMemory(big.data(), u32(big.size()));
  b.copyLocalMemory(out);
  EXPECT_EQ(out.size(), big.size());
  // One byte below the minimum is refused, while the 64 spare bytes above it were accepted and
  // counted by copyLocalMemory.
  std::vector<u8> small(GS_LOCAL_MEMORY_BYTES - 1);
  try {
    b.attachLocalMemory(small.data(), u32(small.size()));
    ADD_FAILURE() << "expected a throw";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "GS CPU backend requires at least 4 MiB of VRAM");
  }
  EXPECT_EQ(b.memory, big.data()) << "the old attachment stays";
  b.attachLocalMemory(nullptr, 0);
  EXPECT_EQ(b.memory, nullptr);
  EXPECT_FALSE(b.fillRect(GSDrawContext{}, 0));
}

TEST(GsCpuBackend, ResetState) {
  AttachedBackend b;
  b->clut[7] = 9;
  b->beginTransfer(localToHost(PSMCT32, 0, 1, 0, 0, 2, 2));
  b->reset();
  const GSTransferStatus s = b->getTransferStatus();
  EXPECT_EQ(s.nextX, 0u);
  EXPECT_EQ(s.nextY, 0u);
  EXPECT_EQ(s.totalPixels, 0u);
  EXPECT_EQ(s.donePixels, 0u);
  EXPECT_EQ(s.direction, 3u);
  EXPECT_EQ(s.remainingReadback, 0u);
  EXPECT_EQ(b->clut[7], 0);
}

struct CountingBackend : GSCpuBackend {
  std::vector<GSPrimitiveRecord> drawn;
  void drawPrimitive(const GSPrimitiveRecord& r) override { drawn.push_back(r); }
};

TEST(GsCpuBackend, VertexBatchesDrawTriangleByTriangle) {
  CountingBackend b;
  GSDrawState state;
  state.context.alpha = 0x44;
  GSVertex v[6];
  for (int i = 0; i < 6; ++i) v[i].r = u8(i);
  b.drawVertexBatch(state, v, 2);
  ASSERT_EQ(b.drawn.size(), 2u);
  for (const GSPrimitiveRecord& r : b.drawn) {
    EXPECT_EQ(r.vertexCount, 3);
    EXPECT_EQ(r.state.context.alpha, 0x44u);
  }
  EXPECT_EQ(b.drawn[1].vertices[0].r, 3);
  // Null vertices or a zero count must add nothing to the two triangles already recorded.
  b.drawVertexBatch(state, nullptr, 2);
  b.drawVertexBatch(state, v, 0);
  EXPECT_EQ(b.drawn.size(), 2u);
}

}  // namespace
