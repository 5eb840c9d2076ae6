// Once per host frame on the main thread: the window's keys, mouse buttons
// and game controllers become the gamepad snapshot. Xbox-type controllers
// take the controller path (user indexes 0..3, rumble), the others the
// window-library path. The poller is also the rumble sink of the ports.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "input/gamepad.h"
#include "input/hid_pad_manager.h"
#include "input/pad_ports.h"
#include "input/pointer_and_menus.h"
#include "platform/host_media.h"

namespace pad {

// The key value of the names table for a window-library scancode; 0 when none.
int padKeyFromScancode(int scancode);

// One host frame's picture without the pads (window state, keys, mouse).
GamepadSnapshot windowSnapshot(const platform::HostWindow* window);
// What the remapper sees of this host frame: keys and buttons pressed in
// it, by key value, and its wheel movement.
RemapFrame windowRemapFrame(const platform::HostWindow* window);

class GamepadPoller final : public RumbleDevices {
 public:
  // `startHid` gives the HID pad manager with its reader running; it is
  // called by the first poll that has a window.
  GamepadPoller(GamepadStore& gamepads, PadPorts& ports, MenuNavigator& navigator, MonotonicClock clock,
                std::function<HidPadManager*()> startHid);
  void poll(platform::HostWindow* window);
  // Null before the first windowed poll.
  HidPadManager* hid() const { return m_hid.load(); }

  void hidRumble(int hidIndex, u8 small, u8 large) override;
  void controllerRumble(int userIndex, u16 lowFrequency, u16 highFrequency) override;
  void stopAll() override;

 private:
  struct User {
    int id = -1;  // controller id, -1 when the user index is free
    u16 low = 0, high = 0;
    i64 sentAt = 0;
  };
  // Stable user indexes for Xbox-type controllers; zeros the motors of newcomers.
  std::array<int, 4> updateUsers(const std::vector<int>& xboxIds);
  void fillControllers(GamepadSnapshot& snapshot, const std::vector<platform::HostControllerState>& pads);
  int fillHidPads(GamepadSnapshot& snapshot);
  bool sendLocked(int userIndex, u16 low, u16 high);
  void resendLongRumble();

  GamepadStore& m_gamepads;
  PadPorts& m_ports;
  MenuNavigator& m_navigator;
  MonotonicClock m_clock;
  std::mutex m_usersMutex;  // users and the controllers pointer; taken inside the pad state mutex
  std::array<User, 4> m_users{};
  std::array<std::atomic<u8>, 4> m_rumbleActive{};
  std::array<int, 4> m_otherSlots{-1, -1, -1, -1};  // window-library pad numbers
  std::array<u8, 4> m_triggersSeen{};
  platform::HostControllers* m_controllers = nullptr;
  std::function<HidPadManager*()> m_startHid;
  std::atomic<HidPadManager*> m_hid{nullptr};
  bool m_focusedLast = false;
};

GamepadPoller& gamepadPoller();
// The process-wide poll; the first one makes the poller the ports' rumble sink.
void pollGamepads(platform::HostWindow* window);

// updateMouseLook from the window's input state, capturing through its
// relative mouse mode.
void updateMouseLook(platform::HostWindow& window);

// controllerNameForPort's record.
struct ControllerName {
  u8 family = 0;
  u8 connection = 0;
  std::string name;
};
ControllerName controllerNameForPort(int port);
bool isSonyPadConnected();
// Shows the colour on every Sony pad's light bar, then fades back; nothing
// when no Sony pad is being read.
void flashPadLightbar(u8 r, u8 g, u8 b, u32 durationMs);

}  // namespace pad
