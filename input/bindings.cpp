/*
 * Holds one list of host inputs per slot and turns a snapshot of keys, mouse and wheel into a bit
 * mask of active slots. A slot's flag chooses between its custom list and the current preset's
 * list. Text is parsed into custom lists under the table's mutex, and effective() hands out a
 * resolved copy that activeSlots can scan without the lock. captureRemapInput picks a single new
 * input and leaves the table alone. The free functions at the end forward to one shared table.
 */
#include "input/bindings.h"

#include <cmath>

namespace pad {
namespace {

bool validSlot(int slot) { return slot >= 0 && slot < kBindingSlots; }

// Nameless inputs are skipped before the separator is added, so a nameless middle entry of three
// leaves two names and one separator.
std::string joinNames(const std::vector<HostInput>& list, const char* separator) {
  std::string out;
  for (const HostInput& in : list) {
    const std::string name = inputCodeName(in);
    if (name.empty()) continue;
    if (!out.empty()) out += separator;
    out += name;
  }
  return out;
}

}  // namespace

// The caller must already hold m_mutex, because the custom list is copied here.
std::vector<HostInput> BindingTable::effectiveLocked(int slot) const {
  return m_custom[slot].load() ? m_lists[slot] : presetBinding(m_preset.load(), slot);
}

// One lock spans all slots, so the copy cannot catch apply() or resetAll() halfway through.
BindingLists BindingTable::effective() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  BindingLists out;
  for (int s = 0; s < kBindingSlots; ++s) out[s] = effectiveLocked(s);
  return out;
}

std::string BindingTable::describe(int slot) const {
  if (!validSlot(slot)) return "";
  std::lock_guard<std::mutex> lock(m_mutex);
  return joinNames(effectiveLocked(slot), ", ");
}

void BindingTable::setFromText(int slot, const std::string& text) {
  if (!validSlot(slot)) return;
  std::vector<HostInput> list = parseHostInputList(text);
  std::lock_guard<std::mutex> lock(m_mutex);
  // Text that yields no inputs puts the slot back on the preset. The flag is set first because the
  // move below may empty the list.
  m_custom[slot].store(list.empty() ? 0 : 1);
  m_lists[slot] = std::move(list);
}

void BindingTable::resetSlot(int slot) {
  if (!validSlot(slot)) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_custom[slot].store(0);
  m_lists[slot].clear();
}

void BindingTable::resetAll() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (int s = 0; s < kBindingSlots; ++s) {
    m_custom[s].store(0);
    m_lists[s].clear();
  }
}

// Replaces the whole table: slots that controls does not name fall back to the preset.
void BindingTable::apply(const ControlsMap& controls) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (int s = 0; s < kBindingSlots; ++s) {
    m_custom[s].store(0);
    m_lists[s].clear();
  }
  for (const auto& [name, text] : controls) {
    int slot = -1;
    if (!parsePadButtonName(name, slot) || !validSlot(slot)) continue;
    std::vector<HostInput> list = parseHostInputList(text);
    if (list.empty()) continue;
    m_lists[slot] = std::move(list);
    m_custom[slot].store(1);
  }
}

ControlsMap BindingTable::exportCustom() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  ControlsMap out;
  for (int s = 0; s < kBindingSlots; ++s) {
    if (!m_custom[s].load()) continue;
    std::string text = joinNames(m_lists[s], ",");
    // Slots on the preset are left out, and apply() restores them as such.
    if (!text.empty()) out[padButtonName(s)] = std::move(text);
  }
  return out;
}

// Keys win over mouse buttons, and those over the wheel; among keys the lowest code wins. Escape
// returns false with cancel set and leaves out untouched.
bool captureRemapInput(const RemapFrame& frame, HostInput& out, bool& cancel) {
  cancel = false;
  if (!frame.windowReady || !frame.windowFocused) return false;
  if (frame.keyPressed[kKeyEscape]) {
    cancel = true;
    return false;
  }
  for (int code = 1; code < kKeyCodes; ++code) {
    if (code == kKeyEscape || (code >= kKeyF1 && code <= kKeyF12) || !frame.keyPressed[code]) continue;
    // An input without a name would vanish from the text that exportCustom() writes, so it is not
    // accepted.
    if (inputCodeName(HostInput{kInputKey, code}).empty()) continue;
    out = HostInput{kInputKey, code};
    return true;
  }
  for (int b = 0; b < 5; ++b)
    if (frame.mousePressed[b]) {
      out = HostInput{kInputMouse, b};
      return true;
    }
  // Without this an infinite wheel value would pass a threshold below.
  if (!std::isfinite(frame.wheel)) return false;
  if (frame.wheel > 0.05f) {
    out = HostInput{kInputWheelUp, 0};
    return true;
  }
  if (frame.wheel < -0.05f) {
    out = HostInput{kInputWheelDown, 0};
    return true;
  }
  return false;
}

bool inputActive(const HostInput& in, const GamepadSnapshot& s, const WheelHold& wheel) {
  switch (in.kind) {
    case kInputKey:
      return in.code >= 1 && in.code < kKeyCodes && s.keyDown[in.code];
    case kInputMouse:
      return s.windowFocused && in.code >= 0 && in.code < kMouseButtons && s.mouseDown[in.code];
    case kInputWheelUp:
      // A wheel step has no held state, so it counts as pressed up to and including upUntil.
      return s.windowFocused && wheel.now <= wheel.upUntil;
    case kInputWheelDown:
      return s.windowFocused && wheel.now <= wheel.downUntil;
    default:
      return false;
  }
}

u32 activeSlots(const BindingLists& lists, const GamepadSnapshot& snapshot, const WheelHold& wheel) {
  u32 bits = 0;
  for (int s = 0; s < kBindingSlots; ++s)
    for (const HostInput& in : lists[s])
      if (inputActive(in, snapshot, wheel)) {
        // One active input is enough for its slot: slots 0 and 3 give 0x9.
        bits |= 1u << s;
        break;
      }
  return bits;
}

// Built on the first call; C++ makes that initialisation happen once even with several threads.
BindingTable& bindingTable() {
  static BindingTable table;
  return table;
}
u8 getControlPreset() { return bindingTable().preset(); }
void setControlPreset(u8 preset) { bindingTable().setPreset(preset); }
std::string describeBinding(int slot) { return bindingTable().describe(slot); }
void setBindingFromText(int slot, const std::string& text) { bindingTable().setFromText(slot, text); }
void resetBindingSlot(int slot) { bindingTable().resetSlot(slot); }
void resetAllBindings() { bindingTable().resetAll(); }
void applyControlBindings(const ControlsMap& controls) { bindingTable().apply(controls); }
ControlsMap exportCustomBindings() { return bindingTable().exportCustom(); }

}  // namespace pad
