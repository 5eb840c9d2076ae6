// Zero-copy output: the slot protocol as a presenter drives it, and the
// composed picture in the exported slots on the software driver.
#include "gs/cpu/gs_raster_test_scene.h"
#include "gs/vulkan/gs_vulkan_test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>


using namespace gs_cpu_test;
using namespace gs_vulkan_test;

namespace {

// Checks how finished frames reach a presenter through two exported image slots that it imports by
// file descriptor. The first tests drive the bookkeeping alone, with no device: which slot comes
// next, when a pair may be replaced, and what a copy has to wait for. The ZeroCopy tests then draw
// sprites through a Scene, flush them, call composeDisplayOutput and read the slot back, mostly
// comparing it with readDisplayImage, the copy path for the same display state. A size or guide
// change needs releaseAllOutputSlots first, or compose refuses and reports busy. Later tests
// inject Vulkan failures, count open descriptors and tear the backend down twice.
TEST(SlotProtocol, FramesAlternateAndAHeldPairIsNotReplaced) {
  SlotProtocol p;
  const SlotSize small{64, 64}, large{128, 64};
  EXPECT_EQ(p.need(small), SlotProtocol::Need::Create);
  p.created(small);
  EXPECT_EQ(p.generation(), 1u);
  EXPECT_EQ(p.nextSlot(), 0u) << "the first frame goes to slot 0";
  // Slot 1 is named as the previous one already after the first frame, but nothing has been
  // written to it, so previousValid stays false until the second submission.
  struct Step {
    u32 slot, previous;
    bool previousValid;
  } steps[] = {{0, 1, false}, {1, 0, true}, {0, 1, true}};
  for (const Step& s : steps) {
    ASSERT_EQ(p.nextSlot(), s.slot);
    p.submitted(p.nextSlot());
    EXPECT_EQ(p.currentSlot(), s.slot);
    EXPECT_EQ(p.previousSlot(), s.previous);
    EXPECT_EQ(p.previousValid(), s.previousValid);
  }
  // Being held blocks only a replacement: the same size stays Ready, so frames go on alternating
  // while the presenter keeps its imports.
  EXPECT_EQ(p.need(small), SlotProtocol::Need::Ready);
  EXPECT_EQ(p.need(large), SlotProtocol::Need::Busy) << "the presenter holds the pair";
  p.releaseAll();
  // Releasing does not destroy the pair, it only allows a new one; destroyed() and created() still
  // have to follow in that order.
  EXPECT_EQ(p.need(large), SlotProtocol::Need::Create);
  p.destroyed();
  p.created(large);
  // The generation counts created pairs and survives destroyed(), so a presenter can tell that its
  // imports are stale. The slot order does start over: three frames had left slot 1 next, and the
  // new pair begins at 0 again.
  EXPECT_EQ(p.generation(), 2u);
  EXPECT_EQ(p.nextSlot(), 0u);
  EXPECT_FALSE(p.previousValid());
}

// Runs one protocol object through a chain of events and checks after each what a copy into either
// slot would have to wait for. The steps build on each other, so inserting or reordering one
// changes the expectations after it.
TEST(SlotProtocol, EachCopyWaitsOnWhatThePresenterOrNobodyConsumed) {
  using Waits = SlotProtocol::Waits;
  SlotProtocol p;
  p.created({64, 64});
  struct Step {
    const char* what;
    std::function<void(SlotProtocol&)> act;
    // The first flag stands for a release the presenter signalled, the second for a ready signal
    // nobody waited on. A binary semaphore may not be signalled again before a wait has consumed
    // the last signal, so the next copy into that slot has to take up the unused one. With ready
    // signalled for slot 0 it is {false, true}; once the presenter has released the slot, {true,
    // false}.
    Waits slot0, slot1;
  } steps[] = {
      {"frame into 0, ready signalled", [](SlotProtocol& q) { q.submitted(0, true); }, {false, true}, {}},
      {"the presenter waited and released 0", [](SlotProtocol& q) { q.released(0); }, {true, false}, {}},
      {"a second release adds nothing", [](SlotProtocol& q) { q.released(0); }, {true, false}, {}},
      {"frame into 1", [](SlotProtocol& q) { q.submitted(1, true); }, {true, false}, {false, true}},
      {"slot 5 is the current one", [](SlotProtocol& q) { q.released(5); }, {true, false}, {true, false}},
      {"frame into 0 consumed its release", [](SlotProtocol& q) { q.submitted(0, true); }, {false, true},
       {true, false}},
      {"dropped imports keep what was signalled", [](SlotProtocol& q) { q.releaseAll(); }, {false, true},
       {true, false}},
      {"a fence-waited frame signals nothing", [](SlotProtocol& q) { q.submitted(1, false); }, {false, true}, {}},
      {"so releasing it is nothing to wait for", [](SlotProtocol& q) { q.released(1); }, {false, true}, {}},
      {"a new pair starts clean", [](SlotProtocol& q) { q.destroyed(), q.created({64, 64}); }, {}, {}},
  };
  // Both slots are checked after each step, so an event meant for one slot that also changes the
  // other is caught.
  for (const Step& step : steps) {
    step.act(p);
    EXPECT_EQ(p.waitsBefore(0), step.slot0) << step.what;
    EXPECT_EQ(p.waitsBefore(1), step.slot1) << step.what;
  }
}

// Semaphores need support on both sides; if either lacks it, the choice falls back to waiting on
// the CPU and the message names the missing extension or both. The message is empty when
// semaphores are chosen, since there is nothing to tell the user.
TEST(SlotHandOver, SemaphoresOnlyWhereBothSidesShareThem) {
  struct Case {
    bool vulkan, gl;
    SlotHandOver choice;
    const char* line;
  } cases[] = {
      {true, true, SlotHandOver::Semaphores, ""},
      {false, true, SlotHandOver::FenceWait,
       "[vk] zero-copy output waits for each frame on the CPU: no VK_KHR_external_semaphore_fd on the Vulkan device\n"},
      {true, false, SlotHandOver::FenceWait,
       "[vk] zero-copy output waits for each frame on the CPU: no GL_EXT_semaphore_fd in OpenGL\n"},
      {false, false, SlotHandOver::FenceWait,
       "[vk] zero-copy output waits for each frame on the CPU: no VK_KHR_external_semaphore_fd on the Vulkan "
       "device nor GL_EXT_semaphore_fd in OpenGL\n"},
  };
  for (const Case& c : cases) {
    const HandOverCapabilities can{c.vulkan, c.gl};
    EXPECT_EQ(chooseSlotHandOver(can), c.choice) << c.vulkan << c.gl;
    EXPECT_EQ(slotHandOverLine(can), c.line);
  }
}

TEST(GuideSize, DisplaysAreFittedInto960By540) {
  struct Case {
    u32 width, height, guideWidth, guideHeight;
  } cases[] = {
      {640, 448, 640, 448}, {960, 540, 960, 540}, {1280, 720, 960, 540},
      {1024, 200, 960, 188}, {4000, 1, 960, 1}, {0, 448, 0, 0},
  };
  for (const Case& c : cases) {
    const SlotSize g = guideSize(c.width, c.height);
    EXPECT_EQ(g.guideWidth, c.guideWidth) << c.width << " x " << c.height;
    EXPECT_EQ(g.guideHeight, c.guideHeight) << c.width << " x " << c.height;
  }
}

// Packs the frame address, the width in units of 64 pixels and the pixel format into a DISPFB
// value. Nothing is masked, so a field that is too large spills into the next one. The origin
// offsets stay zero; a test that needs them ors them in at bits 32 and 43.
u64 dispfb(u32 fbp, u32 fbw, u32 psm) { return u64(fbp) | u64(fbw) << 9 | u64(psm) << 15; }
// DW and DH hold the size minus one, so callers pass width - 1 and 223 for 224 lines. Position and
// magnification stay zero.
u64 display(u32 dw, u32 dh) { return u64(dw) << 32 | u64(dh) << 44; }

// Builds an untextured sprite with the depth test off. The colour is put on the second vertex,
// from which the GS takes a sprite's flat colour; red is the lowest byte of rgba and alpha the
// highest.
GSPrimitiveRecord sprite(float x0, float y0, float x1, float y1, u32 rgba) {
  GSDrawState st = Scene::baseState();
  st.prim.type = 6;
  st.context.test = testBits(0, 1, 0, 0, 0, 0, 0, 1);
  return Scene::record(st, {vtx(x0, y0), vtx(x1, y1, u8(rgba), u8(rgba >> 8), u8(rgba >> 16), u8(rgba >> 24), 1)});
}

class ZeroCopy : public ::testing::Test {
 protected:
  // The environment is settled before the backend is constructed: the software driver is pinned,
  // and a variable left over from the caller's shell cannot switch the sharing off. The raw
  // pointer is taken before the backend moves into the scene, which owns it from then on.
  ZeroCopy() {
    pinSoftwareDriver();
    unsetenv("VELQUOR_VK_NO_GL_INTEROP");
    auto backend = std::make_unique<GSVulkanBackend>(1, 1);
    vulkan = backend.get();
    scene = std::make_unique<Scene>(std::move(backend));
  }
  // A backend that does not come up is a failure, while a driver that cannot export memory only
  // skips the test.
  void SetUp() override {
    ASSERT_TRUE(vulkan->isInitialized());
    if (!vulkan->isZeroCopyActive()) GTEST_SKIP() << "driver without exportable memory";
  }

  // The default pmode of 1 shows circuit 1 alone; 2 enables circuit 2 and 3 both. Circuit 1 reads
  // the frame at 0 and circuit 2 the one at 128, each 4 * 64 = 256 pixels wide.
  static GSDisplayState shown(u32 width = 256, u64 pmode = 1) {
    GSDisplayState s;
    s.pmode = pmode;
    s.dispfb1 = dispfb(0, 4, PSMCT32);
    s.dispfb2 = dispfb(128, 4, PSMCT32);
    s.display1 = s.display2 = display(width - 1, 223);
    return s;
  }

  // Covers the frame with one colour and puts a rectangle of the inverted colour off centre, so a
  // shifted or flipped picture does not compare equal. rgba must leave its top byte clear, because
  // the alpha is added here. The flush is needed before composing, so that the queued draws reach
  // the backend.
  void drawFrame(u32 rgba) {
    scene->draw(sprite(0, 0, 256, 256, 0x80000000 | rgba));
    scene->draw(sprite(20, 30, 90, 80, 0x80FFFFFF ^ rgba));
    scene->renderer().flushDraws();
  }

  std::vector<u32> slotPixels(u32 slot) { return pixels(vulkan->impl().display.outputs().slots[slot].image); }

  // Composes `s` into a slot (new slots when the size changed) and checks
  // it against the copy path's picture, each channel within `tolerance`.
  void expectSlotShowsCopyPath(const GSDisplayState& s, int tolerance, VulkanSharedFrame& frame) {
    vulkan->releaseAllOutputSlots();  // the size may change
    // An ASSERT in this helper leaves only the helper, so a calling test goes on to its own checks
    // with whatever frame holds by then.
    ASSERT_TRUE(vulkan->composeDisplayOutput(s, frame));
    const GSDisplayImage read = vulkan->readDisplayImage(s);
    ASSERT_EQ(frame.width, read.width);
    ASSERT_EQ(frame.height, read.height);
    const std::vector<u32> slot = slotPixels(frame.slot);
    for (u32 y = 0; y < read.height; ++y)
      for (u32 x = 0; x < read.width; ++x)
        for (u32 ch = 0; ch < 3; ++ch) {
          // The two pictures have different row lengths: the copy path uses the fixed canvas
          // stride in bytes, the slot is packed to the picture's width in words. Pixel (3, 2) of a
          // 256 wide picture is word 2 * 256 + 3 = 515 of the slot. Alpha is left out of the
          // comparison.
          const int want = read.pixels[size_t(y) * GS_CANVAS_STRIDE + x * 4 + ch];
          const int got = int(slot[size_t(y) * read.width + x] >> (8 * ch) & 0xFF);
          ASSERT_LE(std::abs(got - want), tolerance) << x << ", " << y << " channel " << ch;
        }
  }

  std::vector<u32> pixels(GpuImage& image) { return imagePixels(vulkan->impl(), image); }

  // Not owned: it points into the backend held by scene and is valid only as long as that lives.
  GSVulkanBackend* vulkan = nullptr;
  std::unique_ptr<Scene> scene;
};

TEST_F(ZeroCopy, TheFirstFrameFillsSlotZeroWithTheDisplayedPicture) {
  drawFrame(0x203040);
  VulkanSharedFrame frame;
  ASSERT_TRUE(vulkan->composeDisplayOutput(shown(), frame));
  EXPECT_TRUE(frame.frameReady);
  EXPECT_TRUE(frame.newImage);
  EXPECT_EQ(frame.slot, 0u);
  EXPECT_EQ(frame.generation, 1u);
  EXPECT_EQ(frame.width, 256u);
  EXPECT_EQ(frame.height, 224u);
  // Both slots are exported with the first frame although only slot 0 is filled, so the presenter
  // can import the pair once. The size is a lower bound, 256 * 224 * 4 = 229376 bytes, because an
  // allocation may be larger than its pixels.
  for (u32 i = 0; i < 2; ++i) {
    EXPECT_GE(frame.colourFd[i], 0);
    EXPECT_GE(frame.colourSize[i], u64(256) * 224 * 4);
  }
  const std::vector<u32> slot = slotPixels(0);
  const GSDisplayImage read = vulkan->readDisplayImage(shown());
  for (u32 y = 0; y < 224; ++y)
    for (u32 x = 0; x < 256; ++x) {
      const u8* want = &read.pixels[size_t(y) * GS_CANVAS_STRIDE + x * 4];
      const u32 got = slot[size_t(y) * 256 + x] & 0xFFFFFF;
      ASSERT_EQ(got, u32(want[0] | want[1] << 8 | want[2] << 16)) << x << ", " << y;
    }
}

TEST_F(ZeroCopy, AnUnchangedDisplayHandsOutTheSameRecordWithoutGpuWork) {
  drawFrame(0x102030);
  VulkanSharedFrame first, again, next;
  ASSERT_TRUE(vulkan->composeDisplayOutput(shown(), first));
  // Taken after the first compose, so that only a submission made by the repeated call would move
  // the counter.
  const u64 submits = vulkan->impl().ring.submitCount();
  ASSERT_TRUE(vulkan->composeDisplayOutput(shown(), again));
  EXPECT_EQ(vulkan->impl().ring.submitCount(), submits);
  EXPECT_FALSE(again.newImage);
  EXPECT_EQ(again.slot, first.slot);
  // The same descriptor number comes back, so a repeat neither exports anew nor uses up
  // descriptors.
  EXPECT_EQ(again.colourFd[0], first.colourFd[0]);

  drawFrame(0x405060);
  // Nothing was released in between and the compose still succeeds, since writing the other slot
  // of a held pair needs no replacement.
  ASSERT_TRUE(vulkan->composeDisplayOutput(shown(), next));
  EXPECT_TRUE(next.newImage);
  EXPECT_EQ(next.slot, 1u);
  EXPECT_EQ(next.previousSlot, 0u);
  EXPECT_TRUE(next.previousAvailable);
}

TEST_F(ZeroCopy, AResizeWaitsUntilThePresenterDropsTheSlots) {
  drawFrame(0x102030);
  VulkanSharedFrame frame;
  ASSERT_TRUE(vulkan->composeDisplayOutput(shown(256), frame));
  // The record from the successful call is reused on purpose: frameReady has to be cleared by the
  // refused call. The busy flag tells this temporary refusal from one that sends the caller to the
  // copy path.
  ASSERT_FALSE(vulkan->composeDisplayOutput(shown(192), frame));
  EXPECT_TRUE(frame.busy);
  EXPECT_FALSE(frame.frameReady);
  vulkan->releaseAllOutputSlots();
  ASSERT_TRUE(vulkan->composeDisplayOutput(shown(192), frame));
  EXPECT_FALSE(frame.busy);
  // The new generation and the return to slot 0 show that the pair was replaced and not just
  // resized in the record.
  EXPECT_EQ(frame.generation, 2u);
  EXPECT_EQ(frame.slot, 0u);
  EXPECT_EQ(frame.width, 192u);
}

TEST_F(ZeroCopy, GuideModeChangesWaitUntilThePresenterDropsTheSlots) {
  drawFrame(0x102030);
  VulkanSharedFrame frame;
  vulkan->setInterpolationGuide(true);
  ASSERT_TRUE(vulkan->composeDisplayOutput(shown(), frame));
  ASSERT_TRUE(frame.guidePresent);
  EXPECT_EQ(frame.guideWidth, 256u);
  EXPECT_EQ(frame.guideHeight, 224u);
  for (u32 i = 0; i < 2; ++i) {
    EXPECT_GE(frame.guideFd[i], 0);
    // Guides are exported under descriptors of their own, beside those of the colour images.
    EXPECT_NE(frame.guideFd[i], frame.colourFd[i]);
    EXPECT_GE(frame.guideSize[i], u64(256) * 224 * 4);
  }
  for (u32 word : pixels(vulkan->impl().display.outputs().guides[frame.slot].image))
    ASSERT_EQ(word, 0xFF000000u) << "no depth guide yet: the guide says nothing is known";
  // Counted while both the colour slots and the guides are exported, as the mark the pair without
  // guides has to stay below.
  const size_t withGuides = openDescriptors();

  vulkan->setInterpolationGuide(false);
  EXPECT_FALSE(vulkan->composeDisplayOutput(shown(), frame));
  EXPECT_TRUE(frame.busy) << "the presenter still holds slots with guides";
  vulkan->releaseAllOutputSlots();
  ASSERT_TRUE(vulkan->composeDisplayOutput(shown(), frame));
  EXPECT_FALSE(frame.guidePresent);
  EXPECT_EQ(frame.guideFd[0], -1);
  EXPECT_EQ(frame.generation, 2u);
  EXPECT_LT(openDescriptors(), withGuides) << "the guides' descriptors are closed";

  vulkan->setInterpolationGuide(true);
  EXPECT_FALSE(vulkan->composeDisplayOutput(shown(), frame));
  EXPECT_TRUE(frame.busy) << "the held slots lack guides";
  vulkan->releaseAllOutputSlots();
  ASSERT_TRUE(vulkan->composeDisplayOutput(shown(), frame));
  EXPECT_TRUE(frame.guidePresent);
  // The order matters here: once the slots are released, switching the guide off destroys them
  // without waiting for the next compose. While they were held, the same call left them alone.
  vulkan->releaseAllOutputSlots();
  vulkan->setInterpolationGuide(false);
  EXPECT_FALSE(vulkan->impl().display.outputs().protocol.exists()) << "released slots with guides go at once";
}

// A grey sprite into frame 0 over the shared Z32 buffer, depth tested by `ztst`.
GSPrimitiveRecord depthSprite(float x0, float y0, float x1, float y1, u32 ztst, double z) {
  // Function 1 passes always, which suits the clearing sprite, and 2 passes where z is greater or
  // equal. Both corners get the same z, so the depth is flat over the sprite.
  GSPrimitiveRecord r = sprite(x0, y0, x1, y1, 0x80404040);
  r.state.context.test = testBits(0, 1, 0, 0, 0, 0, 1, ztst);
  r.vertices[0].z = r.vertices[1].z = z;
  return r;
}

TEST_F(ZeroCopy, TheSlotGuideIsTheShownRectangleOfTheFramesGuide) {
  if (!vulkan->impl().gpu.depthSamplingSupported()) GTEST_SKIP() << "driver cannot sample depth";
  vulkan->setInterpolationGuide(true);
  scene->draw(depthSprite(0, 0, 256, 256, 1, 0));  // a new picture, depth cleared
  scene->draw(depthSprite(16, 8, 48, 40, 2, 0x80000000));
  scene->renderer().flushDraws();
  struct Case {
    // DBX and DBY move the origin of the shown rectangle. The depth sprite covers 16 to 47 across
    // and 8 to 39 down, so with an origin of (16, 8) it appears at 0 to 31 both ways: (31, 31) is
    // its last pixel and (32, 32) is just outside.
    u32 dbx, dby;
    u32 x, y;
    bool inside;  // of the depth sprite: red 208 (d = 0.5), blue 255; else 0, 0
  } cases[] = {{0, 0, 20, 10, true}, {0, 0, 100, 100, false}, {16, 8, 0, 0, true}, {16, 8, 31, 31, true},
               {16, 8, 32, 32, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "DBX " << c.dbx << ", DBY " << c.dby << " at " << c.x << ", " << c.y);
    GSDisplayState s = shown(192);  // leaves room for DBX inside the frame
    s.dispfb1 |= u64(c.dbx) << 32 | u64(c.dby) << 43;
    VulkanSharedFrame frame;
    ASSERT_TRUE(vulkan->composeDisplayOutput(s, frame));
    ASSERT_TRUE(frame.guidePresent);
    // The guide's rows are 192 words long, because 192 x 224 already fits the guide limit and is
    // not scaled down.
    const u32 word = pixels(vulkan->impl().display.outputs().guides[frame.slot].image)[size_t(c.y) * 192 + c.x];
    EXPECT_NEAR(int(word & 0xFF), c.inside ? 208 : 0, 1);
    EXPECT_EQ(word >> 8, c.inside ? 0xFFFF00u : 0xFF0000u) << "alpha, blue and green";
  }
  // This sprite covers the whole frame, so the depth gathered for the old picture must not show up
  // in the guide of the new one.
  scene->draw(sprite(0, 0, 256, 256, 0x80102030));  // a new picture without depth
  scene->renderer().flushDraws();
  VulkanSharedFrame frame;
  ASSERT_TRUE(vulkan->composeDisplayOutput(shown(192), frame));
  for (u32 word : pixels(vulkan->impl().display.outputs().guides[frame.slot].image))
    ASSERT_EQ(word, 0xFF000000u) << "the new picture's guide knows nothing yet";
}

TEST_F(ZeroCopy, TwoCircuitsAreMergedOnTheGpuAsTheCopyPathMergesThem) {
  drawFrame(0x203040);
  scene->draw(sprite(30, 40, 200, 120, 0x40C08010));  // half-transparent over circuit 2
  GSDrawState st = Scene::baseState();
  st.prim.type = 6;
  // Matches the address circuit 2 reads in shown(). Without something drawn there the compose
  // would refuse the merge, and there would be no slot to compare.
  st.context.frame.fbp = 128;
  st.context.test = testBits(0, 1, 0, 0, 0, 0, 0, 1);
  scene->draw(Scene::record(st, {vtx(0, 0), vtx(256, 256, 0x90, 0x10, 0xE0, 0x80, 1)}));
  scene->renderer().flushDraws();
  struct Case {
    const char* name;
    // The low two bits enable the circuits, bit 5 takes the blend factor from ALP instead of the
    // pixel, bit 7 blends over the background colour, and ALP starts at bit 8. Shifts bind tighter
    // than the or, so the ALP case is 3 + 32 + 25600 = 25635.
    u64 pmode;
    u32 width1;
  } cases[] = {{"pixel alpha", 3, 256}, {"ALP 100", 3 | 1 << 5 | 100 << 8, 256},
               {"over the background", 3 | 1 << 7, 256}, {"circuit 2 wider", 3, 192},
               {"circuit 2 wider, over the background", 3 | 1 << 7, 192}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GSDisplayState s = shown(256, c.pmode);
    s.bgcolor = 0x336699;
    // With circuit 1 cut to 192 pixels, columns 192 to 255 have circuit 2 alone, which tests the
    // merge where the rectangles do not overlap.
    s.display1 = display(c.width1 - 1, 223);
    VulkanSharedFrame frame;
    // One step of difference per channel is accepted for these blends.
    expectSlotShowsCopyPath(s, 1, frame);
  }
}

// A sprite into the frame at `fbp` in `psm`, 256 pixels wide.
struct FrameSprite {
  u32 fbp;
  u8 psm;
  float x0, y0, x1, y1;
  u32 rgba;
};

// Reuses sprite() and redirects each record to its own frame and format. The sprites are drawn in
// list order, so a later one covers an earlier one in the same frame, and a single flush ends the
// batch.
void drawSprites(Scene& scene, std::initializer_list<FrameSprite> sprites) {
  for (const FrameSprite& f : sprites) {
    GSPrimitiveRecord r = sprite(f.x0, f.y0, f.x1, f.y1, f.rgba);
    r.state.context.frame.fbp = f.fbp;
    r.state.context.frame.psm = f.psm;
    scene.draw(r);
  }
  scene.renderer().flushDraws();
}

// Draws 16-bit frames at 0 and 160 and a 32-bit one at 128, then shows them alone, above and below
// each other. The addresses leave room: a 256 x 256 frame in 32 bits takes 32 pages, so the one at
// 128 ends where 160 begins.
TEST_F(ZeroCopy, SixteenBitCircuitsAreWidenedAsTheCopyPathWidensThem) {
  // Channels whose top five bits end in ones, so a missing widening shows;
  // the alpha bit set and clear.
  drawSprites(*scene, {{0, PSMCT16, 0, 0, 256, 256, 0x80E7B56F},
                       {0, PSMCT16, 40, 30, 180, 120, 0x00F8C41C},
                       {128, PSMCT32, 0, 0, 256, 256, 0x80336699},
                       {128, PSMCT32, 60, 50, 200, 220, 0x40C08010},
                       {160, PSMCT16, 0, 0, 256, 256, 0x80F0F0F0}});
  struct Case {
    const char* name;
    u64 pmode;
    u32 fbp1, psm1, fbp2, psm2;
  } cases[] = {
      {"alone", 1, 0, PSMCT16, 128, PSMCT32},
      {"circuit 2 alone", 2, 128, PSMCT32, 0, PSMCT16},
      {"over a 32-bit circuit, pixel alpha", 3, 0, PSMCT16, 128, PSMCT32},
      {"over a 32-bit circuit, ALP 100", 3 | 1 << 5 | 100 << 8, 0, PSMCT16, 128, PSMCT32},
      {"under a 32-bit circuit", 3, 128, PSMCT32, 0, PSMCT16},
      {"over another 16-bit one", 3, 0, PSMCT16, 160, PSMCT16},
      {"over the background", 3 | 1 << 7, 0, PSMCT16, 128, PSMCT32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GSDisplayState s = shown(256, c.pmode);
    s.bgcolor = 0x336699;
    s.dispfb1 = dispfb(c.fbp1, 4, c.psm1);
    s.dispfb2 = dispfb(c.fbp2, 4, c.psm2);
    VulkanSharedFrame frame;
    // No tolerance here, so a 16-bit channel widened differently from the copy path fails even if
    // it is off by one.
    expectSlotShowsCopyPath(s, 0, frame);
  }
}

TEST_F(ZeroCopy, APreferredSourceIsShownFromItsTargetAsTheCopyPathShowsIt) {
  drawFrame(0x203040);
  drawSprites(*scene, {{160, PSMCT32, 0, 0, 256, 256, 0x80C06020},
                       {160, PSMCT32, 10, 20, 100, 60, 0x8010E0F0},
                       {192, PSMCT16, 0, 0, 256, 256, 0x80E7B56F}});
  struct Case {
    const char* name;
    u64 pmode;
    // The preferred source is addressed in blocks and a frame in pages of 32 blocks, so the frame
    // at 160 is named as 160 * 32 = 5120.
    u32 fbp1, tbp0, psm;
    bool used;
  } cases[] = {
      {"a 32-bit frame", 1, 0, 160 * 32, PSMCT32, true},
      {"a 16-bit frame", 1, 0, 192 * 32, PSMCT16, true},
      {"both circuits show one frame", 3 | 1 << 5, 0, 160 * 32, PSMCT32, true},
      {"not with both circuits in use and circuit 2 shown", 3 | 1 << 5, 128, 160 * 32, PSMCT32, false},
      {"not in a format the read cannot show", 1, 0, 160 * 32, PSMT8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GSDisplayState s = shown(256, c.pmode);
    s.dispfb1 = dispfb(c.fbp1, 4, PSMCT32);
    s.dispfb2 = dispfb(0, 4, PSMCT32);  // the frame the preferred source replaces
    s.preferred = {c.tbp0, 4, u8(c.psm), 0, 0, 1};
    VulkanSharedFrame frame;
    // An ignored preference is no refusal: the compose still has to succeed with the circuits' own
    // picture, and the copy path has to make the same choice.
    expectSlotShowsCopyPath(s, 0, frame);
    EXPECT_EQ(frame.preferredSourceUsed, c.used);
    EXPECT_EQ(frame.sourceBase, c.used ? c.tbp0 : 0u);
  }
}

TEST_F(ZeroCopy, WhatOneTargetCannotShowTakesTheCopyPath) {
  drawFrame(0x102030);
  VulkanSharedFrame frame;
  const u64 merge = 1 | 2;  // pixel-alpha blend of two circuits, nothing drawn in circuit 2's frame
  // Circuit 2's frame at 128 has no drawn target, so there is nothing on the GPU to merge with.
  EXPECT_FALSE(vulkan->composeDisplayOutput(shown(256, merge), frame));
  struct Preferred {
    const char* name;
    // A target starts on a page, so the block address has to be a multiple of 32; 33 lies one
    // block into page 1.
    u32 tbp0;
  } preferred[] = {{"no frame drawn there", 160 * 32}, {"off a page start", 32 + 1}};
  for (const Preferred& p : preferred) {
    GSDisplayState s = shown();
    s.preferred = {p.tbp0, 4, PSMCT32, 0, 0, 1};
    EXPECT_FALSE(vulkan->composeDisplayOutput(s, frame)) << p.name;
    // Not busy means that waiting for the presenter would not help, so the caller can take the
    // copy path at once.
    EXPECT_FALSE(frame.busy);
  }
  // These refusals concern one picture each, unlike a failed export, which switches the zero-copy
  // path off for the run.
  EXPECT_TRUE(vulkan->isZeroCopyActive());
}

TEST_F(ZeroCopy, SlotsHandOverBySemaphoresOnlyWhereBothSidesShareThem) {
  const bool exports = vulkan->impl().gpu.semaphoreExportAvailable();
  for (bool presenter : {false, true}) {
    SCOPED_TRACE(presenter ? "OpenGL imports semaphores" : "OpenGL without semaphores");
    // An existing pair was made for the previous way of handing over, so it is dropped before the
    // presenter's support changes.
    vulkan->destroySharedOutputs();
    vulkan->impl().display.outputs().handOverSaid = false;  // a run of its own
    vulkan->setPresenterSemaphores(presenter);
    const bool semaphores = exports && presenter;
    std::string said;
    // The width changes at each step, which forces a new pair and with it another chance for the
    // message to repeat. It also serves as the colour, so each picture is new.
    for (u32 width : {256u, 192u, 256u}) {  // three pairs: the line comes once
      drawFrame(width);
      VulkanSharedFrame frame;
      vulkan->releaseAllOutputSlots();
      ::testing::internal::CaptureStderr();
      ASSERT_TRUE(vulkan->composeDisplayOutput(shown(width), frame));
      said += ::testing::internal::GetCapturedStderr();
      for (u32 i = 0; i < 2; ++i) {
        // Both slots carry a ready and a release descriptor or none of them does; a negative
        // number means there is no semaphore.
        EXPECT_EQ(frame.readyFd[i] >= 0, semaphores);
        EXPECT_EQ(frame.releaseFd[i] >= 0, semaphores);
      }
      bool pending = false;
      // A ring context stays pending until its fence has been waited for. In the fallback compose
      // does that wait before it returns, so none is left; with semaphores the frame is handed out
      // while its context is still pending.
      for (const FrameContext& context : vulkan->impl().ring.frames()) pending = pending || context.pending;
      // Not given back: with semaphores the release would have to be signalled first.
      EXPECT_EQ(pending, semaphores) << "the fence is waited for only without semaphores";
    }
    // The text gathered over three pairs equals a single line, or nothing where semaphores are in
    // use.
    EXPECT_EQ(said, slotHandOverLine({exports, presenter}));
  }
}

VkResult failingExport(VkDevice, const VkMemoryGetFdInfoKHR*, int*) { return VK_ERROR_TOO_MANY_OBJECTS; }

TEST_F(ZeroCopy, AFailedExportTurnsZeroCopyOffForTheRun) {
  drawFrame(0x102030);
  // Counted before the first compose, so image or memory descriptors left behind by the half-built
  // pair would show.
  const size_t descriptors = openDescriptors();
  VulkanSharedFrame frame;
  {
    // The replacement lasts for this block only. The later compose runs with the real entry point
    // again and still fails, which shows that the state was remembered.
    EntryPointSwap swap(vkGetMemoryFdKHR, &failingExport);
    EXPECT_FALSE(vulkan->composeDisplayOutput(shown(), frame));
  }
  EXPECT_FALSE(frame.frameReady);
  EXPECT_FALSE(vulkan->isZeroCopyActive());
  EXPECT_FALSE(vulkan->composeDisplayOutput(shown(), frame)) << "off for good";
  EXPECT_LE(openDescriptors(), descriptors);  // a leak adds; a driver thread may close one meanwhile
  // Losing the shared output must not take the picture away: the copy path still reads the same
  // display.
  const GSDisplayImage copy = vulkan->readDisplayImage(shown());
  EXPECT_EQ(copy.width, 256u);
}

VkResult failingSubmit(VkQueue, u32, const VkSubmitInfo*, VkFence) { return VK_ERROR_OUT_OF_DEVICE_MEMORY; }

TEST_F(ZeroCopy, AFailedSubmissionHandsOutNothingAndKeepsTheSlot) {
  drawFrame(0x102030);
  VulkanSharedFrame frame;
  // Puts a good frame into slot 0 first, so the failing one is due for slot 1 and the reused
  // record holds real descriptors that the failure has to clear.
  ASSERT_TRUE(vulkan->composeDisplayOutput(shown(), frame));
  drawFrame(0x405060);
  {
    EntryPointSwap swap(vkQueueSubmit, &failingSubmit);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(vulkan->composeDisplayOutput(shown(), frame));
    // The code in the message is VK_ERROR_OUT_OF_DEVICE_MEMORY, which is -2, as the stub returned
    // it.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[vk-err] vkQueueSubmit (shared GL) failed: -2\n");
  }
  EXPECT_FALSE(frame.frameReady);
  EXPECT_EQ(frame.colourFd[0], -1);
  EXPECT_TRUE(vulkan->isZeroCopyActive()) << "one lost frame is no reason to give up";
  drawFrame(0x708090);
  ASSERT_TRUE(vulkan->composeDisplayOutput(shown(), frame));
  // Had the failed frame been counted as submitted, this one would have gone to slot 0.
  EXPECT_EQ(frame.slot, 1u) << "the failed frame took no slot";
}

TEST_F(ZeroCopy, DescriptorsStayFlatOverFramesAndRecreations) {
  VulkanSharedFrame frame;
  drawFrame(0);
  ASSERT_TRUE(vulkan->composeDisplayOutput(shown(), frame));
  // The baseline includes one live pair, so the comparison after the loop is between two states
  // with a pair exported.
  const size_t descriptors = openDescriptors();
  for (u32 i = 0; i < 1000; ++i) {
    if (i % 100 == 0) vulkan->releaseAllOutputSlots();
    // The colour follows i, so each round has a new picture; an unchanged one would be answered
    // with the last record and exercise nothing.
    scene->draw(sprite(0, 0, 8, 8, 0x80000000 | i));
    scene->renderer().flushDraws();
    // The width switches with each hundred, right after a release. Starting from 256, it changes
    // at 100, 200 and so on up to 900: nine replacements on top of the first pair give generation
    // 10.
    ASSERT_TRUE(vulkan->composeDisplayOutput(shown((i / 100) % 2 ? 192 : 256), frame)) << i;
  }
  EXPECT_GE(frame.generation, 10u);
  EXPECT_LE(openDescriptors(), descriptors);  // a leak adds; a driver thread may close one meanwhile
  vulkan->destroySharedOutputs();
  EXPECT_LT(openDescriptors(), descriptors) << "the exported descriptors are closed";
}

TEST_F(ZeroCopy, ASecondTeardownDestroysNothing) {
  drawFrame(0x102030);
  VulkanSharedFrame frame;
  ASSERT_TRUE(vulkan->composeDisplayOutput(shown(), frame));
  // Frees the Vulkan side while the backend object stays alive, so the calls below still have
  // something valid to run on.
  vulkan->impl().teardown();
  EXPECT_FALSE(vulkan->isInitialized());
  EXPECT_FALSE(vulkan->isZeroCopyActive());
  // Takes the lowest free number, likely one a slot had: a second close of
  // the slot's descriptor would take it away.
  const int reused = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(reused, 0);
  vulkan->impl().teardown();  // and the destructor a third time
  // F_GETFD gives -1 for a closed number, so this fails if the second teardown closed a number it
  // no longer owned.
  EXPECT_NE(::fcntl(reused, F_GETFD), -1) << "a descriptor closed twice";
  ::close(reused);
  EXPECT_FALSE(vulkan->composeDisplayOutput(shown(), frame));
  // Drawing and reading back go on without a device, so losing it costs the shared output but not
  // the emulated picture.
  scene->draw(sprite(0, 0, 8, 8, 0x80123456));
  EXPECT_EQ(vulkan->readPixel(PSMCT32, 0, 4, 2, 2), 0x80123456u) << "the software model draws on";
}

// The paths above again (those without injected failures, which leave the
// driver's picture of image layouts behind on purpose) with the validation
// layer loaded: nothing to report, no object left at exit.
TEST(ValidationLayer, TheDisplayPathsLeaveNothingToReport) {
  // The patterns are joined by colons and a star matches any ending. A test added above runs under
  // the layer only if one of them matches its name.
  const std::string filter =
      "ZeroCopy.TheFirst*:ZeroCopy.AnUnchanged*:ZeroCopy.AResize*:ZeroCopy.Descriptors*:ZeroCopy.TwoCircuits*:"
      "ZeroCopy.GuideMode*:ZeroCopy.TheSlotGuide*:ZeroCopy.ASecondTeardown*:ZeroCopy.SixteenBit*:"
      "ZeroCopy.APreferred*:ZeroCopy.SlotsHandOver*:"
      "Scales/DisplayRead.*:Guide.*:GuideMode.*:"
      "TexturePack.*";
  expectSilentUnderValidation(filter);
}

}  // namespace
