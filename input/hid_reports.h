// Sony pad reports: the five input layouts decoded into a pad state, and the
// four output layouts (rumble, light bar, player lights) built byte-exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pad {

enum HidKind : uint8_t { kHidNone = 0, kHidDualShock4 = 1, kHidDualSense = 2, kHidDualSenseEdge = 3 };
enum HidLink : uint8_t { kHidUsb = 1, kHidBluetooth = 2 };

struct HidPadState {
  uint8_t present = 0;
  uint8_t kind = kHidNone;
  uint8_t connection = 0;
  uint16_t productId = 0;
  std::string name;
  uint16_t buttons = 0xFFFF;  // PS2 order, active low
  uint8_t lx = 0x80, ly = 0x80, rx = 0x80, ry = 0x80;
  uint8_t l2 = 0, r2 = 0;
  uint8_t ps = 0, touchpad = 0;
};

struct HidOutputState {
  uint8_t small = 0, large = 0;
  bool lightValid = false;
  uint8_t r = 0, g = 0, b = 0;
  bool playerLightsValid = false;
  uint8_t playerLights = 0;
  bool release = false;
  uint8_t sequence = 0;  // DualSense Bluetooth, 0..15
};

// Kind from a Sony product id; kHidNone for others.
HidKind hidKindFromProduct(uint16_t productId);

// Decodes one input report into the sticks, levels and buttons of `state`;
// false (state untouched) for another id or a short report.
bool decodeHidInputReport(HidKind kind, HidLink link, const uint8_t* report, size_t length, HidPadState& state);

// The output report, padded with zeros to outputReportLength when that is
// larger and at most 512.
std::vector<uint8_t> buildHidOutputReport(HidKind kind, HidLink link, const HidOutputState& out,
                                          size_t outputReportLength);

}  // namespace pad
