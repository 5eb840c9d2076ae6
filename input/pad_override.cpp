/*
 * Keeps one process-wide override record behind a mutex; it is replaced whole and read as a copy,
 * so a reader never mixes the buttons of one setting with the sticks of another.
 */
#include "input/pad_override.h"

#include <mutex>

namespace {

std::mutex overrideMutex;
PadOverrideState padOverride;

}  // namespace

void setPadOverride(uint16_t buttons, uint8_t leftX, uint8_t leftY, uint8_t rightX, uint8_t rightY) {
  std::lock_guard<std::mutex> lock(overrideMutex);
  padOverride = PadOverrideState{true, buttons, leftX, leftY, rightX, rightY};
}

PadOverrideState padOverrideState() {
  std::lock_guard<std::mutex> lock(overrideMutex);
  return padOverride;
}

void clearPadOverride() {
  std::lock_guard<std::mutex> lock(overrideMutex);
  padOverride = PadOverrideState{};
}
