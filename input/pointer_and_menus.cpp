/*
 * Turns mouse motion into a right-stick word, wheel movement into hold deadlines and gamepad
 * snapshots into menu actions. MouseLook::update() first settles whether the cursor should be
 * captured, then publishes the smoothed motion, or the idle word, through atomics in the
 * GamepadStore. MenuNavigator::read() compares the held buttons with those of its previous call,
 * so its results depend on being called steadily. The free functions forward to process-wide
 * instances created on first use.
 */
#include "input/pointer_and_menus.h"

#include <algorithm>
#include <cmath>

#include "input/pad_ports.h"

namespace pad {
namespace {

constexpr float kLookScale = 0.045f;
constexpr float kSmoothing = 0.65f;
constexpr float kLookFloor = 0.015f;
constexpr u32 kLookIdle = 0x8080;
constexpr i64 kFirstRepeatMs = 350, kRepeatMs = 110;

// Blends 65% of the new target with 35% of the last value. A target of 0.45 from rest gives
// 0.2925; zero targets then give 0.102 and 0.036, and the next value, 0.0125, is under the floor
// and becomes 0, so the stick comes fully to rest.
float smooth(float target, float previous) {
  const float v = kSmoothing * target + (1.0f - kSmoothing) * previous;
  return std::fabs(v) < kLookFloor ? 0.0f : v;
}

bool pressed(const GamepadEntry& e, u16 button) { return !(e.buttons & button); }

// The order must match the fields of MenuNavigation, which read() fills by position, and the four
// directions must come first because only indices below 4 repeat. Stick values of exactly 64 and
// 192 do not count as held.
std::array<bool, 9> heldStates(const GamepadEntry& e) {
  return {pressed(e, kUp) || e.ly < 64,
          pressed(e, kDown) || e.ly > 192,
          pressed(e, kLeft) || e.lx < 64,
          pressed(e, kRight) || e.lx > 192,
          pressed(e, kCross),
          pressed(e, kCircle),
          pressed(e, kL1),
          pressed(e, kR1),
          e.guide || (pressed(e, kR3) && (pressed(e, kSelect) || pressed(e, kL3)))};
}

}  // namespace

MouseLook::MouseLook(GamepadStore& gamepads, PadPorts& ports, MonotonicClock clock)
    : m_gamepads(gamepads), m_ports(ports), m_clock(std::move(clock)) {}

void MouseLook::setOptions(bool camera, float sensitivity, bool invertY) {
  m_camera.store(camera ? 1 : 0);
  m_invertY.store(invertY ? 1 : 0);
  m_sensitivity.store(std::isfinite(sensitivity) ? std::clamp(sensitivity, 0.1f, 5.0f) : 1.0f);
}

void MouseLook::update(const PointerFrame& f, PointerCursor& cursor) {
  if (!f.windowReady) {
    m_gamepads.mouseLookWord.store(kLookIdle);
    return;
  }
  const bool capture = m_ports.inputCapture.load() != 0;
  bool wanted = false;
  // Without focus a wheel hold is ended at once instead of running to its deadline, and wanted
  // stays false, so a captured cursor is released below.
  if (!f.windowFocused) {
    m_ports.stopAllRumble();
    m_gamepads.wheelUpUntil.store(0);
    m_gamepads.wheelDownUntil.store(0);
  } else if (!capture) {
    if (std::isfinite(f.wheel) && (f.wheel > 0.05f || f.wheel < -0.05f))
      (f.wheel > 0 ? m_gamepads.wheelUpUntil : m_gamepads.wheelDownUntil).store(m_clock() + kWheelHoldMs);
    wanted = cameraEnabled();
  }
  bool fresh = false;
  if (wanted != m_captured) {
    cursor.setCaptured(wanted);
    m_captured = wanted;
    fresh = wanted;  // the first delta after capturing is the jump to the centre
  }
  const bool rightLook = f.windowFocused && !capture && !cameraEnabled() && f.rightDown;
  if ((m_captured && !fresh) || rightLook) {
    const float k = sensitivity() * kLookScale;
    m_smoothX = smooth(std::clamp(f.dx * k, -1.0f, 1.0f), m_smoothX);
    m_smoothY = smooth(std::clamp((invertY() ? -f.dy : f.dy) * k, -1.0f, 1.0f), m_smoothY);
    const u32 rx = axisToByte(m_smoothX), ry = axisToByte(m_smoothY);
    // X is the low byte, Y the next, and bit 16 marks a word that is not idle: X 165 with Y
    // centred is stored as 0x180A5.
    const u32 word = rx | (ry << 8);
    m_gamepads.mouseLookWord.store(word == kLookIdle ? kLookIdle : (word | (1u << 16)));
  } else {
    // Clearing the smoothed values keeps old motion from leaking into the next look.
    m_smoothX = m_smoothY = 0.0f;
    m_gamepads.mouseLookWord.store(kLookIdle);
  }
}

MenuNavigation MenuNavigator::read(const GamepadSnapshot& s, i64 now) {
  const GamepadEntry& e = s.entries[0];
  std::array<bool, 9> held{};
  // Otherwise nothing counts as held, so a button still down when focus returns is a new press.
  if (s.valid && s.windowReady && s.windowFocused && e.connected) held = heldStates(e);
  std::array<bool, 9> fire{};
  std::lock_guard<std::mutex> lock(m_mutex);
  for (int k = 0; k < 9; ++k) {
    const bool press = held[k] && !m_held[k];
    fire[k] = press;
    if (k < 4 && press) m_nextRepeat[k] = now + kFirstRepeatMs;
    if (k < 4 && held[k] && !press && now >= m_nextRepeat[k]) {
      fire[k] = true;
      // Counting from now, not from the missed deadline, makes a late call fire one repeat and not
      // a burst.
      m_nextRepeat[k] = now + kRepeatMs;
    }
    m_held[k] = held[k];
  }
  return {fire[0], fire[1], fire[2], fire[3], fire[4], fire[5], fire[6], fire[7], fire[8]};
}

void MenuNavigator::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_held = {};
  m_nextRepeat = {};
}

MouseLook& mouseLook() {
  static MouseLook look(gamepadStore(), padPorts(), monotonicMilliseconds);
  return look;
}
MenuNavigator& menuNavigator() {
  static MenuNavigator navigator;
  return navigator;
}
MenuNavigation readMenuNavigation() { return menuNavigator().read(gamepadStore().copy(), monotonicMilliseconds()); }
bool consumeLatchedPadRequest() { return gamepadStore().consumeLatchedRequest(); }
void setStickDeadzone(float deadzone) { gamepadStore().deadzone.store(sanitizeDeadzone(deadzone)); }
void setMouseOptions(bool camera, float sensitivity, bool invertY) {
  mouseLook().setOptions(camera, sensitivity, invertY);
}
void setMouseCameraEnabled(bool on) { mouseLook().setCameraEnabled(on); }
bool isMouseCameraEnabled() { return mouseLook().cameraEnabled(); }
bool isMouseInvertY() { return mouseLook().invertY(); }
float getMouseSensitivity() { return mouseLook().sensitivity(); }
void updateMouseLook(const PointerFrame& frame, PointerCursor& cursor) { mouseLook().update(frame, cursor); }

}  // namespace pad
