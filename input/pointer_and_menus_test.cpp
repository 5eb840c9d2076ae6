// Mouse-look on a fake clock and cursor; menu navigation repeats.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "input/pad_ports.h"
#include "input/pointer_and_menus.h"

namespace pad {
namespace {

struct FakeCursor : PointerCursor {
  std::vector<bool> calls;
  void setCaptured(bool c) override { calls.push_back(c); }
};

class MouseLookTest : public ::testing::Test {
 protected:
  i64 now = 1000;
  GamepadStore store;
  BindingTable bindings;
  // Members are built in declaration order: the ports refer to store and bindings, and look refers
  // to the ports, so this order must stay. Both clocks read now through this, so a test moves time
  // by changing it.
  PadPorts ports{store, bindings, [this] { return now; }};
  MouseLook look{store, ports, [this] { return now; }};
  FakeCursor cursor;

  static PointerFrame focused(float dx = 0, float dy = 0) {
    PointerFrame f;
    f.windowReady = f.windowFocused = true;
    f.dx = dx, f.dy = dy;
    return f;
  }
  u32 word() const { return store.mouseLookWord.load(); }
};

TEST_F(MouseLookTest, CapturedCursorTurnsMotionIntoTheRightStick) {
  look.setOptions(true, 1.0f, false);
  // This update captures the cursor, so its large delta of 50 must not reach the stick.
  look.update(focused(50, 50), cursor);
  EXPECT_EQ(cursor.calls, std::vector<bool>{true});
  EXPECT_EQ(word(), 0x8080u) << "the capture's own frame is skipped";
  look.update(focused(10, 0), cursor);
  // 10 * 0.045 = 0.45, and smoothing from rest leaves 0.65 of it, 0.2925, which becomes byte 165.
  EXPECT_EQ(word() & 0xFF, 165u) << "a delta of 10 at sensitivity 1";
  EXPECT_EQ((word() >> 8) & 0xFF, 0x80u);
  EXPECT_TRUE(word() & 0x10000);
  look.update(focused(0, 0), cursor);
  EXPECT_EQ(word() & 0xFF, 141u) << "smoothed: 0.35 of the last value remains";
  look.update(focused(0, 0), cursor);
  look.update(focused(0, 0), cursor);
  EXPECT_EQ(word(), 0x8080u) << "small values fall to 0";

  look.setOptions(true, 2.0f, true);
  // At sensitivity 2 the delta is 10 * 0.09 = 0.9, negated by the inversion and smoothed to
  // -0.585, so the Y byte lands below the centre.
  look.update(focused(0, 10), cursor);
  EXPECT_LT((word() >> 8) & 0xFF, 0x80u) << "inverted Y";
  // The camera option stays on; the capture flag alone withdraws the cursor and idles the stick.
  ports.inputCapture.store(1);
  look.update(focused(10, 10), cursor);
  EXPECT_EQ(cursor.calls, (std::vector<bool>{true, false})) << "a host menu releases the cursor";
  EXPECT_EQ(word(), 0x8080u);
}

TEST_F(MouseLookTest, RightButtonLookWheelHoldsAndFocusLoss) {
  PointerFrame f = focused(10, 0);
  f.rightDown = true;
  // This look does not capture the cursor, so no frame is skipped and the very first update
  // already gives 165.
  look.update(f, cursor);
  EXPECT_EQ(word() & 0xFF, 165u) << "right-button look without the camera";
  EXPECT_TRUE(cursor.calls.empty());
  PointerFrame wheel = focused();
  wheel.wheel = 0.05f;
  look.update(wheel, cursor);
  EXPECT_EQ(store.wheelUpUntil.load(), 0) << "exactly 0.05 is no movement";
  wheel.wheel = -1.0f;
  look.update(wheel, cursor);
  // The clock stands at 1000, so the hold ends at 1085.
  EXPECT_EQ(store.wheelDownUntil.load(), now + kWheelHoldMs);
  // The copy still carries wheel movement, which must set no new deadline once focus is gone.
  PointerFrame away = wheel;
  away.windowFocused = false;
  look.update(away, cursor);
  EXPECT_EQ(store.wheelDownUntil.load(), 0);
  PointerFrame closed;
  // A non-idle word is planted first, so the check proves that a window that is not ready resets
  // it.
  store.mouseLookWord.store(0x1ABCD);
  look.update(closed, cursor);
  EXPECT_EQ(word(), 0x8080u);
  look.setOptions(false, NAN, false);
  EXPECT_FLOAT_EQ(look.sensitivity(), 1.0f);
  look.setOptions(false, 99.0f, false);
  EXPECT_FLOAT_EQ(look.sensitivity(), 5.0f);
}

// Takes the pressed buttons as set bits and inverts them, because entries store a pressed button
// as 0.
GamepadSnapshot padHolding(u16 pressedButtons, u8 lx = 0x80, u8 ly = 0x80) {
  GamepadSnapshot s;
  s.valid = s.windowReady = s.windowFocused = 1;
  s.entries[0].connected = 1;
  s.entries[0].buttons = static_cast<u16>(~pressedButtons);
  s.entries[0].lx = lx, s.entries[0].ly = ly;
  return s;
}

TEST(MenuNavigatorTest, DirectionsRepeatWhileHeldOthersFireOnce) {
  MenuNavigator nav;
  std::vector<i64> downFired;
  for (i64 t = 0; t <= 600; t += 10)
    if (nav.read(padHolding(kDown), t).down) downFired.push_back(t);
  // The press fires at 0, the first repeat 350 ms later and the others 110 ms apart; the 10 ms
  // steps hit each deadline exactly.
  EXPECT_EQ(downFired, (std::vector<i64>{0, 350, 460, 570}));
  // An empty read releases DOWN, so the next checks start from nothing held.
  nav.read(padHolding(0), 610);
  EXPECT_TRUE(nav.read(padHolding(0, 0x80, 10), 620).up) << "stick beyond the threshold";
  EXPECT_TRUE(nav.read(padHolding(kCross), 630).confirm);
  // CROSS stays held for 1370 ms, long past both repeat times, and still does not fire again.
  EXPECT_FALSE(nav.read(padHolding(kCross), 2000).confirm) << "no repeat";
  EXPECT_TRUE(nav.read(padHolding(kR3 | kL3), 2010).close);
  GamepadSnapshot guide = padHolding(0);
  guide.entries[0].guide = 1;
  // The chord before this also means close, so it has to be released before the guide button can
  // count as a new press.
  nav.read(padHolding(0), 2020);
  EXPECT_TRUE(nav.read(guide, 2030).close);
  GamepadSnapshot unfocused = padHolding(kCircle);
  unfocused.windowFocused = 0;
  EXPECT_EQ(nav.read(unfocused, 2040), MenuNavigation{});
  nav.clear();
  EXPECT_TRUE(nav.read(padHolding(kCircle), 2050).back);
}

}  // namespace
}  // namespace pad
