// Reads of local memory read a target back only when its unsynced draws
// touched the pages read; writes only when the rows they make a target
// reload hold such a draw. Local memory always ends as the software rasterizer
// leaves it.
#include "gs/vulkan/gs_vulkan_compare_test_support.h"

#include <functional>

using namespace gs_cpu_test;
using namespace gs_vulkan_test;

namespace {

constexpr Frame kFrame{0, 10, PSMCT32};  // 512 rows tracked: pages 0..159
constexpr u32 kUndrawnPage = 150;         // page row 15, first column: pixels (0..63, 480..511)

GSPrimitiveRecord texturedFrom(u32 page, u8 psm, const Frame& into = {300, 4, PSMCT32}) {
  GSPrimitiveRecord r = frameSprite(into, 0, 0, 16, 16, 0x80808080, 256);
  r.state.prim.tme = 1;
  r.state.prim.fst = 1;
  GSTex0Record& t = r.state.context.tex0;
  t.tbp0 = page * 32;
  t.tbw = 1;
  t.psm = psm;
  t.tw = t.th = 4;
  t.tcc = 1;
  t.tfx = 1;
  t.cbp = kUndrawnPage * 32 + 16;
  t.cpsm = PSMCT32;
  r.state.textureWidth = r.state.textureHeight = 16;
  r.vertices[1].u = r.vertices[1].v = 16 * 16;
  return r;
}

// A 16 x 16 CT32 transfer at the undrawn page, either way.
GSTransferRegisters undrawnPageTransfer(u8 xdir) {
  GSTransferRegisters t;
  t.sbp = t.dbp = kUndrawnPage * 32;
  t.sbw = t.dbw = 1;
  t.spsm = t.dpsm = PSMCT32;
  t.rrw = t.rrh = 16;
  t.xdir = xdir;
  return t;
}

TEST(VulkanDrawnPages, ReadsOfPagesNoDrawTouchedReadNothingBack) {
  const AccessCase cases[] = {
      {"a pixel of an undrawn page",
       [](Backends& b) {
         const u32 gpu = b.vulkan->readPixel(PSMCT32, 0, 10, 5, 490);
         EXPECT_EQ(gpu, b.software.renderer().readPixel(PSMCT32, 0, 10, 5, 490));
       },
       false},
      {"a pixel of a drawn page",
       [](Backends& b) { EXPECT_EQ(b.vulkan->readPixel(PSMCT32, 0, 10, 5, 5), 0x80112233u); }, true},
      {"a texture in an undrawn page", [](Backends& b) { b.draw(texturedFrom(kUndrawnPage, PSMCT32)); }, false},
      {"a texture over a drawn page, in another format", [](Backends& b) { b.draw(texturedFrom(0, PSMT8)); }, true},
      {"a CLUT in an undrawn page",
       [](Backends& b) {
         GSTex0Record load = texturedFrom(kUndrawnPage, PSMT8).state.context.tex0;
         load.cld = 1;
         for (GSRasterBackend* r : {&b.gpu->renderer(), &b.software.renderer()}) r->loadClut(load, GSTexClutRecord{});
       },
       false},
      {"a transfer out of an undrawn page", [](Backends& b) { expectSameTransferOut(b, undrawnPageTransfer(1), 256); },
       false},
      // The write's pages (10..19, a page row of FBW 10) lie in the first page
      // row of an FBW 20 frame, which the next draw into it reloads: its draw
      // in page 5 must reach local memory first, though it is not in them.
      {"a pixel written beside a draw of a wider frame",
       [](Backends& b) {
         const Frame wide{0, 20, PSMCT32};
         b.draw(frameSprite(wide, 320, 0, 384, 32, 0x80778899, 512));
         b.gpu->renderer().flushDraws();
         for (GSRasterBackend* r : {&b.gpu->renderer(), &b.software.renderer()})
           r->writePixel(PSMCT32, 0, 10, 5, 40, 0x0BADF00D);
         b.draw(frameSprite(wide, 0, 40, 64, 64, 0x80445566, 512));
         b.gpu->renderer().flushDraws();
       },
       true},
      // Rows 480..511 reload before the next draw; the draw in rows 0..31 is
      // not among them, so nothing is read back, and the texture is decoded
      // from what the transfer wrote.
      {"a texture uploaded beside the drawn rows, then drawn",
       [](Backends& b) {
         std::vector<u32> texels(256);
         for (u32 i = 0; i < texels.size(); ++i) texels[i] = 0x80000000u | i * 0x010305u;
         for (GSRasterBackend* r : {&b.gpu->renderer(), &b.software.renderer()}) {
           r->beginTransfer(undrawnPageTransfer(0));
           r->writeImageData(reinterpret_cast<const u8*>(texels.data()), 1024);
           r->textureFlush();
         }
         GSPrimitiveRecord r = texturedFrom(kUndrawnPage, PSMCT32, kFrame);
         r.vertices[0].y = 480, r.vertices[1].y = 496;  // over the uploaded rows of the frame too
         b.draw(r);
         b.gpu->renderer().flushDraws();
       },
       false},
      // In the frame's own layout: the target reloads the pixel instead.
      {"a pixel written in a drawn page row",
       [](Backends& b) {
         for (GSRasterBackend* r : {&b.gpu->renderer(), &b.software.renderer()})
           r->writePixel(PSMCT32, 0, 10, 100, 5, 0x0BADF00D);
       },
       false},
      // In another layout, into a unit no draw owns: the target reloads the unit.
      {"a 16-bit pixel written in a drawn page row",
       [](Backends& b) {
         for (GSRasterBackend* r : {&b.gpu->renderer(), &b.software.renderer()})
           r->writePixel(PSMCT16, 0, 10, 100, 5, 0x7C1F);
       },
       false},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.name);
    Backends b;
    ASSERT_TRUE(b.vulkan->isInitialized());
    EXPECT_EQ(readsBackTheDraw(b, kFrame, frameSprite(kFrame, 0, 0, 64, 32, 0x80112233, 512), c.access),  // page 0 only
              c.readsBack);
    EXPECT_EQ(b.difference(), "");
  }
}

// A frame that loads from local memory while another buffer over its pages
// holds draws local memory lacks (drawn on the GPU, not read back): those
// draws land first, or the load misses them.
TEST(VulkanDrawnPages, ATargetLoadsAfterOtherBuffersDrawsOverItsPagesLand) {
  struct Case {
    const char* name;
    Frame first, second;
  } cases[] = {{"a narrower frame", {0, 10, PSMCT32}, {0, 4, PSMCT32}},
               {"a wider frame", {0, 4, PSMCT32}, {0, 10, PSMCT32}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Backends b;
    ASSERT_TRUE(b.vulkan->isInitialized());
    b.draw(frameSprite(c.first, 0, 0, 64, 32, 0x80112233, 256));  // page 0 of both
    b.gpu->renderer().flushDraws();
    GSPrimitiveRecord keep = frameSprite(c.second, 0, 0, 64, 64, 0x00FFFFFF, 256);
    keep.state.prim.abe = 1;
    keep.state.context.alpha = alphaBits(0, 1, 0, 1, 0);  // the destination's colour, alpha 0
    b.draw(keep);
    EXPECT_EQ(b.difference(), "");
  }
}

}  // namespace
