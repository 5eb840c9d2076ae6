// The display read: which circuits show, and that a picture read from the
// GPU targets equals the software read of local memory after a write-back,
// at every scale and sample count.
#include "gs/cpu/gs_raster_test_scene.h"
#include "gs/vulkan/gs_vulkan_test_support.h"

// As for the other Vulkan test program: the driver's exit-time allocations
// are not ours to report.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

using namespace gs_cpu_test;
using namespace gs_vulkan_test;

namespace {

// The frame at FBP 0 covers 256 x 256 pixels: 4 pages across and 8 down in a 32-bit format, pages
// 0 to 31. Base 128 is clear of it and of the 16-bit frame at 256.
constexpr u32 kSecondFbp = 128;

// Each field is widened to u64 before its shift, since DBX and DBY lie above bit 31. Nothing is
// masked, so a value too large for its field spills into the next one.
u64 dispfb(u32 fbp, u32 fbw, u32 psm, u32 dbx = 0, u32 dby = 0) {
  return u64(fbp) | u64(fbw) << 9 | u64(psm) << 15 | u64(dbx) << 32 | u64(dby) << 43;
}
// Sizes go in less one, and so does the magnification: display(2559, 447, 3) is 2560 clocks at 4
// per pixel, 640 pixels, by 448 lines.
u64 display(u32 dw, u32 dh, u32 magh = 0) { return u64(magh) << 23 | u64(dw) << 32 | u64(dh) << 44; }
// With `mmod` clear the blend weight is the pixel alpha of circuit 1; with it set the weight is
// `alp`.
u64 pmode(bool en1, bool en2, bool mmod = false, bool slbg = false, u32 alp = 0) {
  return u64(en1) | u64(en2) << 1 | u64(mmod) << 5 | u64(slbg) << 7 | u64(alp) << 8;
}

TEST(DisplayCircuit, DecodesSizesAsTheReadCircuitsShowThem) {
  // The width is (DW + 1) / (MAGH + 1), so 1280 / 2 gives 640. A width under 64 falls back to 640,
  // 600 lines are cut to 512, and a zero DISPLAY is inactive even when enabled, with 640 x 448 as
  // its size. A disabled circuit still decodes its size.
  struct Case {
    u64 dispfb, display;
    bool enabled, active;
    u32 width, height;
  } cases[] = {
      {dispfb(0, 10, 0), display(2559, 447, 3), true, true, 640, 448},
      {dispfb(0, 10, 0), display(1279, 511, 1), true, true, 640, 512},
      {dispfb(0, 10, 0), display(99, 447, 3), true, true, 640, 448},  // 25 wide: below 64
      {dispfb(0, 10, 0), display(639, 599), true, true, 640, 512},
      {dispfb(0, 10, 0), display(319, 223), true, true, 320, 224},
      {dispfb(0, 10, 0), display(319, 223), false, false, 320, 224},
      {dispfb(5, 0, 0), display(0, 0), true, false, 640, 448},  // every field 0: off
  };
  for (const Case& c : cases) {
    const GSDisplayCircuit d = decodeDisplayCircuit(c.dispfb, c.display, c.enabled);
    EXPECT_EQ(d.active, c.active) << std::hex << c.display;
    EXPECT_EQ(d.width, c.width) << std::hex << c.display;
    EXPECT_EQ(d.height, c.height) << std::hex << c.display;
  }
}

TEST(DisplayCircuit, ChoosesWhatTheTwoCircuitsShow) {
  const u64 same = display(639, 447);
  // Circuit 1 reads FBP 0 throughout. Rows with circuit 2 at FBP 0 try the rule for one picture
  // read twice; rows at FBP 9 cannot meet it, so there only PMODE decides.
  struct Case {
    const char* name;
    u64 pmode, dispfb2, display2;
    DisplayReadPath path;
  } cases[] = {
      {"circuit 1 alone", pmode(true, false), dispfb(9, 10, 0), same, DisplayReadPath::First},
      {"circuit 2 alone", pmode(false, true), dispfb(9, 10, 0), same, DisplayReadPath::Second},
      {"neither", pmode(false, false), dispfb(9, 10, 0), same, DisplayReadPath::None},
      {"fields one line apart", pmode(true, true), dispfb(0, 10, 0, 0, 1), same, DisplayReadPath::First},
      {"two lines apart", pmode(true, true), dispfb(0, 10, 0, 0, 2), same, DisplayReadPath::Merge},
      {"one field over the background", pmode(true, true, false, true), dispfb(0, 10, 0, 0, 1), same,
       DisplayReadPath::Merge},
      {"another height", pmode(true, true), dispfb(0, 10, 0, 0, 1), display(639, 223), DisplayReadPath::Merge},
      {"ALP 255", pmode(true, true, true, false, 255), dispfb(9, 10, 0), same, DisplayReadPath::First},
      {"ALP 0", pmode(true, true, true, false, 0), dispfb(9, 10, 0), same, DisplayReadPath::Second},
      {"ALP 0 over the background", pmode(true, true, true, true, 0), dispfb(9, 10, 0), same, DisplayReadPath::Merge},
      {"ALP 128", pmode(true, true, true, false, 128), dispfb(9, 10, 0), same, DisplayReadPath::Merge},
      {"pixel alpha", pmode(true, true), dispfb(9, 10, 0), same, DisplayReadPath::Merge},
  };
  const GSDisplayCircuit c1 = decodeDisplayCircuit(dispfb(0, 10, 0), same, true);
  for (const Case& c : cases) {
    // PMODE bit 0 enables circuit 1 and bit 1 circuit 2.
    const GSDisplayCircuit first = decodeDisplayCircuit(dispfb(0, 10, 0), same, c.pmode & 1);
    const GSDisplayCircuit second = decodeDisplayCircuit(c.dispfb2, c.display2, (c.pmode >> 1) & 1);
    EXPECT_EQ(chooseDisplayRead(c.pmode & 1 ? c1 : first, second, c.pmode), c.path) << c.name;
  }
}

// A flat sprite between two corners. The second vertex carries the colour, with red in the low
// byte: 0x80203040 is red 0x40, green 0x30, blue 0x20, alpha 0x80.
GSPrimitiveRecord sprite(u32 fbp, u32 psm, float x0, float y0, float x1, float y1, u32 rgba) {
  GSDrawState st = Scene::baseState();
  st.prim.type = 6;
  st.context.frame.fbp = fbp;
  st.context.frame.psm = u8(psm);
  st.context.test = testBits(0, 1, 0, 0, 0, 0, 0, 1);  // no depth test
  return Scene::record(st, {vtx(x0, y0), vtx(x1, y1, u8(rgba), u8(rgba >> 8), u8(rgba >> 16), u8(rgba >> 24), 1)});
}

struct Quality {
  u32 scale, msaa;
};

// Each test gets a fresh backend, so no target or remembered read carries over from another test.
class DisplayRead : public ::testing::TestWithParam<Quality> {
 protected:
  DisplayRead() {
    // The driver has to be chosen before the backend is constructed, because the constructor opens
    // the device.
    pinSoftwareDriver();
    auto backend = std::make_unique<GSVulkanBackend>(GetParam().scale, GetParam().msaa);
    // The scene takes ownership below; this borrowed pointer stays good as long as `scene` lives.
    vulkan = backend.get();
    scene = std::make_unique<Scene>(std::move(backend));
  }
  // A fatal failure here skips the test body, which a constructor could not do with an ASSERT.
  void SetUp() override { ASSERT_TRUE(vulkan->isInitialized()); }

  // Two frames of flat areas: translucent and opaque at `fbp`, opaque at kSecondFbp.
  void drawFrames(u32 fbp = 0, u32 psm = PSMCT32) {
    // As a merge weight alpha 0x80 is full and 0x40 is half, so a pixel-alpha blend meets both
    // kinds of area.
    scene->draw(sprite(fbp, psm, 0, 0, 256, 256, 0x80203040));
    scene->draw(sprite(fbp, psm, 16, 16, 120, 90, 0x40F0A010));
    scene->draw(sprite(kSecondFbp, PSMCT32, 0, 0, 256, 256, 0x80104070));
    scene->draw(sprite(kSecondFbp, PSMCT32, 64, 40, 200, 180, 0x80E0E0E0));
    // Submits the batched draws without writing them back: the targets are now newer than local
    // memory.
    scene->renderer().flushDraws();
  }

  static GSDisplayState state(u64 mode, u64 fb1, u64 fb2 = dispfb(kSecondFbp, 4, PSMCT32)) {
    GSDisplayState s;
    s.pmode = mode;
    s.dispfb1 = fb1;
    s.dispfb2 = fb2;
    // 256 x 224, exactly the width of a 4-page buffer and inside the 256 drawn rows.
    s.display1 = s.display2 = display(255, 223);
    s.bgcolor = 0x336699;
    return s;
  }

  // A draw raises the target's drawStamp and a write-back lets syncStamp catch up, so one colour
  // target with newer draws makes this false. Depth targets are not looked at.
  bool allDrawsInLocalMemory() {
    for (const auto& [key, target] : vulkan->impl().targets.colour())
      if (target->drawStamp > target->syncStamp) return false;
    return true;
  }

  // The software read of what local memory holds after a write-back.
  GSDisplayImage softwareRead(const GSDisplayState& s) {
    std::vector<u8> memory;
    scene->renderer().copyLocalMemory(memory);
    GSCpuBackend cpu;
    cpu.attachLocalMemory(memory.data(), u32(memory.size()));
    return cpu.readDisplayImageUnlocked(s);
  }

  // Rows lie GS_CANVAS_STRIDE bytes apart, and only the shown width is compared, not the rest of
  // the row. A failed ASSERT leaves this helper but not the calling test.
  static void expectSame(const GSDisplayImage& got, const GSDisplayImage& want) {
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    EXPECT_EQ(got.displayedBase, want.displayedBase);
    EXPECT_EQ(got.sourceBase, want.sourceBase);
    ASSERT_EQ(got.pixels.size(), want.pixels.size());
    for (u32 y = 0; y < want.height; ++y)
      for (u32 x = 0; x < want.width * 4; ++x) {
        const size_t at = size_t(y) * GS_CANVAS_STRIDE + x;
        ASSERT_EQ(got.pixels[at], want.pixels[at]) << "pixel " << x / 4 << ", " << y << " byte " << x % 4;
      }
  }

  GSVulkanBackend* vulkan = nullptr;
  std::unique_ptr<Scene> scene;
};

TEST_P(DisplayRead, ACircuitIsReadFromItsTargetAsLocalMemoryWouldShowIt) {
  for (const auto& [fbp, psm] : {std::pair{0u, u32(PSMCT32)}, {256u, u32(PSMCT16)}}) {
    drawFrames(fbp, psm);
    // The offsets keep the read inside the drawn area: columns 8 to 247 and rows 4 to 227 of 256
    // each.
    GSDisplayState s = state(pmode(true, false), dispfb(fbp, 4, psm, 8, 4));
    s.display1 = display(239, 223);
    const GSDisplayImage got = vulkan->readDisplayImage(s);
    EXPECT_FALSE(allDrawsInLocalMemory()) << "the read wrote the targets back";
    expectSame(got, softwareRead(s));
  }
}

TEST_P(DisplayRead, ARepeatedReadComesFromTheMemoAndAWriteEndsIt) {
  drawFrames();
  const GSDisplayState s = state(pmode(true, false), dispfb(0, 4, PSMCT32));
  const GSDisplayImage first = vulkan->readDisplayImage(s);
  const u64 submits = vulkan->impl().ring.submitCount();
  // An equal key must return the remembered picture, so the submit count may not move.
  expectSame(vulkan->readDisplayImage(s), first);
  EXPECT_EQ(vulkan->impl().ring.submitCount(), submits);

  // The write changes the key's write counters, so the next read cannot use the memo. Pixel (20,
  // 20) lies in the second sprite, whose colour differs from the one written.
  vulkan->writePixel(PSMCT32, 0, 4, 20, 20, 0x00ABCDEF);
  const GSDisplayImage after = vulkan->readDisplayImage(s);
  const u8* pixel = &after.pixels[size_t(20) * GS_CANVAS_STRIDE + 20 * 4];
  EXPECT_EQ(pixel[0] | pixel[1] << 8 | pixel[2] << 16, 0xABCDEF);
  expectSame(after, softwareRead(s));
}

TEST_P(DisplayRead, TwoCircuitsShowWhatTheirRegistersChoose) {
  drawFrames();
  const u64 fb1 = dispfb(0, 4, PSMCT32);
  struct Case {
    // Where one circuit is shown alone, `alike` enables just that circuit; the merges use the same
    // registers on both sides.
    const char* name;
    GSDisplayState shown, alike;  // `alike`: the software read that must match
  } cases[] = {
      {"fields one line apart", state(pmode(true, true), fb1, dispfb(0, 4, PSMCT32, 0, 1)),
       state(pmode(true, false), fb1)},
      {"ALP 0", state(pmode(true, true, true, false, 0), fb1), state(pmode(false, true), fb1)},
      {"pixel alpha", state(pmode(true, true), fb1), state(pmode(true, true), fb1)},
      {"ALP 100", state(pmode(true, true, true, false, 100), fb1), state(pmode(true, true, true, false, 100), fb1)},
      {"over the background", state(pmode(true, true, false, true), fb1), state(pmode(true, true, false, true), fb1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The software read of the previous case wrote everything back; without new draws the check
    // below would fail.
    drawFrames();  // unsynced again
    const GSDisplayImage got = vulkan->readDisplayImage(c.shown);
    EXPECT_FALSE(allDrawsInLocalMemory());
    expectSame(got, softwareRead(c.alike));
  }
}

TEST_P(DisplayRead, WhatNoTargetHoldsIsReadFromLocalMemory) {
  drawFrames();
  // FBP 300 has no target; DBY beyond the drawn rows leaves the target.
  for (const u64 fb : {dispfb(300, 4, PSMCT32), dispfb(0, 4, PSMCT32, 0, 100)}) {
    const GSDisplayState s = state(pmode(true, false), fb);
    expectSame(vulkan->readDisplayImage(s), softwareRead(s));
  }
}

// Sprite edges at whole GS pixels stay on device pixel edges at scale 2, so averaging samples
// mixes no colours and exact equality holds. Test names must be unique: another entry with a scale
// other than 1 needs its own name here.
INSTANTIATE_TEST_SUITE_P(Scales, DisplayRead, ::testing::Values(Quality{1, 1}, Quality{2, 4}),
                         [](const auto& info) { return info.param.scale == 1 ? "Scale1" : "Scale2Msaa4"; });

}  // namespace
