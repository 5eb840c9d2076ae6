// Window-library scancodes (USB HID usage numbers) to the key values of the
// names table, so key names and settings.ini stay the same on every host.
#include "input/gamepad_poll.h"

namespace pad {
namespace {

struct Range {
  int scancode, count, key;
};

constexpr Range kRanges[] = {
    {4, 26, 'A'},   // A..Z
    {30, 9, '1'},   // 1..9
    {39, 1, '0'},
    {40, 1, 257},   // Enter
    {41, 1, 256},   // Escape
    {42, 1, 259},   // Backspace
    {43, 1, 258},   // Tab
    {44, 1, 32},    // Space
    {45, 1, 45},    // Minus
    {46, 1, 61},    // Equal
    {47, 1, 91},    // LeftBracket
    {48, 1, 93},    // RightBracket
    {49, 1, 92},    // Backslash
    {51, 1, 59},    // Semicolon
    {52, 1, 39},    // Apostrophe
    {53, 1, 96},    // Grave
    {54, 1, 44},    // Comma
    {55, 1, 46},    // Period
    {56, 1, 47},    // Slash
    {57, 1, 280},   // Caps Lock
    {58, 12, 290},  // F1..F12
    {70, 1, 283},   // Print Screen
    {71, 1, 281},   // Scroll Lock
    {72, 1, 284},   // Pause
    {73, 1, 260},   // Insert
    {74, 1, 268},   // Home
    {75, 1, 266},   // PageUp
    {76, 1, 261},   // Delete
    {77, 1, 269},   // End
    {78, 1, 267},   // PageDown
    {79, 1, 262},   // Right
    {80, 1, 263},   // Left
    {81, 1, 264},   // Down
    {82, 1, 265},   // Up
    {83, 1, 282},   // Num Lock
    {84, 4, 331},   // keypad / * - +
    {88, 1, 335},   // KPEnter
    {89, 9, 321},   // KP1..KP9
    {98, 1, 320},   // KP0
    {99, 1, 330},   // keypad .
    {224, 1, 341},  // LeftCtrl
    {225, 1, 340},  // LeftShift
    {226, 1, 342},  // LeftAlt
    {227, 1, 343},  // left super
    {228, 1, 345},  // RightCtrl
    {229, 1, 344},  // RightShift
    {230, 1, 346},  // RightAlt
    {231, 1, 347},  // right super
};

}  // namespace

int padKeyFromScancode(int scancode) {
  for (const Range& r : kRanges)
    if (scancode >= r.scancode && scancode < r.scancode + r.count) return r.key + (scancode - r.scancode);
  return 0;
}

}  // namespace pad
