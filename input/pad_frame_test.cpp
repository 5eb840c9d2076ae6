// Frames built from the override, the snapshot's pads and the bindings;
// motor commands handed to the host pads.
#include <string>
#include <vector>

#include "input/input_test_support.h"

namespace pad {
namespace {

using namespace ps2_stubs;

constexpr u32 kBuffer = 0x200000;
// Placed 0x100 past the frame buffer, so a 32-byte frame written there cannot overwrite the motor
// data.
constexpr u32 kActData = 0x200100;
// Id 0x73 is analog mode without pressure; both button bytes are 0xFF because a set bit means
// released.
const PadFrame kIdleAnalog = frame({0x00, 0x73, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80});

class PadFrameTest : public PadFixture {
 protected:
  // Each call is a real scePadRead and raises the readCount of the port, which matters to tests
  // that check that count.
  PadFrame read(int port = 0) {
    EXPECT_EQ(call(scePadRead, {u64(port), 0, kBuffer}), 1);
    return frameAt(kBuffer);
  }
};

TEST_F(PadFrameTest, IdleFramesByMode) {
  openAnalog(kBuffer);
  EXPECT_EQ(read(), kIdleAnalog);
  call(scePadEnterPressMode, {0, 0});
  PadFrame pressure = kIdleAnalog;
  // Only the id changes: a released button gives pressure 0x00, the same value as with the mode
  // off.
  pressure[1] = 0x79;
  EXPECT_EQ(read(), pressure) << "pressure bytes stay 0 with nothing pressed";
}

TEST_F(PadFrameTest, OverrideDrivesTheFrameAndIsMarked) {
  openAnalog(kBuffer);
  // Clearing the CROSS bit gives the word 0xBFFF, so byte 2 is 0xFF and byte 3 is 0xBF. The left X
  // of 0 lands in byte 6, after the right stick.
  setPadOverride(static_cast<u16>(~kCross), 0, 0x80, 0x80, 0x80);
  EXPECT_EQ(read(), frame({0x00, 0x73, 0xFF, 0xBF, 0x80, 0x80, 0x00, 0x80}));
  call(scePadEnterPressMode, {0, 0});
  const PadFrame f = read();
  EXPECT_EQ(f[1], 0x79);
  // Pressure bytes start at 8 and CROSS is at index 6 of their order, so it is byte 14; CIRCLE
  // just before it is byte 13.
  EXPECT_EQ(f[14], 0xFF) << "CROSS pressure";
  EXPECT_EQ(f[13], 0x00) << "CIRCLE pressure";
  call(scePadSetButtonInfo, {0, 0, 0});
  EXPECT_EQ(read()[14], 0x00) << "button mask 0 gives no pressure";
  PadDebugSnapshot snap;
  initPadSnapshot(snap);
  EXPECT_EQ(snap.overrideActive, 1);
  EXPECT_EQ(snap.ports[0].fromOverride, 1);
  // The three reads are the one compared before pressure mode, the one kept in f and the one after
  // the mask was cleared.
  EXPECT_EQ(snap.ports[0].readCount, 3u);
  EXPECT_EQ(snap.ports[0].lastReadAddress, kBuffer);
}

// Port 1 is opened in analog mode too, so its idle frame shows that the bindings are skipped for
// it and not that it is closed.
TEST_F(PadFrameTest, BindingsDriveButtonsAndSticksOfPortZeroOnly) {
  openAnalog(kBuffer);
  ASSERT_EQ(call(scePadPortOpen, {1, 0, 0}), 1);
  call(scePadSetMainMode, {1, 0, 1});
  // D held: ls_right; W held: ls_up; X held: cross; L held: rs_right.
  gamepadStore().publish(focusedWithKeys({'D', 'W', 'X', 'L'}));
  const PadFrame f = read();
  EXPECT_EQ(f[3], 0xBF) << "cross";
  // D and W together give the direction (1, -1) of length 1.41, which is scaled to about 0.71 per
  // axis: 218 to the right and 37 upwards. L alone has length 1 and reaches 0xFF.
  EXPECT_EQ(f[6], 218) << "LX";
  EXPECT_EQ(f[7], 37) << "LY";
  EXPECT_EQ(f[4], 0xFF) << "RX";
  EXPECT_EQ(read(1), kIdleAnalog) << "port 1 ignores the keyboard";
  // The keys stay held across the mode change, so the frame shows that digital mode drops only the
  // stick bindings and keeps CROSS.
  call(scePadSetMainMode, {0, 0, 0});
  const PadFrame digital = read();
  EXPECT_EQ(digital[6], 0x80) << "digital mode leaves the sticks";
  EXPECT_EQ(digital[3], 0xBF);

  GamepadSnapshot unfocused = focusedWithKeys({'X'});
  unfocused.windowFocused = 0;
  gamepadStore().publish(unfocused);
  EXPECT_EQ(read()[3], 0xFF) << "no bindings without focus";
  // Focus is given back first, so that the capture flag alone explains the released button below.
  gamepadStore().publish(focusedWithKeys({'X'}));
  setUiInputCapture(true);
  EXPECT_EQ(read()[3], 0xFF) << "a host menu owns the input";
}

TEST_F(PadFrameTest, GamepadEntriesTriggersChordAndMouseLook) {
  openAnalog(kBuffer);
  call(scePadEnterPressMode, {0, 0});
  GamepadSnapshot s = focusedWithKeys({});
  GamepadEntry& e = s.entries[0];
  e.connected = 1;
  // The word is active low, so inverting the set of bits marks these three buttons as held.
  e.buttons = static_cast<u16>(~(kSelect | kR3 | kSquare));
  e.lx = 10, e.ly = 20, e.rx = 0x80, e.ry = 0x80;
  // The L2 bit stays released on purpose: the pressure byte has to come from the analog level.
  e.l2 = 0x40, e.triggersValid = 1;
  gamepadStore().publish(s);
  // Bit 16 marks mouse-look as active, the low byte is X (0xA5) and the next byte Y (0x70).
  gamepadStore().mouseLookWord.store(0x10000 | (0x70 << 8) | 0xA5);
  const PadFrame f = read();
  EXPECT_EQ(f[2], static_cast<u8>(~kSelect & 0xFF)) << "R3 reads released while SELECT+R3 is held";
  EXPECT_EQ(f[3], static_cast<u8>(~kSquare >> 8));
  EXPECT_EQ(f[6], 10);
  EXPECT_EQ(f[7], 20);
  EXPECT_EQ(f[4], 0xA5) << "mouse-look takes a centred right stick";
  EXPECT_EQ(f[5], 0x70);
  EXPECT_EQ(f[18], 0x40) << "L2 level while its bit reads released";
  EXPECT_EQ(f[15], 0xFF) << "SQUARE pressure";
}

// Turns each device call into a line of text, so a test can compare the values, their number and
// their order in one check.
struct RecordingRumble : RumbleDevices {
  std::vector<std::string> calls;
  void hidRumble(int i, u8 s, u8 l) override {
    calls.push_back("hid " + std::to_string(i) + " " + std::to_string(s) + " " + std::to_string(l));
  }
  void controllerRumble(int u, u16 lo, u16 hi) override {
    calls.push_back("pad " + std::to_string(u) + " " + std::to_string(lo) + " " + std::to_string(hi));
  }
  void stopAll() override { calls.push_back("stop"); }
};

TEST_F(PadFrameTest, ActuatorDataReachesTheMotorsOnceAndStops) {
  RecordingRumble rumble;
  padPorts().setRumbleDevices(&rumble);
  GamepadSnapshot s = focusedWithKeys({});
  s.entries[0].connected = 1, s.entries[0].hidIndex = 1;
  s.entries[1].connected = 1, s.entries[1].xinputIndex = 2;
  // The motor route is looked up in the published entries, so they must be in place before the
  // first command: port 0 leads to HID pad 1 and port 1 to controller 2.
  gamepadStore().publish(s);
  ASSERT_EQ(call(scePadPortOpen, {0, 0, kBuffer}), 1);
  ASSERT_EQ(call(scePadPortOpen, {1, 0, 0}), 1);
  const u8 zeros[6] = {}, on[6] = {1, 0x80, 0, 0, 0, 0};
  std::memcpy(guestPointer(rdram, kActData), zeros, 6);
  EXPECT_EQ(call(scePadSetActDirect, {0, 0, kActData}), 1);
  EXPECT_TRUE(rumble.calls.empty()) << "a first command of zeros is not sent";
  std::memcpy(guestPointer(rdram, kActData), on, 6);
  // Repeating the same data must reach the device once, because applyPortMotors compares it with
  // the speeds last sent.
  for (int k = 0; k < 3; ++k) call(scePadSetActDirect, {0, 0, kActData});
  call(scePadSetActDirect, {1, 0, kActData});
  // Data 1 makes the small motor 255. The controller takes 16-bit speeds, large first: 128 * 257 =
  // 32896 and 255 * 257 = 65535.
  EXPECT_EQ(rumble.calls, (std::vector<std::string>{"hid 1 255 128", "pad 2 32896 65535"}));
  EXPECT_EQ(call(scePadSetActDirect, {0, 0, 0x1FFFFFC}), 0) << "data runs past RDRAM";

  rumble.calls.clear();
  setRumbleEnabled(false);
  EXPECT_EQ(rumble.calls, (std::vector<std::string>{"hid 1 0 0", "pad 2 0 0"})) << "disabling forces zeros";
  // While rumble is off this command is stored but sends nothing new, as the speeds to send are
  // still zero.
  call(scePadSetActDirect, {0, 0, kActData});
  rumble.calls.clear();
  setRumbleEnabled(true);
  EXPECT_EQ(rumble.calls, (std::vector<std::string>{"hid 1 255 128", "pad 2 32896 65535"})) << "stored values resume";

  rumble.calls.clear();
  EXPECT_EQ(call(scePadPortClose, {1, 0}), 1);
  stopAllRumble();
  // The close already stopped port 1, so stopAllRumble sends zeros to port 0 alone before the
  // general stop.
  EXPECT_EQ(rumble.calls, (std::vector<std::string>{"pad 2 0 0", "hid 1 0 0", "stop"}));
  rumble.calls.clear();
  std::memcpy(guestPointer(rdram, kActData), on, 6);
  call(scePadSetActDirect, {0, 0, kActData});
  EXPECT_EQ(rumble.calls, (std::vector<std::string>{"hid 1 255 128"})) << "the next nonzero command restarts it";
}

// Bytes 1 and 3 are aligned to the small motor, byte 2 to the large one, and 0xFF disconnects the
// rest. Byte 1 holds 1 and sets 0xFF first, then byte 3 replaces it with 0x44.
TEST_F(PadFrameTest, AlignmentSelectsWhichBytesDriveWhichMotor) {
  ASSERT_EQ(call(scePadPortOpen, {0, 0, kBuffer}), 1);
  const u8 align[6] = {0xFF, 0x00, 0x01, 0x00, 0xFF, 0xFF};
  std::memcpy(guestPointer(rdram, kActData + 8), align, 6);
  ASSERT_EQ(call(scePadSetActAlign, {0, 0, kActData + 8}), 1);
  const u8 data[6] = {9, 1, 0x33, 0x44, 7, 7};
  std::memcpy(guestPointer(rdram, kActData), data, 6);
  ASSERT_EQ(call(scePadSetActDirect, {0, 0, kActData}), 1);
  auto held = padPorts().lock();
  EXPECT_EQ(padPorts().record(0).smallMotor, 0x44) << "the last byte that drives the small motor wins";
  EXPECT_EQ(padPorts().record(0).largeMotor, 0x33);
}

}  // namespace
}  // namespace pad
