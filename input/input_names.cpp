// Names of host inputs and slots, the parser tables and the two presets.
#include <algorithm>
#include <cctype>

#include "input/bindings.h"

namespace pad {
namespace {

// Indexed by slot number. The numbers in kButtonAliases and the order of both presets must follow
// the same sequence.
constexpr const char* kSlotNames[kBindingSlots] = {
    "up", "down", "left", "right", "square", "cross", "circle", "triangle", "l1", "r1", "l2", "r2",
    "start", "select", "l3", "r3", "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};

// Pairs a number with a text. Depending on the table, the number is a key code, a mouse button or
// a binding slot.
struct NamedCode {
  int code;
  const char* name;
};

// Names for output, one per code. Each of them, once normalised, also appears in kKeyAliases, so a
// printed name parses back to the same key; a name added here needs an entry there.
constexpr NamedCode kKeyNames[] = {
    {32, "Space"},       {39, "Apostrophe"}, {44, "Comma"},     {45, "Minus"},      {46, "Period"},
    {47, "Slash"},       {59, "Semicolon"},  {61, "Equal"},     {91, "LeftBracket"}, {92, "Backslash"},
    {93, "RightBracket"}, {96, "Grave"},     {256, "Escape"},   {257, "Enter"},     {258, "Tab"},
    {259, "Backspace"},  {260, "Insert"},    {261, "Delete"},   {262, "Right"},     {263, "Left"},
    {264, "Down"},       {265, "Up"},        {266, "PageUp"},   {267, "PageDown"},  {268, "Home"},
    {269, "End"},        {335, "KPEnter"},   {340, "LeftShift"}, {341, "LeftCtrl"}, {342, "LeftAlt"},
    {344, "RightShift"}, {345, "RightCtrl"}, {346, "RightAlt"},
};

// Indexed by mouse button code, 0 to 4.
constexpr const char* kMouseNames[] = {"MouseLeft", "MouseRight", "MouseMiddle", "MouseSide", "MouseExtra"};

// Normalised slot names; several per slot.
constexpr NamedCode kButtonAliases[] = {
    {0, "up"}, {0, "dpadup"}, {1, "down"}, {1, "dpaddown"}, {2, "left"}, {2, "dpadleft"}, {3, "right"},
    {3, "dpadright"}, {4, "square"}, {5, "cross"}, {5, "x"}, {6, "circle"}, {6, "o"}, {7, "triangle"},
    {8, "l1"}, {9, "r1"}, {10, "l2"}, {11, "r2"}, {12, "start"}, {13, "select"}, {14, "l3"}, {15, "r3"},
    {16, "lsup"}, {16, "leftstickup"}, {16, "moveup"}, {17, "lsdown"}, {17, "leftstickdown"},
    {17, "movedown"}, {18, "lsleft"}, {18, "leftstickleft"}, {18, "moveleft"}, {19, "lsright"},
    {19, "leftstickright"}, {19, "moveright"}, {20, "rsup"}, {20, "rightstickup"}, {20, "camup"},
    {21, "rsdown"}, {21, "rightstickdown"}, {21, "camdown"}, {22, "rsleft"}, {22, "rightstickleft"},
    {22, "camleft"}, {23, "rsright"}, {23, "rightstickright"}, {23, "camright"},
};

// The numbered aliases count from 1 while codes count from 0: "mouse1" is code 0 and "mouse4" is
// code 3.
constexpr NamedCode kMouseAliases[] = {
    {0, "mouseleft"}, {0, "lmb"}, {0, "mouse1"}, {1, "mouseright"}, {1, "rmb"}, {1, "mouse2"},
    {2, "mousemiddle"}, {2, "mmb"}, {2, "mouse3"}, {3, "mouseside"}, {3, "mb4"}, {3, "mouse4"},
    {4, "mouseextra"}, {4, "mb5"}, {4, "mouse5"},
};

// Entries must be lower case without spaces, underscores or hyphens, because they are compared
// with normalised text. Letters, digits, keypad digits and function keys are absent here since
// parseHostInput works them out.
constexpr NamedCode kKeyAliases[] = {
    {32, "space"}, {32, "spacebar"}, {257, "enter"}, {257, "return"}, {258, "tab"}, {259, "backspace"},
    {259, "bs"}, {256, "escape"}, {256, "esc"}, {265, "up"}, {265, "arrowup"}, {264, "down"},
    {264, "arrowdown"}, {263, "left"}, {263, "arrowleft"}, {262, "right"}, {262, "arrowright"},
    {340, "leftshift"}, {340, "lshift"}, {344, "rightshift"}, {344, "rshift"}, {341, "leftctrl"},
    {341, "leftcontrol"}, {341, "lctrl"}, {345, "rightctrl"}, {345, "rightcontrol"}, {345, "rctrl"},
    {342, "leftalt"}, {342, "lalt"}, {346, "rightalt"}, {346, "ralt"}, {260, "insert"}, {261, "delete"},
    {261, "del"}, {268, "home"}, {269, "end"}, {266, "pageup"}, {266, "pgup"}, {267, "pagedown"},
    {267, "pgdn"}, {45, "minus"}, {61, "equal"}, {44, "comma"}, {46, "period"}, {47, "slash"},
    {59, "semicolon"}, {39, "apostrophe"}, {96, "grave"}, {91, "leftbracket"}, {93, "rightbracket"},
    {92, "backslash"}, {335, "kpenter"},
};

// Returns the first exact match and leaves code alone when there is none.
template <size_t N>
bool lookup(const NamedCode (&table)[N], const std::string& name, int& code) {
  for (const NamedCode& e : table)
    if (name == e.name) {
      code = e.code;
      return true;
    }
  return false;
}

// "kp0".."kp9" and "f1".."f12".
bool numberedKey(const std::string& n, int& code) {
  // Reads one or two digits that must run to the end of the name. v may be changed even when the
  // result is false.
  auto digits = [&](size_t from, int& v) {
    if (from >= n.size() || n.size() - from > 2) return false;
    v = 0;
    for (size_t k = from; k < n.size(); ++k) {
      if (!std::isdigit(static_cast<unsigned char>(n[k]))) return false;
      v = v * 10 + (n[k] - '0');
    }
    // Refuses a leading zero, so "f01" is no key, but lets a single "0" through for "kp0".
    return n[from] != '0' || n.size() - from == 1;
  };
  int v = 0;
  // "kp7" gives 320 + 7 = 327.
  if (n.rfind("kp", 0) == 0 && n.size() == 3 && digits(2, v)) {
    code = 320 + v;
    return true;
  }
  // "f0" passes digits() and is stopped by the range check; "f12" gives kKeyF1 + 11.
  if (n[0] == 'f' && digits(1, v) && v >= 1 && v <= 12) {
    code = kKeyF1 + v - 1;
    return true;
  }
  return false;
}

HostInput key(int code) { return HostInput{kInputKey, code}; }
HostInput mouse(int code) { return HostInput{kInputMouse, code}; }
// These are key codes. hid_reports.cpp uses kUp, kRight, kDown and kLeft for pad button bits, so
// the two sets must not be mixed.
constexpr int kEnter = 257, kTab = 258, kBackspace = 259, kRight = 262, kLeft = 263, kDown = 264, kUp = 265;
constexpr int kLeftShift = 340, kLeftCtrl = 341, kRightShift = 344, kRightCtrl = 345;

// Does not check slot; presetBinding does so first. Any preset other than kPresetKbm gets the
// classic list. Within either preset no input is bound to two slots, which is worth keeping when
// editing.
const std::vector<HostInput>& presetList(u8 preset, int slot) {
  static const std::vector<HostInput> classic[kBindingSlots] = {
      {key(kUp)}, {key(kDown)}, {key(kLeft)}, {key(kRight)}, {key('Z')}, {key('X'), key(' ')}, {key('C')},
      {key('V')}, {key('Q')}, {key('E')}, {key('1')}, {key('3')}, {key(kEnter)}, {key(kRightShift)},
      {key(kLeftCtrl)}, {key(kRightCtrl)}, {key('W')}, {key('S')}, {key('A')}, {key('D')}, {key('I')},
      {key('K')}, {key('J')}, {key('L')}};
  static const std::vector<HostInput> kbm[kBindingSlots] = {
      {key(kUp)}, {key(kDown)}, {key(kLeft)}, {key(kRight)}, {key('E'), mouse(3), key('Z')},
      {mouse(0), key(' '), key('X')}, {key('F'), key(kBackspace), key('C')}, {key('Q'), mouse(2), key('V')},
      {HostInput{kInputWheelUp, 0}, key(kLeftShift)}, {HostInput{kInputWheelDown, 0}, key('R')}, {key('1')},
      {key('3')}, {key(kEnter), key('M')}, {key(kTab), key(kRightShift)}, {key(kLeftCtrl)}, {key(kRightCtrl)},
      {key('W')}, {key('S')}, {key('A')}, {key('D')}, {key('I')}, {key('K')}, {key('J')}, {key('L')}};
  return preset == kPresetKbm ? kbm[slot] : classic[slot];
}

}  // namespace

std::string padButtonName(int slot) { return slot >= 0 && slot < kBindingSlots ? kSlotNames[slot] : ""; }

// The inverse of parseHostInput for inputs that have a name; an empty string means there is none.
std::string inputCodeName(const HostInput& input) {
  switch (input.kind) {
    case kInputKey: {
      const int c = input.code;
      // Digits and capital letters use their character value as the key code, so the code is the
      // name.
      if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) return std::string(1, static_cast<char>(c));
      // 327 becomes "KP7".
      if (c >= 320 && c <= 329) return "KP" + std::string(1, static_cast<char>('0' + c - 320));
      for (const NamedCode& e : kKeyNames)
        if (e.code == c) return e.name;
      return "";
    }
    case kInputMouse:
      return input.code >= 0 && input.code < 5 ? kMouseNames[input.code] : "";
    case kInputWheelUp:
      return "WheelUp";
    case kInputWheelDown:
      return "WheelDown";
    default:
      return "";
  }
}

std::vector<HostInput> presetBinding(u8 preset, int slot) {
  // A slot out of range yields an empty list instead of reading past the preset arrays.
  if (slot < 0 || slot >= kBindingSlots) return {};
  return presetList(preset, slot);
}

// Makes "Left Shift", "left_shift" and "LEFT-SHIFT" all read "leftshift".
std::string normalizeInputName(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The cast matters because isspace and tolower are undefined for negative char values, which
    // bytes above 127 can be.
    if (std::isspace(static_cast<unsigned char>(c)) || c == '_' || c == '-') continue;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

// "D-Pad Up" normalises to "dpadup" and gives slot 0. On false, slot keeps its old value.
bool parsePadButtonName(const std::string& text, int& slot) { return lookup(kButtonAliases, normalizeInputName(text), slot); }

// Uses other tables than parsePadButtonName, so "x" is the X key here and the cross button there.
// out is written only on success.
bool parseHostInput(const std::string& text, HostInput& out) {
  const std::string n = normalizeInputName(text);
  int code = 0;
  // Normalising strips hyphens, so "-" ends up empty and is refused; that key has to be spelled
  // "minus".
  if (n.empty()) return false;
  if (lookup(kMouseAliases, n, code)) {
    out = mouse(code);
  } else if (n == "wheelup" || n == "mousewheelup" || n == "scrollup") {
    out = HostInput{kInputWheelUp, 0};
  } else if (n == "wheeldown" || n == "mousewheeldown" || n == "scrolldown") {
    out = HostInput{kInputWheelDown, 0};
  } else if (n.size() == 1 && n[0] >= 'a' && n[0] <= 'z') {
    // Key codes use capitals: "z" becomes 'Z'.
    out = key(n[0] - 'a' + 'A');
  } else if (n.size() == 1 && n[0] >= '0' && n[0] <= '9') {
    out = key(n[0]);
  } else if (lookup(kKeyAliases, n, code) || numberedKey(n, code)) {
    out = key(code);
  } else {
    return false;
  }
  return true;
}

// Keeps the order of the text, silently drops pieces that do not parse, and keeps the first of any
// duplicates. "Space, foo, spacebar, Z" gives Space and Z.
std::vector<HostInput> parseHostInputList(const std::string& text) {
  std::vector<HostInput> list;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    HostInput in;
    if (parseHostInput(text.substr(start, comma - start), in) &&
        std::find(list.begin(), list.end(), in) == list.end())
      list.push_back(in);
    // After the last piece comma equals text.size(), so start moves past it and the loop ends.
    // Empty text takes one pass with an empty piece, which is refused.
    start = comma + 1;
  }
  return list;
}

}  // namespace pad
