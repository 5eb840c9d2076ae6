// Zero-copy import on the software context: Mesa's llvmpipe offers
// GL_EXT_memory_object_fd without semaphores, so this covers the probe,
// validation, import bookkeeping, CPU-side hand-back and failure paths.
// (Image contents need the Vulkan exporter and are not checked here.)
#include "runtime/present/gl_interop.h"

#include <epoxy/gl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/present/frame_interp_presenter.h"
#include "runtime/present/gl_test_context.h"
#include "runtime/present/presentation_host.h"

namespace ps2_present {
namespace {

// Owns the memfd descriptors that stand for renderer memory. They stay open until TearDown, so a
// test can import the same record more than once and check that an import left the caller's
// descriptors alone.
class GlInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    if (!testing::acquireGlContext(reason)) GTEST_SKIP() << "no OpenGL 3.3 context: " << reason;
    // Cleared before and after each test, because a value left by the shell or by a previous case
    // would decide the probe's answer.
    unsetenv("VELQUOR_VK_NO_GL_INTEROP");
  }
  void TearDown() override {
    // Runs after a skipped SetUp too; the list is empty then and nothing is closed.
    for (int fd : fds_) close(fd);
    unsetenv("VELQUOR_VK_NO_GL_INTEROP");
  }
  // Builds a complete record for two slots of w * h * 4 bytes each, so 64 x 32 gives 8192 bytes
  // per slot. Generation 7 is what the tests later look for in importTag. A test that needs device
  // identity or a second generation fills those in itself.
  SharedFrameInfo memfdFrame(uint32_t w, uint32_t h) {
    SharedFrameInfo info;
    for (int i = 0; i < 2; ++i) {
      const int fd = memfd_create("slot", 0);
      EXPECT_GE(fd, 0);
      // A new memfd has length 0, so it must be grown to the size the record states.
      EXPECT_EQ(ftruncate(fd, static_cast<off_t>(w) * h * 4), 0);
      fds_.push_back(fd);
      info.colorMemoryFd[i] = fd;
      info.colorMemorySize[i] = static_cast<uint64_t>(w) * h * 4;
    }
    info.width = w;
    info.height = h;
    info.frameReady = true;
    info.generation = 7;
    return info;
  }
  std::vector<int> fds_;
};

TEST_F(GlInteropTest, ProbeHonoursTheSwitchAndRunsOnce) {
  const std::pair<const char*, bool> cases[] = {{"1", false}, {"yes", false}, {"0", true}, {"", true}};
  for (auto [value, allowed] : cases) {
    setenv("VELQUOR_VK_NO_GL_INTEROP", value, 1);
    // The probe keeps its result in the state, so each value needs a fresh one.
    GlInteropState state;
    const bool got = probeGlInterop(state);
    if (!allowed) {
      EXPECT_FALSE(got) << value;
    } else if (!got) {
      // The refusing values come first in the table, so they have been checked even on a driver
      // that ends the test here.
      GTEST_SKIP() << "driver without GL_EXT_memory_object_fd";
    }
    EXPECT_TRUE(state.probed);
    // Turns the switch to the opposite setting before asking again. A second probe that read the
    // environment anew could change its answer; an equal answer shows that the stored one was
    // used.
    setenv("VELQUOR_VK_NO_GL_INTEROP", allowed ? "1" : "0", 1);
    EXPECT_EQ(probeGlInterop(state), got) << "second probe repeats the first";
  }
}

TEST_F(GlInteropTest, ImportsBothSlotsAndHandsThemBackWithoutSemaphores) {
  GlInteropState state;
  if (!probeGlInterop(state)) GTEST_SKIP() << "driver without GL_EXT_memory_object_fd";
  SharedFrameInfo info = memfdFrame(64, 32);

  // Incomplete records are refused without side effects.
  for (int variant = 0; variant < 4; ++variant) {
    // Each variant breaks one field of a good copy, and the bad descriptor and the bad size sit in
    // different slots, so both slots must be checked. The failed flag has to stay clear, or the
    // valid import below would be refused on this same state.
    SharedFrameInfo bad = info;
    if (variant == 0) bad.frameReady = false;
    if (variant == 1) bad.width = 0;
    if (variant == 2) bad.colorMemoryFd[1] = -1;
    if (variant == 3) bad.colorMemorySize[0] = 0;
    EXPECT_FALSE(importSharedFrameToGl(state, bad, kFilterSharp)) << variant;
    EXPECT_FALSE(state.failed);
  }

  ASSERT_TRUE(importSharedFrameToGl(state, info, kFilterNearest));
  EXPECT_TRUE(hasGlInteropImports(state));
  // The tag is the record's generation, 7 from memfdFrame.
  EXPECT_EQ(state.importTag, 7u);
  EXPECT_EQ(state.width, 64u);
  EXPECT_NE(state.slot[0].colorTexture, state.slot[1].colorTexture);
  EXPECT_FALSE(state.guidePresent);
  // The caller's descriptors stay open: the import used duplicates.
  for (int fd : fds_) EXPECT_NE(fcntl(fd, F_GETFD), -1);

  // Placing a fence stores it in the slot and waiting consumes it, so the pointer goes from set to
  // null within this pair.
  placeGlInteropFence(state, 1);
  EXPECT_NE(state.slot[1].fence, nullptr);
  waitGlInteropFence(state, 1);
  EXPECT_EQ(state.slot[1].fence, nullptr);
  // The record has slots 0 and 1. An index of 7 must be ignored, and the glGetError check below
  // would also catch a stray OpenGL call.
  placeGlInteropFence(state, 7);  // not a slot
  waitGlInteropSemaphore(state, 0);
  signalGlInteropSemaphore(state, 0);
  EXPECT_EQ(state.slot[0].fence, nullptr);  // CPU-side hand-back leaves no fence behind
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // The second generation field names the import when the first is 0.
  info.generation = 0;
  // The same state still holds the first import here, so this also covers replacing one import by
  // another; the tag moves from 7 to 9.
  info.generation2 = 9;
  ASSERT_TRUE(importSharedFrameToGl(state, info, kFilterSharp));
  EXPECT_EQ(state.importTag, 9u);

  // Leaves a fence pending on purpose, so that the release has one to clear along with the
  // textures.
  placeGlInteropFence(state, 0);
  releaseGlInterop(state);
  EXPECT_FALSE(hasGlInteropImports(state));
  EXPECT_EQ(state.slot[0].colorTexture, 0u);
  EXPECT_EQ(state.slot[0].fence, nullptr);
  EXPECT_EQ(state.lastComposedVblank, ~0ull);
  // A release differs from a failure: the probe result survives, so a later record can still be
  // imported.
  EXPECT_TRUE(isGlInteropActive(state));
}

TEST_F(GlInteropTest, OnlyMemoryOfOpenGlsOwnDeviceIsImported) {
  GlInteropState state;
  if (!probeGlInterop(state)) GTEST_SKIP() << "driver without GL_EXT_memory_object_fd";
  // The record below copies entry 0 of the list, so there must be at least one.
  ASSERT_GT(state.deviceUuidCount, 0);
  SharedFrameInfo own = memfdFrame(16, 16);
  // UUIDs are 16 bytes. With both the device and the driver matching, the import has to go
  // through; the cases below then change one of the two.
  std::memcpy(own.deviceUuid, state.deviceUuids[0], 16);
  std::memcpy(own.driverUuid, state.driverUuid, 16);
  EXPECT_TRUE(importSharedFrameToGl(state, own, kFilterNearest));
  EXPECT_FALSE(state.semaphores) << "the record carries no semaphores";

  struct Case {
    const char* name;
    // Index of the byte to change in that UUID, so {3, -1} alters byte 3 of the device and leaves
    // the driver equal.
    int device, driver;  // byte flipped, -1 none
  } cases[] = {{"another device", 3, -1}, {"another driver", -1, 0}};
  for (const Case& c : cases) {
    // A mismatch switches the state off, so a shared state would make the second case pass for the
    // wrong reason.
    GlInteropState fresh;
    ASSERT_TRUE(probeGlInterop(fresh));
    SharedFrameInfo foreign = own;
    // XOR with 0xFF inverts all eight bits, so the byte differs whatever its value was.
    if (c.device >= 0) foreign.deviceUuid[c.device] ^= 0xFF;
    if (c.driver >= 0) foreign.driverUuid[c.driver] ^= 0xFF;
    EXPECT_FALSE(importSharedFrameToGl(fresh, foreign, kFilterNearest)) << c.name;
    EXPECT_FALSE(isGlInteropActive(fresh)) << c.name << ": the copy path for the rest of the run";
  }
}

TEST_F(GlInteropTest, AFailedImportTurnsTheZeroCopyPathOffForGood) {
  GlInteropState state;
  if (!probeGlInterop(state)) GTEST_SKIP() << "driver without GL_EXT_memory_object_fd";
  SharedFrameInfo info = memfdFrame(16, 16);
  // Duplicating and closing at once yields a number that was valid a moment ago. It goes into slot
  // 1 while slot 0 stays good, so the failure comes with half of the work to undo.
  const int closed = dup(info.colorMemoryFd[1]);
  close(closed);
  info.colorMemoryFd[1] = closed;  // a descriptor number that no longer exists
  EXPECT_FALSE(importSharedFrameToGl(state, info, kFilterSharp));
  EXPECT_TRUE(state.failed);
  EXPECT_FALSE(isGlInteropActive(state));
  EXPECT_EQ(state.slot[0].colorTexture, 0u);  // slot 0's import was dropped again
  // This record is complete and has open descriptors; it is refused because the earlier failure is
  // remembered in the state.
  EXPECT_FALSE(importSharedFrameToGl(state, memfdFrame(16, 16), kFilterSharp));
}

// A stand-in for the renderer's two shared output slots (memfd memory).
class FakeComposer : public SharedFrameComposer {
 public:
  explicit FakeComposer(SharedFrameInfo base) : base_(base) {}
  bool isZeroCopyActive() override { return true; }
  // Counts every call, refused ones included, so a busy answer followed by a retry adds two.
  // busyOnce clears itself, which lets the retry succeed, while fail keeps refusing until the test
  // resets it.
  bool compose(SharedFrameInfo& info) override {
    ++composes;
    if (busyOnce) {
      busyOnce = false;
      info.busy = true;
      return false;
    }
    if (fail) return false;
    // Overwrites the whole record, so the fields of this composition have to be set after it.
    info = base_;
    info.currentSlot = slot_;
    // XOR with 1 swaps slots 0 and 1, so the previous slot is the other one.
    info.previousSlot = slot_ ^ 1u;
    info.previousAvailable = composes > 1;
    info.newImage = true;
    info.flowUpdate = true;
    info.generation = generation;
    // Reached on success alone; a busy or failed call leaves the next slot unchanged.
    slot_ ^= 1u;
    return true;
  }
  void usePresenterSemaphores(bool imports) override { told.push_back(imports); }
  void releaseOutputSlot(uint32_t slot) override { released.push_back(static_cast<int>(slot)); }
  void releaseAllOutputSlots() override { ++releaseAll; }
  std::vector<bool> told;  // what each composition was told of OpenGL's semaphores
  int composes = 0, releaseAll = 0;
  bool busyOnce = false, fail = false;
  uint64_t generation = 3;
  std::vector<int> released;

 private:
  SharedFrameInfo base_;
  uint32_t slot_ = 0;
};

TEST_F(GlInteropTest, HostPassComposesOncePerVBlankAndHandsSlotsBack) {
  PresentationHost host;
  ASSERT_TRUE(host.initialize());
  if (!isGlInteropActive(host.interop())) GTEST_SKIP() << "driver without GL_EXT_memory_object_fd";
  FakeComposer composer(memfdFrame(64, 32));
  // The copy path's frame is 640 wide and the shared one 64, so frameWidth tells which path served
  // a pass.
  const std::vector<uint8_t> grey(640 * 448 * 4, 90);
  BufferFrameProvider provider;
  provider.set(grey.data(), 640, 448);
  PassState pass;
  pass.windowWidth = 320;
  pass.windowHeight = 240;
  PresentSettings settings;
  // One host pass: the fetch chooses the frame and present draws it. The VBlank count is the part
  // that decides whether a new composition is due.
  auto run = [&](uint64_t vblank) {
    pass.vblankCount = vblank;
    host.fetchFrame(provider, pass, settings, &composer);
    host.present(pass, settings);
  };

  run(1);
  EXPECT_TRUE(host.zeroCopyFrame());
  EXPECT_EQ(host.frameWidth(), 64u);
  EXPECT_EQ(composer.composes, 1);
  EXPECT_EQ(composer.told, std::vector<bool>{host.interop().semaphoreExtension})
      << "the composer learns before composing whether OpenGL imports semaphores";
  EXPECT_EQ(composer.released, std::vector<int>{0});
  EXPECT_EQ(provider.captures, 0u);  // the copy path did not run

  run(1);  // same VBlank: the same slot again, fenced instead of released
  EXPECT_TRUE(host.zeroCopyFrame());
  EXPECT_EQ(composer.composes, 1);
  EXPECT_EQ(composer.released, std::vector<int>{0});
  EXPECT_NE(host.interop().slot[0].fence, nullptr);

  run(2);  // next VBlank: slot 1 composed and released, same generation kept
  EXPECT_EQ(composer.composes, 2);
  EXPECT_EQ(composer.released, (std::vector<int>{0, 1}));
  EXPECT_EQ(host.interop().importTag, 3u);

  composer.busyOnce = true;  // every slot held: drop imports, free all, retry
  run(3);
  EXPECT_EQ(composer.releaseAll, 1);
  // The count goes from 2 to 3 for the busy answer and to 4 for the retry.
  EXPECT_EQ(composer.composes, 4);
  EXPECT_TRUE(host.zeroCopyFrame());

  composer.generation = 4;  // a new generation is imported again
  // VBlank 3 was already composed, so without this mark the next pass would show the same slot
  // again and not see generation 4.
  host.markReimport();
  run(3);
  EXPECT_EQ(composer.composes, 5);
  EXPECT_EQ(host.interop().importTag, 4u);

  composer.fail = true;  // no composition: the copy path serves the pass
  run(4);
  EXPECT_FALSE(host.zeroCopyFrame());
  EXPECT_EQ(provider.captures, 1u);
  EXPECT_EQ(host.frameWidth(), 640u);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  host.shutdown();
}

}  // namespace
}  // namespace ps2_present
