// The poll over fixture controllers on a fake clock: stable user indexes,
// the motors of arriving pads, long rumble re-sent before SDL's cap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/gamepad_poll.h"
#include "input/input_test_support.h"

namespace pad {
namespace {

using namespace ps2_stubs;

// Stands in for the controller layer: tests edit pads directly, and rumble calls are logged in
// order as "id low high" and reported as successful.
struct FakeControllers final : platform::HostControllers {
  std::vector<platform::HostControllerState> pads;
  std::vector<std::string> rumbles;
  std::vector<platform::HostControllerState> poll() override { return pads; }
  bool rumble(int id, uint16_t low, uint16_t high) override {
    rumbles.push_back(std::to_string(id) + " " + std::to_string(low) + " " + std::to_string(high));
    return true;
  }
  void add(int id, bool xbox, const std::string& name = "Pad") {
    platform::HostControllerState s;
    s.id = id, s.xboxType = xbox, s.name = name, s.wired = true;
    pads.push_back(s);
  }
};

class PollTest : public PadFixture {
 protected:
  void SetUp() override {
    PadFixture::SetUp();
    window.input.focused = true;
    // The window hands out the fixture's controllers, so poll reaches the fake through its normal
    // path.
    window.openControllers = [this] { return &controllers; };
    padPorts().setRumbleDevices(&poller);
  }
  void TearDown() override {
    // The ports are process-wide while the poller belongs to this fixture, so the pointer must be
    // removed before the poller is destroyed.
    padPorts().setRumbleDevices(nullptr);
    PadFixture::TearDown();
  }
  // Sets the time the poller's clock returns, then polls once at that moment.
  void poll(i64 t) {
    now = t;
    poller.poll(&window);
  }

  i64 now = 0;
  InputWindow window;
  FakeControllers controllers;
  MenuNavigator navigator;
  // Declared last because it refers to the navigator and reads now; members are destroyed in
  // reverse order, so it goes first. The null starter keeps HID pads out of these tests.
  GamepadPoller poller{gamepadStore(), padPorts(), navigator, [this] { return now; }, nullptr};
};

TEST_F(PollTest, UserIndexesStayWithTheirControllers) {
  controllers.add(7, true);
  controllers.add(9, true);
  controllers.add(11, false, "Xbox Adaptive (generic driver)");
  poll(0);
  // Users 0 and 1 go to ids 7 and 9, each silenced once. Id 11 is not Xbox-type and gets no user
  // index, so no rumble call.
  EXPECT_EQ(controllers.rumbles, (std::vector<std::string>{"7 0 0", "9 0 0"})) << "arrivals start silent";
  EXPECT_EQ(gamepadStore().entry(0).xinputIndex, 0);
  EXPECT_EQ(gamepadStore().entry(1).xinputIndex, 1);
  EXPECT_EQ(gamepadStore().entry(0).name, "Xbox Controller") << "wired";
  controllers.pads.erase(controllers.pads.begin());
  poll(10);
  // Removing id 7 frees user 0 but does not move id 9. Entries are packed, so that pad now sits in
  // entry 0 with index 1.
  EXPECT_EQ(gamepadStore().entry(0).xinputIndex, 1) << "the second pad keeps user index 1";
  EXPECT_EQ(gamepadStore().entry(1).connected, 0) << "an Xbox name on the other path is the same pad";
  controllers.add(13, true);
  poll(20);
  EXPECT_EQ(gamepadStore().entry(1).xinputIndex, 0) << "a newcomer takes the free index";
}

TEST_F(PollTest, LongRumbleIsResentBeforeTheCap) {
  controllers.add(3, true);
  poll(0);
  // Drops the silencing call made on arrival, so only the game's rumble is counted.
  controllers.rumbles.clear();
  ASSERT_EQ(call(scePadPortOpen, {0, 0, 0}), 1);
  // The second byte drives the large motor: 0x20 is widened to 16 bits as 32 * 257 = 8224.
  const u8 data[6] = {0, 0x20, 0, 0, 0, 0};
  std::memcpy(guestPointer(rdram, 0x600000), data, 6);
  ASSERT_EQ(call(scePadSetActDirect, {0, 0, 0x600000}), 1);
  EXPECT_EQ(controllers.rumbles, (std::vector<std::string>{"3 8224 0"}));
  // One millisecond short of the resend interval, then exactly on it.
  poll(59999);
  EXPECT_EQ(controllers.rumbles.size(), 1u);
  poll(60000);
  EXPECT_EQ(controllers.rumbles, (std::vector<std::string>{"3 8224 0", "3 8224 0"}));
  window.input.focused = false;
  poll(60010);
  EXPECT_EQ(controllers.rumbles.back(), "3 0 0") << "focus loss";
  // Far past the interval, yet the stop cleared the active flag, so the count stays at three.
  poll(200000);
  EXPECT_EQ(controllers.rumbles.size(), 3u) << "a stopped pad is not re-sent";
}

TEST(WindowFrames, SnapshotAndRemapFrameByKeyValue) {
  InputWindow window;
  window.input.focused = true;
  // Held and pressed keys are separate arrays: D goes only to the snapshot, Escape and F5 only to
  // the remap frame.
  window.input.scancodeDown[7] = 1;      // D
  window.input.scancodePressed[41] = 1;  // Escape
  window.input.scancodePressed[62] = 1;  // F5
  window.input.mousePressed[4] = 1;
  window.input.wheel = -0.5f;
  const GamepadSnapshot s = windowSnapshot(&window);
  EXPECT_EQ(s.keyDown['D'], 1);
  EXPECT_EQ(s.windowReady, 1);
  const RemapFrame f = windowRemapFrame(&window);
  EXPECT_EQ(f.keyPressed[kKeyEscape], 1);
  EXPECT_EQ(f.keyPressed[294], 1);
  EXPECT_EQ(f.mousePressed[4], 1);
  HostInput in;
  bool cancel = false;
  EXPECT_FALSE(captureRemapInput(f, in, cancel));
  EXPECT_TRUE(cancel) << "Escape cancels the remapper";
  EXPECT_EQ(windowSnapshot(nullptr).windowReady, 0);
  EXPECT_FALSE(windowRemapFrame(nullptr).windowReady);
}

}  // namespace
}  // namespace pad
