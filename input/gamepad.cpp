/*
 * Turns raw stick positions and controller names into the forms the pad code shares, and keeps the
 * latest picture of the host devices. Stick pairs go through radialDeadzone, which rescales them
 * and hands each axis to axisToByte. GamepadStore::publish compares the new snapshot with the
 * stored one, replaces it and updates the menu chord, all under one mutex. Readers get copies, so
 * they hold no lock while using them.
 */
#include "input/gamepad.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>

#include "input/pad_port.h"

namespace pad {
namespace {

constexpr float kDefaultDeadzone = 0.12f;

std::string lower(const std::string& s) {
  std::string out(s);
  // The cast to unsigned char is needed because tolower is undefined for negative char values, as
  // in non-ASCII names.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Plain substring search; the words must be lower case already.
bool containsAny(const std::string& lowered, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (lowered.find(w) != std::string::npos) return true;
  return false;
}

// Button bits are 0 while pressed, so the masked word is zero only when Select and R3 are both
// down. The guide button is enough alone.
bool chordHeld(const GamepadEntry& e) {
  return e.connected && (e.guide || !(e.buttons & (kSelect | kR3)));
}

}  // namespace

i64 monotonicMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

u8 axisToByte(float v) {
  // The negated test also lets NaN in, which becomes centre; anything below -1 becomes -1.
  if (!(v >= -1.0f)) v = std::isnan(v) ? 0.0f : -1.0f;
  v = std::min(v, 1.0f);
  return static_cast<u8>(std::lround(127.5 * static_cast<double>(v) + 127.5));
}

float sanitizeDeadzone(float deadzone) {
  if (!std::isfinite(deadzone)) return kDefaultDeadzone;
  return std::clamp(deadzone, 0.0f, 0.5f);
}

void radialDeadzone(float x, float y, float deadzone, u8& outX, u8& outY) {
  outX = outY = 0x80;
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  deadzone = sanitizeDeadzone(deadzone);
  const float m = std::sqrt(x * x + y * y);
  // The second test prevents a division by zero when the deadzone is 0 and the stick rests.
  if (!(m > deadzone) || !(m > 0.000001f)) return;
  // Output starts from zero at the deadzone's edge instead of jumping. With 0.12, x = 0.56 and y =
  // 0 give 0.44 / 0.88 = 0.5, so the bytes are 191 and 128.
  const float s = std::clamp((m - deadzone) / std::max(1.0f - deadzone, 0.0001f), 0.0f, 1.0f);
  outX = axisToByte(x / m * s);
  outY = axisToByte(y / m * s);
}

bool isSonyControllerName(const std::string& name) {
  return containsAny(lower(name),
                     {"dualshock", "dualsense", "ps4", "ps5", "playstation", "sony", "wireless controller"});
}

bool isXboxControllerName(const std::string& name) { return containsAny(lower(name), {"xbox", "xinput"}); }

ControllerFamily controllerFamilyFromName(const std::string& name) {
  const std::string n = lower(name);
  // Must come before the next test, since an Edge name also contains "dualsense".
  if (containsAny(n, {"dualsense edge"})) return kFamilyDualSenseEdge;
  if (containsAny(n, {"dualsense", "ps5"})) return kFamilyDualSense;
  if (containsAny(n, {"dualshock", "ps4"})) return kFamilyDualShock4;
  if (isXboxControllerName(name)) return kFamilyXbox;
  return kFamilyOther;
}

std::array<bool, 2> changedEntries(const GamepadSnapshot& before, const GamepadSnapshot& now) {
  std::array<bool, 2> changed{};
  if (!before.valid) return changed;
  for (int k = 0; k < 2; ++k) {
    const GamepadEntry& a = before.entries[k];
    const GamepadEntry& b = now.entries[k];
    if (a.connected != b.connected)
      changed[k] = true;
    else if (a.connected)
      changed[k] = a.family != b.family || a.hidIndex != b.hidIndex || a.xinputIndex != b.xinputIndex ||
                   a.raylibIndex != b.raylibIndex;
  }
  return changed;
}

GamepadSnapshot GamepadStore::copy() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_snapshot;
}

GamepadEntry GamepadStore::entry(int port) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return (port == 0 || port == 1) ? m_snapshot.entries[port] : GamepadEntry{};
}

std::array<bool, 2> GamepadStore::publish(const GamepadSnapshot& next) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Has to run before m_snapshot is overwritten.
  const std::array<bool, 2> changed = changedEntries(m_snapshot, next);
  m_snapshot = next;
  bool found = false;
  if (next.valid && next.windowReady && next.windowFocused)
    found = chordHeld(next.entries[0]) || chordHeld(next.entries[1]);
  // Uses the held state of the previous publish, so it comes before m_chordHeld is updated; a
  // chord kept down asks once.
  m_chordLatched = found && !m_chordHeld;
  m_chordHeld = found;
  return changed;
}

bool GamepadStore::consumeLatchedRequest() {
  std::lock_guard<std::mutex> lock(m_mutex);
  const bool latched = m_chordLatched;
  m_chordLatched = false;
  return latched;
}

}  // namespace pad
