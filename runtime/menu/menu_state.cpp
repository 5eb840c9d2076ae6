/*
 * Names the remap slots for display from a table whose order is the slot numbering; a slot outside
 * the table gives an empty string, never null, so callers can print the result unchecked.
 */
#include "runtime/menu/menu_state.h"

namespace menu {

const char* bindingSlotDisplayName(int slot) {
  static constexpr const char* kNames[kRemapSlots] = {
      "D-Pad Up",     "D-Pad Down",    "D-Pad Left",   "D-Pad Right",   "Square",       "Cross",
      "Circle",       "Triangle",      "L1",           "R1",            "L2",           "R2",
      "Start",        "Select",        "L3",           "R3",            "L-Stick Up",   "L-Stick Down",
      "L-Stick Left", "L-Stick Right", "R-Stick Up",   "R-Stick Down",  "R-Stick Left", "R-Stick Right",
  };
  return slot >= 0 && slot < kRemapSlots ? kNames[slot] : "";
}

}  // namespace menu
