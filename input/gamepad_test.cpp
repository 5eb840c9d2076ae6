// Stick conversions, controller families and the snapshot store.
#include <gtest/gtest.h>

#include <cmath>

#include "input/gamepad.h"
#include "input/pad_port.h"

namespace pad {
namespace {

// The expected bytes fit (v + 1) * 127.5, rounded, with v clamped to -1..1 and NaN read as centre:
// 0.7071 gives 217.7, so 218, and -0.7071 gives 37.3, so 37. Travel beyond the deadzone is
// stretched to the full range: 0.5 with 0.12 becomes 0.38 / 0.88 = 0.432, which is 183.
TEST(StickConversion, AxisToByteAndRadialDeadzone) {
  const std::pair<float, int> axes[] = {{0.0f, 0x80}, {-1.0f, 0}, {1.0f, 0xFF}, {2.0f, 0xFF}, {-7.0f, 0},
                                        {0.7071f, 218}, {-0.7071f, 37}, {NAN, 0x80}};
  for (const auto& [v, want] : axes) EXPECT_EQ(axisToByte(v), want) << v;
  struct Case {
    float x, y, deadzone;
    int outX, outY;
  } cases[] = {
      {0.5f, 0.0f, 0.12f, 183, 0x80},     // half travel
      {0.12f, 0.0f, 0.12f, 0x80, 0x80},   // on the deadzone edge: not above it
      {1.0f, 0.0f, 0.12f, 0xFF, 0x80},
      {0.0f, -1.0f, NAN, 0x80, 0},        // non-finite deadzone is 0.12
      {0.5f, 0.0f, 0.9f, 0x80, 0x80},     // deadzone clamped to 0.5
      {0.5f, 0.0f, -1.0f, 191, 0x80},     // ... and to 0
      {INFINITY, 0.0f, 0.12f, 0x80, 0x80},
      {0.0f, 0.0f, 0.0f, 0x80, 0x80},
  };
  for (const Case& c : cases) {
    u8 x = 0, y = 0;
    radialDeadzone(c.x, c.y, c.deadzone, x, y);
    EXPECT_EQ(x, c.outX) << c.x << "," << c.y << " dz " << c.deadzone;
    EXPECT_EQ(y, c.outY) << c.x << "," << c.y << " dz " << c.deadzone;
  }
  // A full diagonal is scaled to length 1, so each axis carries 0.7071 and not 1.
  u8 x = 0, y = 0;
  stickFromDirections(1.0f, -1.0f, x, y);
  EXPECT_EQ(x, 218);
  EXPECT_EQ(y, 37);
}

TEST(ControllerNames, Families) {
  // An Edge pad's name also contains "DualSense", so the longer match has to win.
  const std::pair<const char*, ControllerFamily> cases[] = {
      {"DualSense Edge Wireless Controller", kFamilyDualSenseEdge}, {"Sony DualSense", kFamilyDualSense},
      {"PS5 Controller", kFamilyDualSense}, {"PS4 Controller", kFamilyDualShock4},
      {"Xbox Series X Controller", kFamilyXbox}, {"XInput Controller", kFamilyXbox},
      {"8BitDo Pro 2", kFamilyOther}};
  for (const auto& [name, family] : cases) EXPECT_EQ(controllerFamilyFromName(name), family) << name;
  EXPECT_TRUE(isSonyControllerName("Wireless Controller"));
  EXPECT_TRUE(isSonyControllerName("PlayStation 3"));
  EXPECT_FALSE(isSonyControllerName("Xbox 360"));
  EXPECT_TRUE(isXboxControllerName("XBOX One"));
}

// Buttons are active low, so 0xFFFF means nothing is pressed. The other port keeps its default
// entry.
GamepadSnapshot withPad(int port, u16 buttons, int hidIndex = -1) {
  GamepadSnapshot s;
  s.valid = s.windowReady = s.windowFocused = 1;
  s.entries[port].connected = 1;
  s.entries[port].buttons = buttons;
  s.entries[port].hidIndex = hidIndex;
  return s;
}

TEST(GamepadStoreTest, ChangedPortsAndTheMenuChordLatch) {
  GamepadStore store;
  EXPECT_EQ(store.publish(withPad(0, 0xFFFF)), (std::array<bool, 2>{false, false})) << "no valid snapshot before";
  EXPECT_EQ(store.publish(withPad(0, 0xFFFF)), (std::array<bool, 2>{false, false})) << "same pad";
  EXPECT_EQ(store.publish(withPad(0, 0xFFFF, 1)), (std::array<bool, 2>{true, false})) << "another index";
  // Port 0 loses its pad while port 1 gains one, so both are reported.
  EXPECT_EQ(store.publish(withPad(1, 0xFFFF)), (std::array<bool, 2>{true, true})) << "moved to port 1";

  const u16 chord = static_cast<u16>(~(kSelect | kR3));
  // The first publish latches the chord as a new press; the second finds it still held and drops
  // the unread latch.
  store.publish(withPad(1, chord));
  store.publish(withPad(1, chord));
  EXPECT_FALSE(store.consumeLatchedRequest()) << "the latch lasts only the poll of the press";
  // Without this release the next chord would count as held, not pressed.
  store.publish(withPad(1, 0xFFFF));
  store.publish(withPad(1, chord));
  EXPECT_TRUE(store.consumeLatchedRequest());
  EXPECT_FALSE(store.consumeLatchedRequest());
  GamepadSnapshot guide = withPad(0, 0xFFFF);
  guide.entries[0].guide = 1;
  // Port 0 gets its pad back with guide up, so the next publish is a real press and only the
  // missing focus holds the latch back.
  store.publish(withPad(0, 0xFFFF));
  guide.windowFocused = 0;
  store.publish(guide);
  EXPECT_FALSE(store.consumeLatchedRequest()) << "not without focus";
}

}  // namespace
}  // namespace pad
