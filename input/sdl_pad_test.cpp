// SDL game controllers through the poll, on virtual joysticks: which pad
// fills which port, and what a pad's rumble callback receives.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/gamepad_poll.h"
#include "input/input_test_support.h"
#include "platform/sdl_media.h"

namespace pad {
namespace {

using namespace ps2_stubs;

struct RumbleLog {
  std::vector<std::pair<int, int>> calls;
};

// SDL calls this with the userdata given in attach(), so calls land in the log of the pad
// concerned; returning 0 reports success.
int onRumble(void* user, Uint16 low, Uint16 high) {
  static_cast<RumbleLog*>(user)->calls.emplace_back(low, high);
  return 0;
}

class SdlPadTest : public PadFixture {
 protected:
  void SetUp() override {
    PadFixture::SetUp();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    window.input.focused = true;
    // The controllers are opened once and stay owned by the fixture; the window receives a plain
    // pointer, valid until TearDown resets pads.
    window.openControllers = [this] {
      if (!pads) pads = platform::openSdlControllers();
      return pads.get();
    };
    // Sends the ports' motor output to the poller, from where it reaches onRumble on the virtual
    // pads.
    padPorts().setRumbleDevices(&gamepadPoller());
    // This poll is expected to run the callback above, so pads still being null afterwards means
    // that nothing could be opened.
    pollGamepads(&window);
    if (!pads) GTEST_SKIP() << "no SDL game controllers here";
  }
  void TearDown() override {
    // Teardown goes from the outside in: handles are closed, devices detached, and one more poll
    // sees the empty list while the controllers object still exists. Only then is that object
    // destroyed and the subsystem shut down.
    for (SDL_Joystick* j : opened) SDL_JoystickClose(j);
    while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
    pollGamepads(&window);
    pads.reset();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    PadFixture::TearDown();
  }
  // Attaches a virtual controller; Microsoft's ids make it an Xbox type.
  int attach(const char* name, bool xbox, RumbleLog* log = nullptr) {
    // Static, so product numbers keep rising across tests and no later pad picks up the mapping
    // name of an earlier one.
    static Uint16 product = 1;
    SDL_VirtualJoystickDesc d;
    SDL_zero(d);
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = 6;
    d.nbuttons = 15;
    d.vendor_id = xbox ? 0x045E : 0x1209;
    // SDL names a controller by its mapping, one per vendor and product.
    d.product_id = xbox ? 0x028E : product++;
    d.name = name;
    d.Rumble = onRumble;
    d.userdata = log;
    const int index = SDL_JoystickAttachVirtualEx(&d);
    // The handle is kept to drive buttons and axes; unlike the device index, it stays with its pad
    // when an earlier one is detached.
    opened.push_back(SDL_JoystickOpen(index));
    return index;
  }
  void setActDirect(int port, u8 small, u8 large) {
    const u8 data[6] = {small, large, 0, 0, 0, 0};
    std::memcpy(guestPointer(rdram, 0x400000), data, 6);
    ASSERT_EQ(call(scePadSetActDirect, {u64(port), 0, 0x400000}), 1);
  }

  InputWindow window;
  std::unique_ptr<platform::HostControllers> pads;
  std::vector<SDL_Joystick*> opened;
};

TEST_F(SdlPadTest, TwoPadsFillThePortsAndAThirdWaits) {
  attach("Pad One", false);
  attach("Pad Two", false);
  attach("Pad Three", false);
  pollGamepads(&window);
  EXPECT_EQ(controllerNameForPort(0).name, "Pad One");
  EXPECT_EQ(controllerNameForPort(1).name, "Pad Two");
  EXPECT_EQ(controllerNameForPort(1).family, kFamilyOther);

  SDL_JoystickSetVirtualButton(opened[1], platform::kPadA, 1);
  SDL_JoystickSetVirtualAxis(opened[1], 0, 32767);
  ASSERT_EQ(call(scePadPortOpen, {1, 0, 0x400100}), 1);
  // Main mode 1 is analog, which the stick byte checked below needs.
  call(scePadSetMainMode, {1, 0, 1});
  pollGamepads(&window);
  ASSERT_EQ(call(scePadRead, {1, 0, 0x400100}), 1);
  PadFrame f = frameAt(0x400100);
  // Buttons are active low: 0xBF is 0xFF with only bit 6 cleared.
  EXPECT_EQ(f[3], 0xBF) << "A is CROSS";
  EXPECT_EQ(f[6], 0xFF) << "left stick right";

  {
    // Motor state is planted in both records. The scope ends the lock before the poll, since the
    // mutex is not recursive and the poll has to change these records.
    auto held = padPorts().lock();
    padPorts().record(0).motorSent = 1, padPorts().record(0).sentLarge = 7;
    padPorts().record(1).motorSent = 1, padPorts().record(1).sentSmall = 9;
  }
  SDL_JoystickClose(opened[0]);
  opened.erase(opened.begin());
  SDL_JoystickDetachVirtual(0);
  pollGamepads(&window);
  EXPECT_EQ(controllerNameForPort(0).name, "Pad Two");
  EXPECT_EQ(controllerNameForPort(1).name, "Pad Three");
  // Removing the first pad moves the second to port 0 and brings the third into port 1, so both
  // ports changed pads and both must forget their motor state.
  auto held = padPorts().lock();
  for (int port = 0; port < 2; ++port) {
    EXPECT_EQ(padPorts().record(port).motorSent, 0) << port;
    EXPECT_EQ(padPorts().record(port).sentLarge + padPorts().record(port).sentSmall, 0) << port;
  }
}

TEST_F(SdlPadTest, XboxTypeRumblesOnceForRepeatsAndStopsOnFocusLoss) {
  RumbleLog log;
  attach("Virtual Xbox", true, &log);
  attach("Other", false);
  pollGamepads(&window);
  const ControllerName name = controllerNameForPort(0);
  EXPECT_EQ(name.family, kFamilyXbox);
  EXPECT_EQ(name.name, "Wireless Xbox Controller") << "no wired power level";
  EXPECT_TRUE(log.calls.empty()) << "the zeros sent on arrival equal SDL's idle state, which it drops";

  ASSERT_EQ(call(scePadPortOpen, {0, 0, 0}), 1);
  ASSERT_EQ(call(scePadPortOpen, {1, 0, 0}), 1);
  for (int k = 0; k < 5; ++k) setActDirect(0, 1, 0x40);
  setActDirect(1, 1, 0x40);  // the other pad does not vibrate
  // Five equal commands reach the pad once. The large motor is scaled by 257, which maps 255 to
  // 65535, so 0x40 becomes 16448 on the low side, while the small motor is simply on at full
  // speed.
  EXPECT_EQ(log.calls, (std::vector<std::pair<int, int>>{{0x40 * 257, 0xFFFF}}));

  window.input.focused = false;
  pollGamepads(&window);
  EXPECT_EQ(log.calls.back(), (std::pair<int, int>{0, 0}));
  const size_t stopped = log.calls.size();
  window.input.focused = true;
  pollGamepads(&window);
  EXPECT_EQ(log.calls.size(), stopped) << "regaining focus does not restart it";
  // The values equal those sent before the focus loss, so this arriving shows that the stop also
  // cleared the remembered levels.
  setActDirect(0, 1, 0x40);
  EXPECT_EQ(log.calls.back(), (std::pair<int, int>{0x40 * 257, 0xFFFF})) << "the next command does";
}

}  // namespace
}  // namespace pad
