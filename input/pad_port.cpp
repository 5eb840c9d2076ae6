/*
 * Turns a port's mode flags and a source of buttons, sticks and triggers into frame bytes, and
 * held directions into stick bytes, without locking or storing anything.
 */
#include "input/pad_port.h"

#include <cmath>


namespace pad {
namespace {

// Frame bytes 8..19 in order.
constexpr u16 kPressureOrder[12] = {kRight, kLeft, kUp, kDown, kTriangle, kCircle,
                                    kCross, kSquare, kL1, kR1, kL2, kR2};

u8 pressureByte(const PadPortState& port, const PadSource& s, u16 button) {
  if (!port.pressure || !(port.buttonMask & button)) return 0;
  // A nonzero trigger level wins over the button bit, so L2 at 0x40 gives 0x40 even while
  // released; level 0 falls back to the bit.
  if (s.triggersValid && button == kL2 && s.l2) return s.l2;
  if (s.triggersValid && button == kR2 && s.r2) return s.r2;
  return (s.buttons & button) ? 0x00 : 0xFF;
}

}  // namespace

PadFrame composePadFrame(const PadPortState& port, const PadSource& s) {
  PadFrame f{};
  f[1] = !port.analog ? 0x41 : (port.pressure ? 0x79 : 0x73);
  f[2] = static_cast<u8>(s.buttons & 0xFF);
  f[3] = static_cast<u8>(s.buttons >> 8);
  f[4] = s.rx;
  f[5] = s.ry;
  f[6] = s.lx;
  f[7] = s.ly;
  for (unsigned k = 0; k < 12; ++k) f[8 + k] = pressureByte(port, s, kPressureOrder[k]);
  return f;
}

void stickFromDirections(float x, float y, u8& outX, u8& outY) {
  const float len = std::sqrt(x * x + y * y);
  if (len > 1.0f) {
    x /= len;
    y /= len;
  }
  outX = axisToByte(x);
  outY = axisToByte(y);
}

}  // namespace pad
