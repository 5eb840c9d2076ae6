/*
 * Works out the status flags of multiply-add results and settles out-of-range values, on raw lane
 * bits and host floats. computeLaneFlags accepts ordinary results by their exponent and sends
 * borderline ones through evaluateLaneExact and classifyExactResult in double; packLaneFlags then
 * gathers the lane bytes into the MAC and status words. productStatus judges the multiplication
 * alone, for the sticky bits. Results hold only while a VuFloatMode guard keeps the host
 * truncating.
 */
#include "vu/vu_float.h"

#include <cmath>
#include <xmmintrin.h>

namespace halx::vu {

namespace {

// Two operands in this range cannot overflow or underflow when multiplied: the product's exponent
// lies between 66+66-127 = 5 and 188+188-127+1 = 250.
constexpr bool inSafeWindow(u32 v) {
  u32 e = exponentOf(v);
  return e >= 66 && e <= 188;
}
constexpr bool isZero(u32 v) { return (v & 0x7FFFFFFF) == 0; }

}  // namespace

u32 fusedMulAdd(u32 accIn, u32 a, u32 b, bool subtract) {
  double prod = static_cast<double>(f32(a)) * static_cast<double>(f32(b));
  double sum = subtract ? static_cast<double>(f32(accIn)) - prod
                        : static_cast<double>(f32(accIn)) + prod;
  return floatToBits(static_cast<float>(sum));
}

u8 classifyExactResult(double x, u32& lane) {
  u8 s = std::signbit(x) ? kFlagS : 0;
  u32 sign = s ? 0x80000000u : 0;
  double m = std::fabs(x);
  if (m == 0.0) {
    lane = sign;
    return kFlagZ | s;
  }
  if (m > kFloatMaxD) {
    lane = sign | kFloatMax;
    return kFlagO | s;
  }
  // A normal result leaves the lane as the caller computed it.
  if (m >= kMinNormalD) return s;
  lane = sign;
  return kFlagZ | kFlagU | s;
}

// Returns false only for kind None, leaving the caller just the result bits to judge by.
bool evaluateLaneExact(const FmacOperands& ops, int k, double& out) {
  if (ops.outerProduct && k == 3) {
    out = 0.0;
    return true;
  }
  double a = f32(clampFloat(ops.a[k]));
  double b = f32(clampFloat(ops.b[k]));
  double c = f32(clampFloat(ops.accIn[k]));
  switch (ops.kind) {
    case FmacKind::Add: out = a + b; return true;
    case FmacKind::Sub: out = a - b; return true;
    case FmacKind::Mul: out = a * b; return true;
    case FmacKind::Madd: out = std::fma(a, b, c); return true;
    case FmacKind::Msub: out = std::fma(-a, b, c); return true;
    default: return false;
  }
}

void computeLaneFlags(const FmacOperands& ops, Vec4& values, u8 mask, u8 flags[4]) {
  for (int k = 0; k < 4; ++k) {
    flags[k] = 0;
    if (!(mask & laneBit(k))) continue;
    u32 r = values[k];
    u32 e = exponentOf(r);
    u8 s = (r & 0x80000000u) ? kFlagS : 0;
    // Truncation turns an overflow into kFloatMax, so that value is ambiguous and needs the exact
    // path.
    if (e != 0 && e != 255 && (r & 0x7FFFFFFF) != kFloatMax) {
      flags[k] = s;
      continue;
    }
    // A zero may be a flushed underflow; with both operands zero or in the window it is a true
    // zero, so U stays clear.
    if (isZero(r) && !ops.accumulating && ops.kind != FmacKind::None) {
      auto safe = [](u32 v) { return exponentOf(v) == 0 || inSafeWindow(v); };
      if (safe(ops.a[k]) && safe(ops.b[k])) {
        flags[k] = kFlagZ | s;
        continue;
      }
    }
    double x;
    if (evaluateLaneExact(ops, k, x)) {
      flags[k] = classifyExactResult(x, values[k]);
      continue;
    }
    if (isZero(r)) {
      flags[k] = kFlagZ | s;
    } else if (e == 255) {
      flags[k] = kFlagO | s;
      values[k] = (r & 0x80000000u) | kFloatMax;
    } else if (e == 0) {
      flags[k] = kFlagZ | kFlagU | s;
      values[k] = r & 0x80000000u;
    } else {
      flags[k] = s;
    }
  }
}

u32 productStatus(const FmacOperands& ops, u8 mask) {
  if (!ops.productFlags) return 0;
  u32 out = 0;
  int lanes = ops.outerProduct ? 3 : 4;
  for (int k = 0; k < lanes; ++k) {
    if (!(mask & laneBit(k))) continue;
    u32 a = clampFloat(ops.a[k]), b = clampFloat(ops.b[k]);
    if (inSafeWindow(a) && inSafeWindow(b)) {
      if ((a ^ b) & 0x80000000u) out |= kFlagS;
      continue;
    }
    double prod = static_cast<double>(f32(a)) * static_cast<double>(f32(b));
    double m = std::fabs(prod);
    if (std::signbit(prod)) out |= kFlagS;
    if (m == 0.0) out |= kFlagZ;
    else if (m > kFloatMaxD) out |= kFlagO;
    else if (m < kMinNormalD) out |= kFlagZ | kFlagU;
  }
  return out;
}

void packLaneFlags(const u8 flags[4], u8 mask, u32& macOut, u32& statusOut) {
  u32 mac = 0, st = 0;
  for (int k = 0; k < 4; ++k) {
    if (!(mask & laneBit(k))) continue;
    u32 f = flags[k];
    // S on lane x, for example, sets MAC bit 1*4+3 = 7.
    int bit = 3 - k;  // x -> bit 3 of each nibble
    for (int n = 0; n < 4; ++n)
      if (f & (1u << n)) mac |= 1u << (n * 4 + bit);
    st |= f;
  }
  macOut = mac;
  statusOut = st & 0xF;
}

u32 clipJudgement(const Vec4& fs, u32 w) {
  // Positive floats order like integers and negative ones fall below m. With w = 1.0 and x = -2.0
  // only the flipped value exceeds m, giving j = 2. A w with zero exponent becomes the largest
  // denormal, so denormal coordinates never clip.
  i32 m = static_cast<i32>(exponentOf(w) == 0 ? 0x007FFFFFu : (w & 0x7FFFFFFFu));
  u32 j = 0;
  for (int k = 0; k < 3; ++k) {
    i32 v = static_cast<i32>(fs[k]);
    i32 flipped = static_cast<i32>(fs[k] ^ 0x80000000u);
    if (v > m) j |= 1u << (2 * k);
    if (flipped > m) j |= 2u << (2 * k);
  }
  return j;
}

VuFloatMode::VuFloatMode(bool exact) {
  saved_ = _mm_getcsr();
  wanted_ = exact ? 0x6000u : 0xE040u;
  if ((saved_ & 0xE040u) != wanted_) _mm_setcsr((saved_ & ~0xE040u) | wanted_);
}

VuFloatMode::~VuFloatMode() {
  // Repeats the constructor's test, so the register is restored only if it was changed.
  if ((saved_ & 0xE040u) != wanted_) _mm_setcsr(saved_);
}

}  // namespace halx::vu
