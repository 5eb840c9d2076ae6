// VU float model: operand clamp, fused multiply-add, per-lane flags.
// All arithmetic here expects the host rounding mode set by VuFloatMode.
#pragma once

#include "vu/vu_types.h"

namespace halx::vu {

constexpr u32 kFloatMax = 0x7F7FFFFF;
constexpr double kFloatMaxD = 3.4028234663852886e38;
constexpr double kMinNormalD = 1.1754943508222875e-38;

constexpr u32 exponentOf(u32 v) { return (v >> 23) & 0xFF; }

// Infinity/NaN -> largest finite of its sign, denormal -> signed zero.
constexpr u32 clampFloat(u32 v) {
  u32 e = exponentOf(v);
  if (e == 255) return (v & 0x80000000u) | kFloatMax;
  if (e == 0) return v & 0x80000000u;
  return v;
}
inline Vec4 clampVector(const Vec4& v) {
  Vec4 r;
  for (int k = 0; k < 4; ++k) r[k] = clampFloat(v[k]);
  return r;
}
// The EFU's answer to a reciprocal of zero, kept as it is by the P clamp.
constexpr u32 kEfuLargest = 0x7FFFFFFF;
// Result clamp of FDIV/EFU: like clampFloat, but a zero stays as it is.
constexpr u32 clampResult(u32 v) {
  u32 e = exponentOf(v);
  if (e == 255) return (v & 0x80000000u) | kFloatMax;
  if (e == 0 && (v & 0x7FFFFF)) return v & 0x80000000u;
  return v;
}

inline float f32(u32 v) { return bitsToFloat(v); }

// acc + a*b (or acc - a*b) rounded once: the product is exact in double and
// truncation to double then to single equals one truncation to single.
u32 fusedMulAdd(u32 accIn, u32 a, u32 b, bool subtract);

// Lane flag byte bits.
constexpr u8 kFlagZ = 1, kFlagS = 2, kFlagU = 4, kFlagO = 8;

enum class FmacKind : u8 { None, Add, Sub, Mul, Madd, Msub };

// Operands of one upper arithmetic instruction, already clamped and, for
// the outer products, permuted so lane k reads a[k] and b[k].
struct FmacOperands {
  FmacKind kind = FmacKind::None;
  Vec4 a, b, accIn;
  bool accumulating = false;  // MADD/MSUB family, OPMSUB, OPMULA
  bool productFlags = false;  // the multiplication feeds the sticky bits
  bool outerProduct = false;  // OPMSUB/OPMULA: lane w is +0
};

u8 classifyExactResult(double x, u32& lane);
bool evaluateLaneExact(const FmacOperands& ops, int lane, double& out);
// Derives lane flag bytes for the masked lanes and normalises them in place.
void computeLaneFlags(const FmacOperands& ops, Vec4& values, u8 mask, u8 flags[4]);
u32 productStatus(const FmacOperands& ops, u8 mask);
// Packs lane bytes into (MAC, status nibble).
void packLaneFlags(const u8 flags[4], u8 mask, u32& macOut, u32& statusOut);

// Clip judgement of x, y, z against |w| on raw bits.
u32 clipJudgement(const Vec4& fs, u32 w);

// Sets round-toward-zero (and FTZ/DAZ in fast mode) for the guard's scope.
class VuFloatMode {
 public:
  explicit VuFloatMode(bool exact);
  ~VuFloatMode();
  VuFloatMode(const VuFloatMode&) = delete;
  VuFloatMode& operator=(const VuFloatMode&) = delete;

 private:
  unsigned saved_;
  unsigned wanted_;
};

}  // namespace halx::vu
