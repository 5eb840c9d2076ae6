// Host inputs (keys, mouse buttons, wheel directions) bound to the 24 slots
// that drive port 0: presets, custom lists, their text form, the remapper's
// capture and the slot evaluation used when a frame is built.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "input/gamepad.h"

namespace pad {

enum HostInputKind : u8 { kInputKey = 0, kInputMouse = 1, kInputWheelUp = 2, kInputWheelDown = 3 };

// Key codes are the key values of the names table (32..96 printable,
// 256.. editing and arrows, 290..301 F1..F12, 320..335 keypad, 340..346
// modifiers); mouse buttons 0 left, 1 right, 2 middle, 3 side, 4 extra.
struct HostInput {
  u8 kind = kInputKey;
  int code = 0;
  bool operator==(const HostInput&) const = default;
};

constexpr int kBindingSlots = 24;
constexpr int kKeyEscape = 256;
constexpr int kKeyF1 = 290, kKeyF12 = 301;

enum ControlPreset : u8 { kPresetClassic = 0, kPresetKbm = 1 };

using BindingLists = std::array<std::vector<HostInput>, kBindingSlots>;
using ControlsMap = std::map<std::string, std::string>;

// Names and parsers.
std::string padButtonName(int slot);  // "up" .. "rs_right"; empty for 24 and above
std::string inputCodeName(const HostInput& input);  // empty when the input has no name
std::vector<HostInput> presetBinding(u8 preset, int slot);
std::string normalizeInputName(const std::string& text);
bool parsePadButtonName(const std::string& text, int& slot);
bool parseHostInput(const std::string& text, HostInput& out);
std::vector<HostInput> parseHostInputList(const std::string& text);

class BindingTable {
 public:
  u8 preset() const { return m_preset.load(); }
  void setPreset(u8 preset) { m_preset.store(preset ? kPresetKbm : kPresetClassic); }
  // Custom list when the slot is custom, else the preset's.
  BindingLists effective() const;
  std::string describe(int slot) const;
  void setFromText(int slot, const std::string& text);
  void resetSlot(int slot);
  void resetAll();
  void apply(const ControlsMap& controls);
  ControlsMap exportCustom() const;

 private:
  std::vector<HostInput> effectiveLocked(int slot) const;
  mutable std::mutex m_mutex;
  std::array<std::atomic<u8>, kBindingSlots> m_custom{};
  BindingLists m_lists;
  std::atomic<u8> m_preset{kPresetClassic};
};

// What one host frame shows the remapper: edges, not held states.
struct RemapFrame {
  bool windowReady = false;
  bool windowFocused = false;
  std::array<u8, kKeyCodes> keyPressed{};
  std::array<u8, kMouseButtons> mousePressed{};
  float wheel = 0.0f;
};
bool captureRemapInput(const RemapFrame& frame, HostInput& out, bool& cancel);

// The activity rule of a binding input against the snapshot; wheel inputs
// hold until their deadline.
struct WheelHold {
  i64 now = 0;
  i64 upUntil = 0;
  i64 downUntil = 0;
};
bool inputActive(const HostInput& input, const GamepadSnapshot& snapshot, const WheelHold& wheel);
// Bit s set when slot s is active.
u32 activeSlots(const BindingLists& lists, const GamepadSnapshot& snapshot, const WheelHold& wheel);

// The process-wide table and the operations the menus and settings use.
BindingTable& bindingTable();
u8 getControlPreset();
void setControlPreset(u8 preset);
std::string describeBinding(int slot);
void setBindingFromText(int slot, const std::string& text);
void resetBindingSlot(int slot);
void resetAllBindings();
void applyControlBindings(const ControlsMap& controls);
ControlsMap exportCustomBindings();

}  // namespace pad
