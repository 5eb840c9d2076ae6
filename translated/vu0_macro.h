// VU0 macro mode (COP2 in the EE's instruction stream) as translated code
// runs it on the context's VU0 registers: the console's float rules lane by
// lane, field-masked writes, the float/fixed conversions and the control
// register tables. Macro arithmetic leaves the MAC, status and clipping
// flags alone; only results with exponent 255 leave the inline path.
#pragma once

#include <emmintrin.h>

#include <cstring>

#include "runtime/memory/r5900_context.h"
#include "translated/float_window.h"
#include "translated/fpu_lanes.h"
#include "translated/fpu_semantics.h"

// Field bits of an instruction (bits 21..24): x is 8, y 4, z 2, w 1.
constexpr u32 VU_FIELD_X = 8, VU_FIELD_Y = 4, VU_FIELD_Z = 2, VU_FIELD_W = 1;
constexpr u32 VU_FBRST_ENABLE_MASK = 0xC0C;
constexpr u32 VU0_MICRO_SIZE = 4096;

// Lane op of the slow path: 0 add, 1 subtract, anything else multiply; each
// lane through the FPU slow helper.
GuestReg128 vu0LaneOp(const GuestReg128& a, const GuestReg128& b, int op);
// Out-of-line copy of the addition rule.
GuestReg128 vu0AddClamped(const GuestReg128& a, const GuestReg128& b);

namespace vu0 {

// Vector forms: translated code keeps VF registers and ACC in __m128
// locals and runs the lane rules four wide on them.
namespace v {
inline __m128 load(const GuestReg128& r) { return _mm_load_ps(r.f); }
inline void store(GuestReg128& r, __m128 x) { _mm_store_ps(r.f, x); }
inline GuestReg128 reg(__m128 x) {
  GuestReg128 r;
  store(r, x);
  return r;
}
inline __m128 vec(const GuestReg128& r) { return load(r); }
inline __m128i bits(__m128 x) { return _mm_castps_si128(x); }
// The add, subtract and multiply rules: any result lane with exponent 255
// sends all four lanes through the slow path; otherwise result lanes with
// exponent 0 keep only their sign.
template <int Op>
inline __m128 hostOp(__m128 a, __m128 b) {
  return Op == 0 ? _mm_add_ps(a, b) : Op == 1 ? _mm_sub_ps(a, b) : _mm_mul_ps(a, b);
}
inline __m128i exponent(__m128 r) { return _mm_and_si128(bits(r), _mm_set1_epi32(0x7F800000)); }
inline __m128i exponent255(__m128i e) { return _mm_cmpeq_epi32(e, _mm_set1_epi32(0x7F800000)); }
inline __m128 flush(__m128 r, __m128i e) {
  const __m128i keep = _mm_and_si128(_mm_cmpeq_epi32(e, _mm_setzero_si128()), _mm_set1_epi32(0x7FFFFFFF));
  return _mm_castsi128_ps(_mm_andnot_si128(keep, bits(r)));
}
// The slow path as a plain call; translated code passes its own, which
// keeps every register across the call.
struct LaneOpCall {
  template <int Op>
  static __m128 run(__m128 a, __m128 b) { return vec(vu0LaneOp(reg(a), reg(b), Op)); }
};
// The rule on a host result r of a and b.
template <int Op, typename Slow>
inline __m128 ruleOn(__m128 r, __m128 a, __m128 b) {
  const __m128i e = exponent(r);
  if (__builtin_expect(_mm_movemask_epi8(exponent255(e)) != 0, 0)) return Slow::template run<Op>(a, b);
  return flush(r, e);
}
// A result whose lanes are all zeros or have exponents 1..254 is its own
// rule's answer (flushing a zero keeps it): one test of the fpu_lanes.h
// kind spares the exponent masks on that common path.
template <int Op, typename Slow = LaneOpCall>
inline __m128 rule(__m128 a, __m128 b) {
  const __m128 r = hostOp<Op>(a, b);
  if (__builtin_expect(!fpuLanesNeedSlowPath(r), 1)) return r;
  return ruleOn<Op, Slow>(r, a, b);
}
template <typename Slow = LaneOpCall>
inline __m128 add(__m128 a, __m128 b) { return rule<0, Slow>(a, b); }
template <typename Slow = LaneOpCall>
inline __m128 sub(__m128 a, __m128 b) { return rule<1, Slow>(a, b); }
template <typename Slow = LaneOpCall>
inline __m128 mul(__m128 a, __m128 b) { return rule<2, Slow>(a, b); }
// VMADD/VMSUB: the product rounded by the mul rule, then the add (subtract)
// rule. Where neither the product nor the plain sum has a lane the test
// flags, the product needs no flush and the sum is the answer. Otherwise
// the flushed product goes into the sum, and one test covers both steps:
// an exponent-255 product makes that lane of the sum exponent 255 too
// (infinity or NaN); without any, the flushed product is what the mul rule
// gives; with any, both steps run again by their rules.
template <int Op, typename Slow>
inline __m128 accumulate(__m128 acc, __m128 a, __m128 b) {
  const __m128 p = _mm_mul_ps(a, b);
  const __m128 plain = hostOp<Op>(acc, p);
  if (__builtin_expect(!fpuLanesNeedSlowPath(p, plain), 1)) return plain;
  const __m128i ep = exponent(p);
  const __m128 r = hostOp<Op>(acc, flush(p, ep));
  const __m128i er = exponent(r);
  if (__builtin_expect(_mm_movemask_epi8(exponent255(er)) != 0, 0)) return rule<Op, Slow>(acc, mul<Slow>(a, b));
  return flush(r, er);
}
template <typename Slow = LaneOpCall>
inline __m128 madd(__m128 acc, __m128 a, __m128 b) { return accumulate<0, Slow>(acc, a, b); }
template <typename Slow = LaneOpCall>
inline __m128 msub(__m128 acc, __m128 a, __m128 b) { return accumulate<1, Slow>(acc, a, b); }
template <int Lane>
inline __m128 broadcast(__m128 x) { return _mm_shuffle_ps(x, x, _MM_SHUFFLE(Lane, Lane, Lane, Lane)); }
// Lanes not selected by the field (x is 8, lane 0) keep dst's value.
template <u32 Field>
inline __m128 writeFields(__m128 dst, __m128 x) {
  if constexpr (Field == 15) return x;
  const __m128 m = _mm_castsi128_ps(_mm_set_epi32(Field & 1 ? -1 : 0, Field & 2 ? -1 : 0, Field & 4 ? -1 : 0,
                                                  Field & 8 ? -1 : 0));
  return _mm_or_ps(_mm_and_ps(m, x), _mm_andnot_ps(m, dst));
}
}  // namespace v

inline GuestReg128 add(const GuestReg128& a, const GuestReg128& b) { return v::reg(v::add(v::vec(a), v::vec(b))); }
inline GuestReg128 sub(const GuestReg128& a, const GuestReg128& b) { return v::reg(v::sub(v::vec(a), v::vec(b))); }
inline GuestReg128 mul(const GuestReg128& a, const GuestReg128& b) { return v::reg(v::mul(v::vec(a), v::vec(b))); }
inline GuestReg128 madd(const GuestReg128& acc, const GuestReg128& a, const GuestReg128& b) {
  return v::reg(v::madd(v::vec(acc), v::vec(a), v::vec(b)));
}
inline GuestReg128 msub(const GuestReg128& acc, const GuestReg128& a, const GuestReg128& b) {
  return v::reg(v::msub(v::vec(acc), v::vec(a), v::vec(b)));
}

inline GuestReg128 broadcast(const GuestReg128& v, int lane) {
  GuestReg128 r;
  for (int i = 0; i < 4; ++i) r.w[i] = v.w[lane];
  return r;
}
inline GuestReg128 broadcast(float f) {
  GuestReg128 r;
  for (int i = 0; i < 4; ++i) r.f[i] = f;
  return r;
}
// Lanes not selected by the field keep dst's value.
inline void writeFields(GuestReg128& dst, const GuestReg128& v, u32 field) {
  for (int i = 0; i < 4; ++i)
    if (field & (8u >> i)) dst.w[i] = v.w[i];
}

// VMAX/VMINI order lanes as sign-magnitude numbers (FPU MAX.S/MIN.S rule).
inline GuestReg128 max(const GuestReg128& a, const GuestReg128& b) {
  GuestReg128 r;
  for (int i = 0; i < 4; ++i) r.f[i] = ps2FpuMax(a.f[i], b.f[i]);
  return r;
}
inline GuestReg128 mini(const GuestReg128& a, const GuestReg128& b) {
  GuestReg128 r;
  for (int i = 0; i < 4; ++i) r.f[i] = ps2FpuMin(a.f[i], b.f[i]);
  return r;
}
inline GuestReg128 abs(GuestReg128 a) {
  for (int i = 0; i < 4; ++i) a.w[i] &= 0x7FFFFFFFu;
  return a;
}
// VMR32: rotate lanes by one (x <- y, y <- z, z <- w, w <- x).
inline GuestReg128 rotate(const GuestReg128& a) {
  GuestReg128 r;
  r.w[0] = a.w[1]; r.w[1] = a.w[2]; r.w[2] = a.w[3]; r.w[3] = a.w[0];
  return r;
}
// Outer product terms: fs.yzx x ft.zxy (w lane unused; callers mask xyz).
inline GuestReg128 outerProduct(const GuestReg128& s, const GuestReg128& t) {
  GuestReg128 a, b;
  a.w[0] = s.w[1]; a.w[1] = s.w[2]; a.w[2] = s.w[0]; a.w[3] = 0;
  b.w[0] = t.w[2]; b.w[1] = t.w[0]; b.w[2] = t.w[1]; b.w[3] = 0;
  return mul(a, b);
}

// VFTOIn: lane x 2^n on the host, truncated toward zero; values outside
// [-2^31, 2^31) and exponent-255 patterns give 0x80000000.
inline u32 floatToFixed(float f, int fractionBits) {
  const float scaled = f * static_cast<float>(1 << fractionBits);
  if (!(scaled >= -2147483648.0f && scaled < 2147483648.0f)) return 0x80000000u;
  return static_cast<u32>(static_cast<s32>(scaled));
}
inline GuestReg128 ftoi(const GuestReg128& v, int fractionBits) {
  GuestReg128 r;
  for (int i = 0; i < 4; ++i) r.w[i] = floatToFixed(v.f[i], fractionBits);
  return r;
}
// VITOFn: to nearest, then x 2^-n.
inline GuestReg128 itof(const GuestReg128& v, int fractionBits) {
  GuestReg128 r;
  const float scale = 1.0f / static_cast<float>(1 << fractionBits);
  for (int i = 0; i < 4; ++i) {
    r.f[i] = static_cast<float>(v.sw[i]);
    if (fractionBits) r.f[i] *= scale;
  }
  return r;
}

// VDIV/VSQRT/VRSQRT write Q by the FPU rules (no status flags).
inline float div(float a, float b) { return ps2FpuDiv(a, b); }
inline float sqrt(float a) { return ps2FpuSqrt(a); }
inline float rsqrt(float a, float b) { return ps2FpuDiv(a, ps2FpuSqrt(b)); }

// VCLIP: x, y, z against +-|w| as sign-magnitude integers (|w| with
// exponent 0 counts as 0x7FFFFF); the judgement enters the flag at once.
inline void clip(R5900Context* ctx, const GuestReg128& s, const GuestReg128& t) {
  const s32 m = static_cast<s32>((t.w[3] & 0x7F800000u) == 0 ? 0x007FFFFFu : (t.w[3] & 0x7FFFFFFFu));
  u32 j = 0;
  for (int k = 0; k < 3; ++k) {
    if (static_cast<s32>(s.w[k]) > m) j |= 1u << (2 * k);
    if (static_cast<s32>(s.w[k] ^ 0x80000000u) > m) j |= 2u << (2 * k);
  }
  ctx->vuClipFlag = ((ctx->vuClipFlag << 6) | j) & 0xFFFFFFu;
  ctx->vuClipFlagCopy = ctx->vuClipFlag;
}

// R keeps 23 random bits under the exponent of 1.0, in all four lanes.
inline u32 randomMasked(u32 v) { return (v & 0x7FFFFFu) | 0x3F800000u; }
inline void randomSet(R5900Context* ctx, u32 v) {
  for (u32& w : ctx->vuR) w = randomMasked(v);
}
inline void randomNext(R5900Context* ctx) {
  const u32 r = randomMasked(ctx->vuR[0]);
  randomSet(ctx, ((r & 0x3FFFFFu) << 1) | (((r >> 4) ^ (r >> 22)) & 1u));
}
inline GuestReg128 randomValue(const R5900Context* ctx) {
  GuestReg128 v;
  for (u32& w : v.w) w = randomMasked(ctx->vuR[0]);
  return v;
}

// VU0 data memory from macro mode: the quadword at ((VI & 0xFFFF) x 16)
// wrapped into 4 KiB. Without data memory nothing is read or written.
inline u8* quadAt(u8* data, u32 vi) { return data + (((vi & 0xFFFFu) * 16u) & (VU0_MICRO_SIZE - 1)); }
inline void loadQuad(R5900Context* ctx, u8* data, u32 ft, u32 vi, u32 field) {
  GuestReg128 v;
  std::memcpy(v.w, quadAt(data, vi), 16);
  if (ft) writeFields(ctx->vf[ft], v, field);
}
inline void storeQuad(R5900Context* ctx, u8* data, u32 fs, u32 vi, u32 field) {
  GuestReg128 v;
  std::memcpy(v.w, quadAt(data, vi), 16);
  writeFields(v, ctx->vf[fs], field);
  std::memcpy(quadAt(data, vi), v.w, 16);
}
// VLQI/VSQI use VI and then step it up; VLQD/VSQD step it down first.
// VI0 never steps.
template <bool Store, int Step>
inline void accessStepped(R5900Context* ctx, u8* data, u32 vf, u32 vi, u32 field) {
  if (Step < 0 && vi) ctx->vi[vi] = static_cast<u16>(ctx->vi[vi] - 1);
  if (data) (Store ? storeQuad : loadQuad)(ctx, data, vf, ctx->vi[vi], field);
  if (Step > 0 && vi) ctx->vi[vi] = static_cast<u16>(ctx->vi[vi] + 1);
}
inline void loadIncrement(R5900Context* c, u8* d, u32 ft, u32 is, u32 f) { accessStepped<false, 1>(c, d, ft, is, f); }
inline void loadDecrement(R5900Context* c, u8* d, u32 ft, u32 is, u32 f) { accessStepped<false, -1>(c, d, ft, is, f); }
inline void storeIncrement(R5900Context* c, u8* d, u32 fs, u32 it, u32 f) { accessStepped<true, 1>(c, d, fs, it, f); }
inline void storeDecrement(R5900Context* c, u8* d, u32 fs, u32 it, u32 f) { accessStepped<true, -1>(c, d, fs, it, f); }
// VILWR: the first lane of the field (x first), low 16 bits; VISWR: VI's
// 16 bits into every lane of the field.
inline void loadInteger(R5900Context* ctx, u8* data, u32 it, u32 is, u32 field) {
  if (!data || it == 0) return;
  const int lane = field & 8 ? 0 : field & 4 ? 1 : field & 2 ? 2 : 3;
  u32 w;
  std::memcpy(&w, quadAt(data, ctx->vi[is]) + 4 * lane, 4);
  ctx->vi[it] = static_cast<u16>(w);
}
inline void storeInteger(R5900Context* ctx, u8* data, u32 it, u32 is, u32 field) {
  if (!data) return;
  u8* q = quadAt(data, ctx->vi[is]);
  const u32 v = ctx->vi[it] & 0xFFFFu;
  for (int k = 0; k < 4; ++k)
    if (field & (8u >> k)) std::memcpy(q + 4 * k, &v, 4);
}

}  // namespace vu0

// CFC2 rt, id: the value for rt's low 64 bits. Unlisted ids read 0.
u64 vu0ReadControl(const R5900Context* ctx, u32 id);
// CTC2 rt, id (low 32 bits of rt). Unlisted ids are ignored.
void vu0WriteControl(R5900Context* ctx, u32 id, u32 value);
// Start addresses in bytes: VCALLMSR from CMSAR0, VCALLMS from its
// 15-bit immediate (an instruction index).
inline u32 vu0MsrAddress(const R5900Context* ctx) { return ((ctx->vuCmsar0 & 0xFFFF) & 0x1FF) * 8; }
inline u32 vu0MsAddress(u32 imm15) { return (imm15 & 0x7FFF) * 8; }
// VI writes: VI0 stays 0, values keep 16 bits.
inline void vu0SetVi(R5900Context* ctx, u32 index, u32 value) {
  if ((index & 15) != 0) ctx->vi[index & 15] = static_cast<u16>(value);
}
