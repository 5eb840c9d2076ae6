// The main thread's picture of the host input devices (window focus, keys,
// mouse buttons and the two pads that become the PS2 ports), the stick
// conversions every pad path shares and the controller-name families.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/int_types.h"

namespace pad {

// The pad code spells signed 64-bit times i64.
using i64 = ::s64;

// Monotonic milliseconds; injectable so repeat and hold timings are testable.
using MonotonicClock = std::function<i64()>;
i64 monotonicMilliseconds();

enum ControllerFamily : u8 {
  kFamilyUnknown = 0, kFamilyXbox = 1, kFamilyDualShock4 = 2, kFamilyDualSense = 3,
  kFamilyDualSenseEdge = 4, kFamilyOther = 5,
};
enum Connection : u8 { kConnectionUnknown = 0, kConnectionWired = 1, kConnectionWireless = 2 };

struct GamepadEntry {
  u8 connected = 0;
  u8 family = kFamilyUnknown;
  u8 connection = kConnectionUnknown;
  std::string name;
  int hidIndex = -1;
  int xinputIndex = -1;  // the controller path's user index 0..3
  int raylibIndex = -1;  // the window-library path's pad number 0..3
  u16 buttons = 0xFFFF;
  u8 lx = 0x80, ly = 0x80, rx = 0x80, ry = 0x80;
  u8 l2 = 0, r2 = 0;
  u8 triggersValid = 0;
  u8 guide = 0;
};

constexpr int kKeyCodes = 512;
constexpr int kMouseButtons = 8;

struct GamepadSnapshot {
  u8 valid = 0;
  u8 windowReady = 0;
  u8 windowFocused = 0;
  std::array<u8, kKeyCodes> keyDown{};
  std::array<u8, kMouseButtons> mouseDown{};
  std::array<GamepadEntry, 2> entries{};
};

// round(127.5 * v + 127.5), v clamped to -1..1, halves away from zero.
u8 axisToByte(float v);
void radialDeadzone(float x, float y, float deadzone, u8& outX, u8& outY);
// Non-finite: 0.12; else clamped to 0..0.5.
float sanitizeDeadzone(float deadzone);

ControllerFamily controllerFamilyFromName(const std::string& name);
bool isSonyControllerName(const std::string& name);
bool isXboxControllerName(const std::string& name);

// Entries that changed between two snapshots (connected, family or index).
std::array<bool, 2> changedEntries(const GamepadSnapshot& before, const GamepadSnapshot& now);

// The shared snapshot with the menu chord latch, under the snapshot mutex;
// the hold deadlines of the wheel and the mouse-look word are atomics.
class GamepadStore {
 public:
  GamepadSnapshot copy() const;
  // Replaces the snapshot, updates the chord latch; returns the changed ports.
  std::array<bool, 2> publish(const GamepadSnapshot& next);
  bool consumeLatchedRequest();
  GamepadEntry entry(int port) const;

  std::atomic<float> deadzone{0.12f};
  std::atomic<i64> wheelUpUntil{0};
  std::atomic<i64> wheelDownUntil{0};
  std::atomic<u32> mouseLookWord{0x8080};  // bits 0..7 RX, 8..15 RY, bit 16 active

 private:
  mutable std::mutex m_mutex;
  GamepadSnapshot m_snapshot;
  bool m_chordHeld = false;
  bool m_chordLatched = false;
};

}  // namespace pad
