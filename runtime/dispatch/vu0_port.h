// What the VCALLMS bridge needs of VU0: its register state and a
// microprogram start. The vector-unit subsystem implements it; tests attach
// doubles.
#pragma once

#include "runtime/memory/r5900_context.h"

// The VU0 register fields the bridge copies, in the unit's order.
struct Vu0RegisterState {
  GuestReg128 vf[32];
  u32 vi[16];
  GuestReg128 acc;
  u32 q, p, i, r;  // f32 bit patterns
  u32 pc;
  u32 macFlag;
  u32 clipFlag;
  u32 statusFlag;
  u8 dBitEnable;
  u8 tBitEnable;
  u8 stoppedByDBit;
  u8 stoppedByTBit;
  u32 itop;
  u32 runState[4];  // cleared before every start
};

class Vu0Port {
 public:
  virtual ~Vu0Port() = default;
  virtual Vu0RegisterState& registers() = 0;
  // Runs from start (bytes) until the program ends, a D/T stop or stepLimit.
  virtual void startMicroprogram(u8* micro, u32 microSize, u8* data, u32 dataSize, PS2Runtime* runtime,
                                 u32 start, u32 top, u32 itop, u32 stepLimit) = 0;
};
