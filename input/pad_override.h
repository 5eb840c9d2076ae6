// The scripted pad override that automated runs drive: the button word
// (pressed = 0, the pad's own convention) and the four stick axes. Once set
// it stays active for the rest of the run, and frames come from it in place
// of host input. Guarded by its own mutex, never nested with another pad lock.
#pragma once

#include <cstdint>

struct PadOverrideState {
  bool active = false;
  uint16_t buttons = 0xFFFF;
  uint8_t leftX = 128, leftY = 128, rightX = 128, rightY = 128;
  // Analog trigger levels: nothing sets them, they stay 0.
  uint8_t l2 = 0, r2 = 0;
  uint16_t triggersValid = 0;
};

void setPadOverride(uint16_t buttons, uint8_t leftX, uint8_t leftY, uint8_t rightX, uint8_t rightY);
PadOverrideState padOverrideState();
void clearPadOverride();  // tests
