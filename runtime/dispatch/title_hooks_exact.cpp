// Exact host versions of small guest routines: they compute the routine's
// result themselves and return to the caller without running it.
#include <algorithm>
#include <bit>
#include <cmath>

#include "runtime/dispatch/title_hook_support.h"
#include "runtime/ps2_runtime.h"

using namespace title_hooks;

namespace {

double doubleArg(const R5900Context* ctx, u32 index) { return std::bit_cast<double>(ctx->gpr[index].d[0]); }

bool isNanBits(u64 bits) { return (bits & ~(1ull << 63)) > 0x7FF0000000000000ull; }

// The bits of x op y as the host computes them, with the NaN operand chosen
// here (the first of x, y, quieted): a compiler may commute an addition and
// so keep the other payload. An invalid operation gives the host's default NaN.
u64 hostResult(u64 x, u64 y, double value) {
  if (isNanBits(x)) return x | (1ull << 51);
  if (isNanBits(y)) return y | (1ull << 51);
  return std::bit_cast<u64>(value);
}

// Truncation toward zero with the soft-float library's saturation: NaN and
// negatives give 0, 2^64 and above all ones. From 2^63 up the value is an
// integer already, so the subtraction is exact.
u64 toU64(double d) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (std::isnan(d) || d < 0) return 0;
  if (d >= 2 * kTwo63) return ~0ull;
  if (d >= kTwo63) return static_cast<u64>(static_cast<s64>(d - kTwo63)) + (1ull << 63);
  return static_cast<u64>(static_cast<s64>(d));
}

}  // namespace

void hookDoubleAdd(u8*, R5900Context* ctx, PS2Runtime*) {
  const u64 a0 = ctx->gpr[GPR_A0].d[0], a1 = ctx->gpr[GPR_A1].d[0];
  setV0(ctx, hostResult(a1, a0, doubleArg(ctx, GPR_A1) + doubleArg(ctx, GPR_A0)));
  returnToCaller(ctx);
}

void hookDoubleSub(u8*, R5900Context* ctx, PS2Runtime*) {
  const u64 a0 = ctx->gpr[GPR_A0].d[0], a1 = ctx->gpr[GPR_A1].d[0];
  setV0(ctx, hostResult(a0, a1, doubleArg(ctx, GPR_A0) - doubleArg(ctx, GPR_A1)));
  returnToCaller(ctx);
}

void hookDoubleToU64(u8*, R5900Context* ctx, PS2Runtime*) {
  setV0(ctx, toU64(doubleArg(ctx, GPR_A0)));
  returnToCaller(ctx);
}

void hookFloatToU64(u8*, R5900Context* ctx, PS2Runtime*) {
  setV0(ctx, toU64(static_cast<double>(ctx->fpr[12])));
  returnToCaller(ctx);
}

void hookIopHeapFree(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  const bool freed = runtime && runtime->iopFreeHeap(gpr32(ctx, GPR_A0));
  setV0(ctx, freed ? 0 : ~0ull);
  returnToCaller(ctx);
}

// a0: float angle out, a1: magnitude byte out, a2/a3: stick bytes (y, x).
void hookStickToAngle(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const u8 yByte = static_cast<u8>(gpr32(ctx, GPR_A2));
  const u8 xByte = static_cast<u8>(gpr32(ctx, GPR_A3));
  const int y = yByte - 128;
  const int x = xByte - 128;
  const float fy = static_cast<float>(y) / 127.0f;
  const float fx = static_cast<float>(x) / 127.0f;
  const float m = std::sqrt(fy * fy + fx * fx);
  float angle = 0.0f;
  u8 magnitude = 0;
  u64 v0 = 1;
  if (m > 0.015f && !(yByte == 128 && xByte == 128)) {
    const float scaled = std::clamp((m - 0.015f) * 1.0152284f, 0.0f, 1.0f);
    const long n = std::lround(scaled * 255.0f);
    if (n > 0) {
      // Negated as integers: a centred axis gives +0, not -0.
      angle = std::atan2(static_cast<float>(-y), static_cast<float>(x));
      magnitude = static_cast<u8>(std::min<long>(n, 255));
      v0 = 0;
    }
  }
  if (rdram) {
    writeGuest<float>(rdram, gpr32(ctx, GPR_A0), angle);
    writeGuest<u8>(rdram, gpr32(ctx, GPR_A1), magnitude);
  }
  setV0(ctx, v0);
  returnToCaller(ctx);
}
