/*
 * Holds the scalar recomputation that the inline vector rules fall back on when a result lane has
 * exponent 255, and the two tables behind control register moves. Ids below 16 go to the VI
 * registers in both tables; above that the read and write switches accept different sets of ids.
 */
#include "translated/vu0_macro.h"

GuestReg128 vu0LaneOp(const GuestReg128& a, const GuestReg128& b, int op) {
  GuestReg128 r;
  for (int i = 0; i < 4; ++i) {
    if (op == 0) r.f[i] = ps2FpuAddSlow(a.f[i], b.f[i]);
    else if (op == 1) r.f[i] = ps2FpuSubSlow(a.f[i], b.f[i]);
    else r.f[i] = ps2FpuMulSlow(a.f[i], b.f[i]);
  }
  return r;
}

GuestReg128 vu0AddClamped(const GuestReg128& a, const GuestReg128& b) { return vu0::add(a, b); }

namespace {
// Going through s32 copies bit 31 into the upper half: 0x80000104 becomes 0xFFFFFFFF80000104.
u64 signExtend(u32 v) { return static_cast<u64>(s64{static_cast<s32>(v)}); }
}  // namespace

u64 vu0ReadControl(const R5900Context* ctx, u32 id) {
  if (id < 16) return ctx->vi[id];
  switch (id) {
    case 16: return ctx->vuStatusFlag;
    case 17: return signExtend(ctx->vuMacFlag);
    case 18: return ctx->vuClipFlag & 0xFFFFFFu;
    case 20: return signExtend(ctx->vuR[0]);
    case 21: return signExtend(fpuBits(ctx->vuI));
    case 22: return signExtend(fpuBits(ctx->vuQ));
    // Byte address to instruction index: 0x1F8 gives 0x3F.
    case 26: return (ctx->vuTpc >> 3) & 0xFFFFu;
    case 27: return signExtend(ctx->vuCmsar0);
    case 28: return signExtend(ctx->vuFbrst);
    case 29: return signExtend(ctx->vpuStat);
    default: return 0;
  }
}

void vu0WriteControl(R5900Context* ctx, u32 id, u32 value) {
  if (id < 16) {
    vu0SetVi(ctx, id, value);
    return;
  }
  switch (id) {
    case 16: ctx->vuStatusFlag = static_cast<u16>(value); break;
    case 18: ctx->vuClipFlag = value & 0xFFFFFFu; break;
    // Stored raw; randomNext and randomValue mask it when they use it.
    case 20: for (u32& w : ctx->vuR) w = value; break;
    case 21: ctx->vuI = fpuFloat(value); break;
    case 22: ctx->vuQ = fpuFloat(value); break;
    case 27: ctx->vuCmsar0 = value; break;
    // Only the D and T enables of both units survive; reset and
    // force-break requests are dropped.
    case 28: ctx->vuFbrst = value & VU_FBRST_ENABLE_MASK; break;
    default: break;  // 17 (MAC) and the rest are not written
  }
}
