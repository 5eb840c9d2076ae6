// Primitives beyond the golden scenes, drawn by both backends from the same
// seeded memory and compared word for word after a full sync.
#include "gs/cpu/gs_raster_test_scene.h"
#include "gs/vulkan/gs_vulkan_test_support.h"

using namespace gs_cpu_test;
using namespace gs_vulkan_test;

namespace {

// One named batch of primitives. The records are drawn in order into one scene, so later lines are
// tested against the depth earlier ones left.
struct Drawing {
  const char* name;
  std::vector<GSPrimitiveRecord> records;
};

GSPrimitiveRecord line(GSDrawState st, GSVertex a, GSVertex b) { return Scene::record(st, {a, b}); }

std::vector<Drawing> drawings() {
  GSDrawState st = Scene::baseState();
  st.prim.type = 1;
  st.context.test = testBits(0, 1, 0, 0, 0, 0, 1, 2);  // depth GEQUAL
  GSDrawState gouraud = st;
  gouraud.prim.iip = 1;
  gouraud.prim.type = 2;
  GSDrawState fogged = gouraud;
  fogged.prim.fge = 1;
  fogged.fcr = 0x20, fogged.fcg = 0x40, fogged.fcb = 0x60;
  // Colour, depth and fog all differ between the two ends, so each has to be interpolated along
  // the line.
  GSVertex fogA = vtx(5, 200, 0xFF, 0x80, 0x10, 0x80, 900), fogB = vtx(90, 180, 0x10, 0x80, 0xFF, 0x80, 100);
  fogA.fog = 0x10, fogB.fog = 0xF0;
  GSDrawState blended = st;
  blended.prim.abe = 1;
  // Selects (Cs - Cd) * As + Cd, which makes the result depend on what the frame already holds.
  blended.context.alpha = alphaBits(0, 1, 0, 1, 0);
  GSDrawState textured = st;  // the model draws lines untextured
  textured.prim.tme = 1;
  // The sets cover fractional ends, x-major and y-major slopes, a line whose two ends coincide,
  // and ends outside the frame such as (-20, -5) to (300, 260).
  return {
      {"flat lines",
       {line(st, vtx(3.7f, 4.2f), vtx(120.9f, 40.1f, 0x10, 0x20, 0x30, 0x80, 500)),
        line(st, vtx(200, 10), vtx(190, 150, 0xC0, 0xB0, 0xA0, 0x80, 800)),
        line(st, vtx(60, 60), vtx(60, 60, 1, 2, 3, 0x80, 700))}},
      {"gouraud and fog",
       {line(gouraud, vtx(10, 100, 0xFF, 0, 0, 0x80, 100), vtx(250, 130, 0, 0xFF, 0x40, 0x20, 4000)),
        line(gouraud, vtx(128, 250, 0, 0, 0xFF, 0x80, 3000), vtx(100, 5, 0xFF, 0xFF, 0, 0x80, 10)),
        line(fogged, fogA, fogB)}},
      {"blended, scissored and untextured",
       {line(blended, vtx(0, 20), vtx(255, 22, 0x80, 0x40, 0x20, 0x40, 300)),
        line(st, vtx(-20, -5), vtx(300, 260, 0x55, 0x66, 0x77, 0x80, 600)),
        line(textured, vtx(30, 240), vtx(140, 230, 0x99, 0x88, 0x77, 0x80, 700))}},
  };
}

// Both backends go through this same path. The sync comes before the copy so that finished GPU
// draws are part of the bytes compared.
std::vector<u8> drawnMemory(Scene& scene, const std::vector<GSPrimitiveRecord>& records) {
  for (const GSPrimitiveRecord& r : records) scene.draw(r);
  scene.renderer().syncLocalMemory(3);
  std::vector<u8> out;
  scene.renderer().copyLocalMemory(out);
  return out;
}

TEST(VulkanPrimitives, LinesAreDrawnOnTheGpuAsTheModelWalksThem) {
  pinSoftwareDriver();
  for (const Drawing& d : drawings()) {
    Scene software;
    const std::vector<u8> expected = drawnMemory(software, d.records);
    auto backend = std::make_unique<GSVulkanBackend>(1, 1);
    // The reference is taken before ownership moves into the scene and stays valid as long as that
    // scene lives.
    GSVulkanBackend& vulkan = *backend;
    ASSERT_TRUE(vulkan.isInitialized());
    Scene scene(std::move(backend));
    const std::vector<u8> drawn = drawnMemory(scene, d.records);
    // Equal memory alone would not show which path drew the lines, so the draw counter must have
    // moved as well.
    EXPECT_GT(vulkan.impl().gpuDraws, 0u) << d.name;
    size_t differing = 0, first = 0;
    // The increment runs only on a mismatch, and only the first one finds the count at zero, so
    // `first` keeps the lowest differing word.
    for (size_t i = 0; i < drawn.size(); i += 4)
      if (std::memcmp(&drawn[i], &expected[i], 4) != 0 && differing++ == 0) first = i / 4;
    EXPECT_EQ(differing, 0u) << d.name << ": first at word " << first;
  }
}

}  // namespace

namespace {

// Fills the same rectangle through both backends. The write mask, the forced alpha bit and a
// scissor away from the frame's edges are all set at once, so each format has to combine them.
TEST(VulkanPrimitives, FillsMatchTheModelInEveryFrameFormat) {
  pinSoftwareDriver();
  for (const u8 psm : {u8(PSMCT32), u8(PSMCT24), u8(PSMCT16), u8(PSMCT16S)}) {
    GSDrawContext c = Scene::baseState().context;
    c.frame.psm = psm;
    c.frame.fbmsk = 0x00F0000F;
    c.fba = 1;
    c.scax0 = 3, c.scax1 = 200, c.scay0 = 5, c.scay1 = 150;
    Scene software;
    software.renderer().fillRect(c, 0x45A1B2C3);
    auto backend = std::make_unique<GSVulkanBackend>(1, 1);
    ASSERT_TRUE(backend->isInitialized());
    Scene scene(std::move(backend));
    scene.renderer().fillRect(c, 0x45A1B2C3);
    // The comparison below reads the scene's memory directly, so the GPU's fill has to be written
    // back first.
    scene.renderer().syncLocalMemory(3);
    EXPECT_TRUE(scene.memory == software.memory) << "psm " << u32(psm);
  }
}

}  // namespace
