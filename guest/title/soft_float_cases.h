// What the soft-float oracle and benchmark share: the operands worth
// comparing and a rig that calls one guest routine (translated, or the
// table entry the profile's hook replaced) until it returns.
#pragma once

#include <vector>

#include "runtime/ps2_runtime.h"

// Doubles as bits: signed zeros, subnormals, normals near the ends and
// around 2^52..2^64, rounding ties, infinities, quiet and signalling NaNs.
const std::vector<u64>& softFloatOperands();
// Floats as bits, for the float-to-u64 routine.
const std::vector<u32>& softFloatSingles();

class SoftFloatRig {
 public:
  SoftFloatRig();
  // v0 after the routine at ctx.pc = pc, entered through fn, returned.
  u64 call(GuestFunction fn, u32 pc, u64 a0, u64 a1);
  u64 callWithFloat(GuestFunction fn, u32 pc, u32 f12);
  PS2Runtime& runtime() { return rt_; }

 private:
  u64 run(GuestFunction fn, u32 pc);
  PS2Runtime rt_;
  R5900Context ctx_{};
};
