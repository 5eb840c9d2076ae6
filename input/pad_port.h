// A libpad port record, the DualShock 2 button word and the 32-byte pad
// frame built from a source of buttons, sticks and trigger levels.
#pragma once

#include "input/gamepad.h"

namespace pad {

// Bits of the button word (active low: 0 pressed).
enum PadButton : u16 {
  kSelect = 1u << 0, kL3 = 1u << 1, kR3 = 1u << 2, kStart = 1u << 3,
  kUp = 1u << 4, kRight = 1u << 5, kDown = 1u << 6, kLeft = 1u << 7,
  kL2 = 1u << 8, kR2 = 1u << 9, kL1 = 1u << 10, kR1 = 1u << 11,
  kTriangle = 1u << 12, kCircle = 1u << 13, kCross = 1u << 14, kSquare = 1u << 15,
};

constexpr unsigned kPadFrameSize = 32;
using PadFrame = std::array<u8, kPadFrameSize>;
constexpr u8 kStickCentre = 0x80;

enum PadState : u32 { kStateDisconnected = 0, kStateFindPad = 1, kStateExecCmd = 5, kStateStable = 6 };

struct PadPortState {
  u8 open = 0;
  u8 analog = 0;
  u8 pressure = 0;
  u8 fromOverride = 0;
  u8 fromAltSource = 0;  // reserved; always 0
  u8 frameValid = 0;
  u16 buttonMask = 0xFFFF;
  u32 dmaAddress = 0;
  u32 requestState = 0;
  u32 pendingState = 0;
  u16 sourceButtons = 0xFFFF;
  u8 sourceRX = kStickCentre, sourceRY = kStickCentre, sourceLX = kStickCentre, sourceLY = kStickCentre;
  u8 sourceL2 = 0, sourceR2 = 0;
  u16 triggersValid = 0;
  PadFrame lastFrame{};
  u32 readCount = 0;
  u32 lastReadAddress = 0;
  // Data byte 0 drives the small motor, byte 1 the large one, the rest nothing.
  std::array<u8, 6> actuatorAlign{0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
  u8 smallMotor = 0;
  u8 largeMotor = 0;
  u16 sentLarge = 0;  // last speeds handed to the host pad (value * 257)
  u16 sentSmall = 0;
  u8 motorSent = 0;
};

// What a frame is built from.
struct PadSource {
  u16 buttons = 0xFFFF;
  u8 rx = kStickCentre, ry = kStickCentre, lx = kStickCentre, ly = kStickCentre;
  u8 l2 = 0, r2 = 0;
  u16 triggersValid = 0;
};

// Frame bytes 1 and 8..19 depend on the mode flags and the button mask of
// the port; sticks and pressure bytes are written in every mode.
PadFrame composePadFrame(const PadPortState& port, const PadSource& source);

// -1..1 on each axis, longer than 1 scaled to length 1, as stick bytes.
void stickFromDirections(float x, float y, u8& outX, u8& outY);

}  // namespace pad
