// The pad override that automated runs drive: buttons (pressed = 0, the
// pad's own convention) and the four stick axes. The pad frame builder of
// the input subsystem reads it in place of host input while it is active.
#pragma once

#include <cstdint>

struct PadOverrideState {
  bool active = false;
  uint16_t buttons = 0xFFFF;
  uint8_t leftX = 128, leftY = 128, rightX = 128, rightY = 128;
};

void setPadOverride(uint16_t buttons, uint8_t leftX, uint8_t leftY, uint8_t rightX, uint8_t rightY);
PadOverrideState padOverrideState();
void clearPadOverride();
