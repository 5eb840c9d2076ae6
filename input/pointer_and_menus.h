// Mouse-look (mouse motion as the right stick, the wheel's hold deadlines,
// the captured cursor) and the navigation of host menus by gamepad.
#pragma once

#include <array>
#include <atomic>
#include <mutex>

#include "input/gamepad.h"

namespace pad {

class PadPorts;

// What the window shows of the mouse in one host frame.
struct PointerFrame {
  bool windowReady = false;
  bool windowFocused = false;
  float wheel = 0.0f;  // this pass's sum
  float dx = 0.0f, dy = 0.0f;
  bool rightDown = false;
};

// Relative mouse mode of the window.
class PointerCursor {
 public:
  virtual ~PointerCursor() = default;
  virtual void setCaptured(bool captured) = 0;
};

constexpr i64 kWheelHoldMs = 85;

class MouseLook {
 public:
  MouseLook(GamepadStore& gamepads, PadPorts& ports, MonotonicClock clock);
  // Non-finite sensitivity: 1.0; else clamped to 0.1..5.0.
  void setOptions(bool camera, float sensitivity, bool invertY);
  void setCameraEnabled(bool on) { m_camera.store(on ? 1 : 0); }
  bool cameraEnabled() const { return m_camera.load() != 0; }
  bool invertY() const { return m_invertY.load() != 0; }
  float sensitivity() const { return m_sensitivity.load(); }
  // Once per host frame after the poll, on the main thread.
  void update(const PointerFrame& frame, PointerCursor& cursor);

 private:
  GamepadStore& m_gamepads;
  PadPorts& m_ports;
  MonotonicClock m_clock;
  std::atomic<u8> m_camera{0};
  std::atomic<u8> m_invertY{0};
  std::atomic<float> m_sensitivity{1.0f};
  float m_smoothX = 0.0f, m_smoothY = 0.0f;
  bool m_captured = false;
};

// One-shot results for this host frame.
struct MenuNavigation {
  bool up = false, down = false, left = false, right = false;
  bool confirm = false, back = false, previousTab = false, nextTab = false, close = false;
  bool operator==(const MenuNavigation&) const = default;
};

// Directions fire on the press, 350 ms later and then every 110 ms while
// held; the other six only on the press.
class MenuNavigator {
 public:
  MenuNavigation read(const GamepadSnapshot& snapshot, i64 now);
  void clear();

 private:
  std::mutex m_mutex;
  std::array<bool, 9> m_held{};
  std::array<i64, 4> m_nextRepeat{};
};

// The process-wide instances and the operations the host loop and menus use.
MouseLook& mouseLook();
MenuNavigator& menuNavigator();
MenuNavigation readMenuNavigation();
bool consumeLatchedPadRequest();
void setStickDeadzone(float deadzone);
void setMouseOptions(bool camera, float sensitivity, bool invertY);
void setMouseCameraEnabled(bool on);
bool isMouseCameraEnabled();
bool isMouseInvertY();
float getMouseSensitivity();
void updateMouseLook(const PointerFrame& frame, PointerCursor& cursor);

}  // namespace pad
