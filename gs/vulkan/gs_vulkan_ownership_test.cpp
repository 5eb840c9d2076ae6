// Writes into a frame the GPU drew and has not read back. A write in the
// frame's own layout needs no readback: the target reloads just its pixels
// before the next draw, and a later readback keeps the bytes it wrote while
// taking the GPU's everywhere else. A write in another layout needs none
// when it writes whole every unit the frame owns that it touches (the
// target reloads those units); otherwise the frame is read back first.
// Local memory always ends as the software rasterizer leaves it.
#include "gs/vulkan/gs_vulkan_compare_test_support.h"

#include <functional>

using namespace gs_cpu_test;
using namespace gs_vulkan_test;

namespace {

constexpr Frame kFrame{0, 10, PSMCT32};

GSTransferRegisters transferInto(u32 dbp, u32 dbw, u8 psm, u32 x, u32 y, u32 w, u32 h, u8 xdir = 0) {
  GSTransferRegisters t;
  t.dbp = dbp, t.dbw = dbw, t.dpsm = psm;
  t.dsax = x, t.dsay = y, t.rrw = w, t.rrh = h;
  t.xdir = xdir;
  return t;
}

// Starts the transfer on both backends and sends `pixels` of its data.
void transfer(Backends& b, const GSTransferRegisters& t, u32 pixels, u32 bytesPerPixel = 4) {
  std::vector<u8> data(size_t(pixels) * bytesPerPixel);
  for (size_t i = 0; i < data.size(); ++i) data[i] = u8(i * 7 + 3);
  for (GSRasterBackend* r : {&b.gpu->renderer(), &b.software.renderer()}) {
    r->beginTransfer(t);
    if (!data.empty()) r->writeImageData(data.data(), u32(data.size()));
  }
}

void writePixel(Backends& b, u32 psm, u32 bw, u32 x, u32 y, u32 value) {
  for (GSRasterBackend* r : {&b.gpu->renderer(), &b.software.renderer()}) r->writePixel(psm, 0, bw, x, y, value);
}

TEST(VulkanOwnership, WritesSkipTheReadbackUnlessTheyLeaveBytesOfAnOwnedUnit) {
  const AccessCase cases[] = {
      {"a column-aligned transfer", [](Backends& b) { transfer(b, transferInto(0, 10, PSMCT32, 8, 4, 16, 8), 128); },
       false},
      {"an unaligned transfer", [](Backends& b) { transfer(b, transferInto(0, 10, PSMCT32, 3, 1, 13, 5), 65); }, false},
      // Page 10 starts the frame's second page row: the frame's rows 32 on.
      {"a transfer at a later page row", [](Backends& b) { transfer(b, transferInto(320, 10, PSMCT32, 4, 2, 20, 9), 180); },
       false},
      // Only the rows sent are written: the rest keeps the GPU's pixels.
      {"a transfer sent in part", [](Backends& b) { transfer(b, transferInto(0, 10, PSMCT32, 0, 0, 24, 16), 24 * 5 + 7); },
       false},
      {"pixel writes",
       [](Backends& b) {
         writePixel(b, PSMCT32, 10, 5, 5, 0x0BADF00D);
         writePixel(b, PSMCT32, 10, 63, 47, 0x12345678);
       },
       false},
      {"a local-to-local copy from an undrawn page",
       [](Backends& b) {
         GSTransferRegisters t = transferInto(0, 10, PSMCT32, 16, 8, 16, 16, 2);
         t.sbp = 150 * 32, t.sbw = 1, t.spsm = PSMCT32;
         transfer(b, t, 0);
       },
       false},
      // Another layout: every unit the frame owns that the write touches
      // must be written whole, or the frame is read back first.
      {"a column-aligned transfer in another buffer width",
       [](Backends& b) { transfer(b, transferInto(0, 4, PSMCT32, 8, 2, 24, 6), 144); }, false},
      {"an unaligned transfer in another buffer width",
       [](Backends& b) { transfer(b, transferInto(0, 4, PSMCT32, 9, 2, 24, 6), 144); }, true},
      {"a column-aligned 16-bit transfer", [](Backends& b) { transfer(b, transferInto(0, 10, PSMCT16, 16, 2, 32, 4), 128, 2); },
       false},
      {"an unaligned 16-bit transfer", [](Backends& b) { transfer(b, transferInto(0, 10, PSMCT16, 0, 0, 16, 3), 48, 2); },
       true},
      {"a column-aligned 8-bit transfer", [](Backends& b) { transfer(b, transferInto(0, 10, PSMT8, 0, 4, 32, 8), 256, 1); },
       false},
      // Three bytes of every pixel: the alpha bytes stay the GPU's.
      {"a 24-bit transfer", [](Backends& b) { transfer(b, transferInto(0, 10, PSMCT24, 0, 0, 8, 2), 16, 3); }, true},
      {"a 16-bit pixel", [](Backends& b) { writePixel(b, PSMCT16, 10, 3, 3, 0x7C1F); }, true},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.name);
    Backends b;
    ASSERT_TRUE(b.vulkan->isInitialized());
    const auto writeThenDraw = [&](Backends& backends) {
      c.access(backends);
      backends.drawUnread(keepColour(frameSprite(kFrame, 0, 0, 96, 64, 0x80FFFFFF, 512)), kFrame);
    };
    EXPECT_EQ(readsBackTheDraw(b, kFrame, frameSprite(kFrame, 0, 0, 64, 48, 0x80112233, 512), writeThenDraw),
              c.readsBack);  // pages 0 and 10
    EXPECT_EQ(b.difference(), "");
  }
}

// Reads of local memory read a frame back only when they touch a unit its
// unread draws own, even inside the pages they drew.
TEST(VulkanOwnership, ReadsOfUnitsNoDrawOwnsReadNothingBack) {
  const AccessCase cases[] = {
      {"a pixel beside the draw in its page", [](Backends& b) { (void)b.vulkan->readPixel(PSMCT32, 0, 10, 5, 60); }, false},
      {"a pixel of the draw", [](Backends& b) { (void)b.vulkan->readPixel(PSMCT32, 0, 10, 5, 40); }, true},
      {"a 16-bit pixel over the draw", [](Backends& b) { (void)b.vulkan->readPixel(PSMCT16, 0, 10, 3, 3); }, true},
      {"a transfer out beside the draw",
       [](Backends& b) {
         GSTransferRegisters t = transferInto(0, 10, PSMCT32, 0, 0, 0, 0, 1);
         t.sbp = 0, t.sbw = 10, t.spsm = PSMCT32, t.ssax = 64, t.ssay = 48, t.rrw = 32, t.rrh = 16;
         expectSameTransferOut(b, t, 512);
       },
       false},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.name);
    Backends b;
    ASSERT_TRUE(b.vulkan->isInitialized());
    EXPECT_EQ(readsBackTheDraw(b, kFrame, frameSprite(kFrame, 0, 0, 48, 48, 0x80112233, 512), c.access), c.readsBack);
    EXPECT_EQ(b.difference(), "");
  }
}

// A pixel written into a unit the GPU drew, then a readback for another
// pixel of that unit: the written bytes are the CPU's, the rest the GPU's.
TEST(VulkanOwnership, AReadbackKeepsBothTheWrittenBytesAndTheGpusPixels) {
  struct Case {
    const char* name;
    u32 scale, msaa;
    Frame frame;
    u32 value;
  } cases[] = {{"32-bit", 1, 1, {0, 10, PSMCT32}, 0x0BADF00D},
               {"16-bit", 1, 1, {0, 10, PSMCT16}, 0x7C1F},
               {"at scale 2", 2, 1, {0, 10, PSMCT32}, 0x0BADF00D},
               {"with 4 samples", 1, 4, {0, 10, PSMCT32}, 0x0BADF00D}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Backends b(c.scale, c.msaa);
    ASSERT_TRUE(b.vulkan->isInitialized());
    const RenderTarget* t = b.drawUnread(frameSprite(c.frame, 0, 0, 64, 32, 0x80112233, 512), c.frame);
    ASSERT_NE(t, nullptr);
    writePixel(b, c.frame.psm, 10, 3, 1, c.value);
    EXPECT_LT(t->syncStamp, t->drawStamp);  // no readback yet
    EXPECT_TRUE(t->units.owns(0, 0));
    EXPECT_NE(t->units.cpuBytes(0, 0), 0u);
    const u32 drawn = b.software.renderer().readPixel(c.frame.psm, 0, 10, 2, 1);
    EXPECT_EQ(b.vulkan->readPixel(c.frame.psm, 0, 10, 2, 1), drawn);
    EXPECT_EQ(t->syncStamp, t->drawStamp);
    EXPECT_EQ(b.vulkan->readPixel(c.frame.psm, 0, 10, 3, 1), c.value);
    EXPECT_EQ(b.difference(), "");
  }
}

TEST(VulkanOwnership, SixteenPixelWritesReleaseAUnit) {
  Backends b;
  ASSERT_TRUE(b.vulkan->isInitialized());
  const RenderTarget* t = b.drawUnread(frameSprite(kFrame, 0, 0, 64, 32, 0x80112233, 512), kFrame);
  ASSERT_NE(t, nullptr);
  for (u32 i = 0; i < 16; ++i) {
    EXPECT_TRUE(t->units.owns(1, 0)) << i;
    writePixel(b, PSMCT32, 10, 8 + i % 8, i / 8, 0x01010101u * i);
  }
  EXPECT_FALSE(t->units.owns(1, 0));
  EXPECT_TRUE(t->units.owns(0, 0));
  EXPECT_LT(t->syncStamp, t->drawStamp);
  EXPECT_EQ(b.difference(), "");
}

// The paths above, growth and the page-row rule again with the validation
// layer loaded: nothing to report.
TEST(ValidationLayer, TheOwnershipAndGrowthPathsLeaveNothingToReport) {
  expectSilentUnderValidation(
      "VulkanOwnership.*:VulkanTargetCache*:VulkanDrawnPages.*:VulkanDraw.ACpuWrite*:VulkanDraw.AnUpload*:"
      "VulkanDraw.AnOverwrite*");
}

}  // namespace
