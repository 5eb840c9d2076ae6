// Multimedia (MMI) lane operations on 128-bit registers, as translated code
// calls them: rd = op(rs, rt) on values (the caller has already read both
// sources, so rd may alias either). Lane 0 is the least significant; every
// operation defines all 128 bits of its result. Wrapping forms wrap,
// saturating forms saturate, and none raises a guest exception. The forms
// the title runs in inner loops are single SSE2 operations.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "runtime/memory/r5900_context.h"

namespace mmi {

// Register moves between the two 64-bit halves and a vector register (a
// copy through memory would stall on store forwarding).
inline __m128i vec(u128 v) {
  return _mm_set_epi64x(static_cast<long long>(v >> 64), static_cast<long long>(static_cast<u64>(v)));
}
inline u128 val(__m128i v) {
  const u64 lo = static_cast<u64>(_mm_cvtsi128_si64(v));
  const u64 hi = static_cast<u64>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
  return (u128{hi} << 64) | lo;
}
inline GuestReg128 reg(u128 v) {
  GuestReg128 r;
  r.q = v;
  return r;
}

// Lane-wise helpers for the forms without a single host instruction.
template <typename T, typename F>
inline u128 lanes(u128 a, u128 b, F f) {
  constexpr int n = 16 / sizeof(T);
  T x[n], y[n], z[n];
  std::memcpy(x, &a, 16);
  std::memcpy(y, &b, 16);
  for (int i = 0; i < n; ++i) z[i] = f(x[i], y[i]);
  u128 r;
  std::memcpy(&r, z, 16);
  return r;
}
template <typename Wide, typename T>
inline T saturate(Wide v) {
  return static_cast<T>(std::clamp<Wide>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// Vector forms: translated code keeps registers that 128-bit operations
// touch in vector locals and calls these on them directly.
namespace v {
inline __m128i paddw(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
inline __m128i psubw(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
inline __m128i paddh(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
inline __m128i psubh(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
inline __m128i paddb(__m128i a, __m128i b) { return _mm_add_epi8(a, b); }
inline __m128i psubb(__m128i a, __m128i b) { return _mm_sub_epi8(a, b); }
inline __m128i paddsh(__m128i a, __m128i b) { return _mm_adds_epi16(a, b); }
inline __m128i psubsh(__m128i a, __m128i b) { return _mm_subs_epi16(a, b); }
inline __m128i paddsb(__m128i a, __m128i b) { return _mm_adds_epi8(a, b); }
inline __m128i psubsb(__m128i a, __m128i b) { return _mm_subs_epi8(a, b); }
inline __m128i padduh(__m128i a, __m128i b) { return _mm_adds_epu16(a, b); }
inline __m128i psubuh(__m128i a, __m128i b) { return _mm_subs_epu16(a, b); }
inline __m128i paddub(__m128i a, __m128i b) { return _mm_adds_epu8(a, b); }
inline __m128i psubub(__m128i a, __m128i b) { return _mm_subs_epu8(a, b); }
// PADSBH: halfwords 0..3 subtract, 4..7 add (wrapping).
inline __m128i padsbh(__m128i a, __m128i b) {
  const __m128i d = _mm_sub_epi16(a, b), s = _mm_add_epi16(a, b);
  return _mm_unpackhi_epi64(_mm_unpacklo_epi64(d, d), s);
}
inline __m128i pcgtw(__m128i a, __m128i b) { return _mm_cmpgt_epi32(a, b); }
inline __m128i pcgth(__m128i a, __m128i b) { return _mm_cmpgt_epi16(a, b); }
inline __m128i pcgtb(__m128i a, __m128i b) { return _mm_cmpgt_epi8(a, b); }
inline __m128i pceqw(__m128i a, __m128i b) { return _mm_cmpeq_epi32(a, b); }
inline __m128i pceqh(__m128i a, __m128i b) { return _mm_cmpeq_epi16(a, b); }
inline __m128i pceqb(__m128i a, __m128i b) { return _mm_cmpeq_epi8(a, b); }
inline __m128i pmaxh(__m128i a, __m128i b) { return _mm_max_epi16(a, b); }
inline __m128i pminh(__m128i a, __m128i b) { return _mm_min_epi16(a, b); }
inline __m128i select(__m128i m, __m128i a, __m128i b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
inline __m128i pmaxw(__m128i a, __m128i b) { return select(_mm_cmpgt_epi32(a, b), a, b); }
inline __m128i pminw(__m128i a, __m128i b) { return select(_mm_cmpgt_epi32(a, b), b, a); }
// Absolute halfwords saturate: 0 - 0x8000 saturates to 0x7FFF.
inline __m128i pabsh(__m128i a) { return _mm_max_epi16(a, _mm_subs_epi16(_mm_setzero_si128(), a)); }
// Shifts (sa is the instruction's 5-bit field).
inline __m128i psllh(__m128i a, u32 sa) { return _mm_slli_epi16(a, static_cast<int>(sa & 15)); }
inline __m128i psrlh(__m128i a, u32 sa) { return _mm_srli_epi16(a, static_cast<int>(sa & 15)); }
inline __m128i psrah(__m128i a, u32 sa) { return _mm_srai_epi16(a, static_cast<int>(sa & 15)); }
inline __m128i psllw(__m128i a, u32 sa) { return _mm_slli_epi32(a, static_cast<int>(sa & 31)); }
inline __m128i psrlw(__m128i a, u32 sa) { return _mm_srli_epi32(a, static_cast<int>(sa & 31)); }
inline __m128i psraw(__m128i a, u32 sa) { return _mm_srai_epi32(a, static_cast<int>(sa & 31)); }
// Extend, interleave, pack: rt fills the even lanes.
inline __m128i pextlb(__m128i rs, __m128i rt) { return _mm_unpacklo_epi8(rt, rs); }
inline __m128i pextub(__m128i rs, __m128i rt) { return _mm_unpackhi_epi8(rt, rs); }
inline __m128i pextlh(__m128i rs, __m128i rt) { return _mm_unpacklo_epi16(rt, rs); }
inline __m128i pextuh(__m128i rs, __m128i rt) { return _mm_unpackhi_epi16(rt, rs); }
inline __m128i pextlw(__m128i rs, __m128i rt) { return _mm_unpacklo_epi32(rt, rs); }
inline __m128i pextuw(__m128i rs, __m128i rt) { return _mm_unpackhi_epi32(rt, rs); }
// Packs keep the low part of each lane (no saturation): masked lanes pack
// exactly through the unsigned-saturating host pack.
inline __m128i ppacb(__m128i rs, __m128i rt) {
  const __m128i m = _mm_set1_epi16(0x00FF);
  return _mm_packus_epi16(_mm_and_si128(rt, m), _mm_and_si128(rs, m));
}
// Halfwords that all fit a byte pack as they are.
inline __m128i ppacbBytes(__m128i rs, __m128i rt) { return _mm_packus_epi16(rt, rs); }
// (a + b + 1) >> 1 of two rows of zero-extended bytes, the low (upper) 8
// of each: the byte average, widened again.
inline __m128i averageBytesLow(__m128i a, __m128i b) { return _mm_unpacklo_epi8(_mm_avg_epu8(a, b), _mm_setzero_si128()); }
inline __m128i averageBytesHigh(__m128i a, __m128i b) { return _mm_unpackhi_epi8(_mm_avg_epu8(a, b), _mm_setzero_si128()); }
// Each word's low half sign-extended, so the signed pack keeps it unchanged.
inline __m128i ppach(__m128i rs, __m128i rt) {
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(rt, 16), 16), _mm_srai_epi32(_mm_slli_epi32(rs, 16), 16));
}
inline __m128i ppacw(__m128i rs, __m128i rt) {
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(rt), _mm_castsi128_ps(rs), _MM_SHUFFLE(2, 0, 2, 0)));
}
inline __m128i pinth(__m128i rs, __m128i rt) { return _mm_unpacklo_epi16(rt, _mm_unpackhi_epi64(rs, rs)); }
inline __m128i pinteh(__m128i rs, __m128i rt) {
  return _mm_or_si128(_mm_and_si128(rt, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(rs, 16));
}
inline __m128i pcpyld(__m128i rs, __m128i rt) { return _mm_unpacklo_epi64(rt, rs); }
inline __m128i pcpyud(__m128i rs, __m128i rt) { return _mm_unpackhi_epi64(rs, rt); }
inline __m128i pcpyh(__m128i rt) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(rt, 0), 0); }
// Lane permutations of rt (halfwords inside each doubleword, or words).
template <int A, int B, int C, int D>
inline __m128i permuteHalves(__m128i rt) {
  constexpr int m = A | (B << 2) | (C << 4) | (D << 6);
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(rt, m), m);
}
inline __m128i pexeh(__m128i rt) { return permuteHalves<2, 1, 0, 3>(rt); }
inline __m128i prevh(__m128i rt) { return permuteHalves<3, 2, 1, 0>(rt); }
inline __m128i pexch(__m128i rt) { return permuteHalves<0, 2, 1, 3>(rt); }
inline __m128i pexew(__m128i rt) { return _mm_shuffle_epi32(rt, _MM_SHUFFLE(3, 0, 1, 2)); }
inline __m128i pexcw(__m128i rt) { return _mm_shuffle_epi32(rt, _MM_SHUFFLE(3, 1, 2, 0)); }
inline __m128i prot3w(__m128i rt) { return _mm_shuffle_epi32(rt, _MM_SHUFFLE(3, 0, 2, 1)); }
inline __m128i pand(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
inline __m128i por(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
inline __m128i pxor(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
inline __m128i pnor(__m128i a, __m128i b) { return _mm_xor_si128(_mm_or_si128(a, b), _mm_set1_epi32(-1)); }
// QFSRV on SA's byte count k: bytes k..k+15 of low:high (low first). Two
// doubleword funnels of 64-bit lane shifts, picked by k / 8; a count of 64
// shifts everything out, so k = 0 and k = 8 need no case of their own.
inline __m128i qfsrv(__m128i high, __m128i low, u32 bytes) {
  const u32 k = bytes & 15u;
  const __m128i mid = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(low), _mm_castsi128_pd(high), 1));
  const __m128i a = k < 8 ? low : mid, b = k < 8 ? mid : high;
  const u32 bits = (k & 7u) * 8u;
  return _mm_or_si128(_mm_srl_epi64(a, _mm_cvtsi32_si128(static_cast<int>(bits))),
                      _mm_sll_epi64(b, _mm_cvtsi32_si128(static_cast<int>(64u - bits))));
}
// A register's low doubleword, and the register with it replaced (an
// integer instruction writes only the low 64 bits).
inline u64 low(__m128i q) { return static_cast<u64>(_mm_cvtsi128_si64(q)); }
inline __m128i withLow(__m128i q, u64 lo) {
  return _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(q), _mm_castsi128_pd(_mm_cvtsi64_si128(static_cast<long long>(lo)))));
}
inline __m128i load(const GuestReg128& r) { return _mm_load_si128(reinterpret_cast<const __m128i*>(&r)); }
inline void store(GuestReg128& r, __m128i q) { _mm_store_si128(reinterpret_cast<__m128i*>(&r), q); }
}  // namespace v

template <__m128i (*F)(__m128i, __m128i)>
inline u128 onVec(u128 a, u128 b) { return val(F(vec(a), vec(b))); }
template <__m128i (*F)(__m128i)>
inline u128 onVec(u128 a) { return val(F(vec(a))); }
template <__m128i (*F)(__m128i, u32)>
inline u128 onVec(u128 a, u32 sa) { return val(F(vec(a), sa)); }

// --- add and subtract ----------------------------------------------------------
inline u128 paddw(u128 a, u128 b) { return onVec<v::paddw>(a, b); }
inline u128 psubw(u128 a, u128 b) { return onVec<v::psubw>(a, b); }
inline u128 paddh(u128 a, u128 b) { return onVec<v::paddh>(a, b); }
inline u128 psubh(u128 a, u128 b) { return onVec<v::psubh>(a, b); }
inline u128 paddb(u128 a, u128 b) { return onVec<v::paddb>(a, b); }
inline u128 psubb(u128 a, u128 b) { return onVec<v::psubb>(a, b); }
inline u128 paddsh(u128 a, u128 b) { return onVec<v::paddsh>(a, b); }
inline u128 psubsh(u128 a, u128 b) { return onVec<v::psubsh>(a, b); }
inline u128 paddsb(u128 a, u128 b) { return onVec<v::paddsb>(a, b); }
inline u128 psubsb(u128 a, u128 b) { return onVec<v::psubsb>(a, b); }
inline u128 padduh(u128 a, u128 b) { return onVec<v::padduh>(a, b); }
inline u128 psubuh(u128 a, u128 b) { return onVec<v::psubuh>(a, b); }
inline u128 paddub(u128 a, u128 b) { return onVec<v::paddub>(a, b); }
inline u128 psubub(u128 a, u128 b) { return onVec<v::psubub>(a, b); }
inline u128 paddsw(u128 a, u128 b) {
  return lanes<s32>(a, b, [](s32 x, s32 y) { return saturate<s64, s32>(s64{x} + y); });
}
inline u128 psubsw(u128 a, u128 b) {
  return lanes<s32>(a, b, [](s32 x, s32 y) { return saturate<s64, s32>(s64{x} - y); });
}
inline u128 padduw(u128 a, u128 b) {
  return lanes<u32>(a, b, [](u32 x, u32 y) { return static_cast<u32>(std::min<u64>(u64{x} + y, 0xFFFFFFFFu)); });
}
inline u128 psubuw(u128 a, u128 b) { return lanes<u32>(a, b, [](u32 x, u32 y) { return x > y ? x - y : 0u; }); }
inline u128 padsbh(u128 a, u128 b) { return onVec<v::padsbh>(a, b); }

// --- compare, min, max, absolute ---------------------------------------------------
inline u128 pcgtw(u128 a, u128 b) { return onVec<v::pcgtw>(a, b); }
inline u128 pcgth(u128 a, u128 b) { return onVec<v::pcgth>(a, b); }
inline u128 pcgtb(u128 a, u128 b) { return onVec<v::pcgtb>(a, b); }
inline u128 pceqw(u128 a, u128 b) { return onVec<v::pceqw>(a, b); }
inline u128 pceqh(u128 a, u128 b) { return onVec<v::pceqh>(a, b); }
inline u128 pceqb(u128 a, u128 b) { return onVec<v::pceqb>(a, b); }
inline u128 pmaxh(u128 a, u128 b) { return onVec<v::pmaxh>(a, b); }
inline u128 pminh(u128 a, u128 b) { return onVec<v::pminh>(a, b); }
inline u128 pmaxw(u128 a, u128 b) { return onVec<v::pmaxw>(a, b); }
inline u128 pminw(u128 a, u128 b) { return onVec<v::pminw>(a, b); }
// Absolute values saturate: the most negative lane becomes the largest.
inline u128 pabsw(u128 a) {
  return lanes<s32>(a, a, [](s32 x, s32) { return x == INT32_MIN ? INT32_MAX : (x < 0 ? -x : x); });
}
inline u128 pabsh(u128 a) { return onVec<v::pabsh>(a); }

// --- shifts (sa is the instruction's 5-bit field) -------------------------------------
inline u128 psllh(u128 a, u32 sa) { return onVec<v::psllh>(a, sa); }
inline u128 psrlh(u128 a, u32 sa) { return onVec<v::psrlh>(a, sa); }
inline u128 psrah(u128 a, u32 sa) { return onVec<v::psrah>(a, sa); }
inline u128 psllw(u128 a, u32 sa) { return onVec<v::psllw>(a, sa); }
inline u128 psrlw(u128 a, u32 sa) { return onVec<v::psrlw>(a, sa); }
inline u128 psraw(u128 a, u32 sa) { return onVec<v::psraw>(a, sa); }
// Variable word shifts use words 0 and 2 of both operands; the 32-bit
// results are sign-extended into doublewords 0 and 1.
template <typename F>
inline u128 variableShift(u128 rt, u128 rs, F f) {
  const GuestReg128 t = reg(rt), s = reg(rs);
  GuestReg128 r;
  for (int i = 0; i < 2; ++i) r.sd[i] = static_cast<s32>(f(t.w[2 * i], s.w[2 * i] & 31));
  return r.q;
}
inline u128 psllvw(u128 rt, u128 rs) { return variableShift(rt, rs, [](u32 v, u32 s) { return v << s; }); }
inline u128 psrlvw(u128 rt, u128 rs) { return variableShift(rt, rs, [](u32 v, u32 s) { return v >> s; }); }
inline u128 psravw(u128 rt, u128 rs) {
  return variableShift(rt, rs, [](u32 v, u32 s) { return static_cast<u32>(static_cast<s32>(v) >> s); });
}

// --- extend, interleave, pack (rt fills the even lanes) -----------------------------
inline u128 pextlb(u128 rs, u128 rt) { return onVec<v::pextlb>(rs, rt); }
inline u128 pextub(u128 rs, u128 rt) { return onVec<v::pextub>(rs, rt); }
inline u128 pextlh(u128 rs, u128 rt) { return onVec<v::pextlh>(rs, rt); }
inline u128 pextuh(u128 rs, u128 rt) { return onVec<v::pextuh>(rs, rt); }
inline u128 pextlw(u128 rs, u128 rt) { return onVec<v::pextlw>(rs, rt); }
inline u128 pextuw(u128 rs, u128 rt) { return onVec<v::pextuw>(rs, rt); }
inline u128 ppacb(u128 rs, u128 rt) { return onVec<v::ppacb>(rs, rt); }
inline u128 ppach(u128 rs, u128 rt) { return onVec<v::ppach>(rs, rt); }
inline u128 ppacw(u128 rs, u128 rt) { return onVec<v::ppacw>(rs, rt); }
inline u128 pinth(u128 rs, u128 rt) { return onVec<v::pinth>(rs, rt); }  // upper halfwords of rs with lower of rt
inline u128 pinteh(u128 rs, u128 rt) { return onVec<v::pinteh>(rs, rt); }  // even halfwords, rt in the even lanes
inline u128 pcpyld(u128 rs, u128 rt) { return onVec<v::pcpyld>(rs, rt); }
inline u128 pcpyud(u128 rs, u128 rt) { return onVec<v::pcpyud>(rs, rt); }
inline u128 pcpyh(u128 rt) { return onVec<v::pcpyh>(rt); }
// 1-5-5-5 pixels: PEXT5 widens to 8-8-8-8 (alpha bit to bit 31, the rest
// shifted up by 3); PPAC5 narrows back, keeping the top bits.
inline u128 pext5(u128 rt) {
  GuestReg128 t = reg(rt), r;
  for (int i = 0; i < 4; ++i) {
    const u32 v = t.w[i];
    r.w[i] = ((v & 0x1F) << 3) | (((v >> 5) & 0x1F) << 11) | (((v >> 10) & 0x1F) << 19) | (((v >> 15) & 1) << 31);
  }
  return r.q;
}
inline u128 ppac5(u128 rt) {
  GuestReg128 t = reg(rt), r;
  for (int i = 0; i < 4; ++i) {
    const u32 v = t.w[i];
    r.w[i] = ((v >> 3) & 0x1F) | (((v >> 11) & 0x1F) << 5) | (((v >> 19) & 0x1F) << 10) | ((v >> 31) << 15);
  }
  return r.q;
}

// --- lane permutations of rt -----------------------------------------------------------
inline u128 pexeh(u128 rt) { return onVec<v::pexeh>(rt); }
inline u128 prevh(u128 rt) { return onVec<v::prevh>(rt); }
inline u128 pexch(u128 rt) { return onVec<v::pexch>(rt); }
inline u128 pexew(u128 rt) { return onVec<v::pexew>(rt); }
inline u128 pexcw(u128 rt) { return onVec<v::pexcw>(rt); }
inline u128 prot3w(u128 rt) { return onVec<v::prot3w>(rt); }

// --- logical --------------------------------------------------------------------------------
inline u128 pand(u128 a, u128 b) { return a & b; }
inline u128 por(u128 a, u128 b) { return a | b; }
inline u128 pxor(u128 a, u128 b) { return a ^ b; }
inline u128 pnor(u128 a, u128 b) { return ~(a | b); }

// PLZCW: leading bits equal to the sign bit, minus one, per word of rs's low 64.
inline u64 plzcw(u64 v) {
  return (u64(__builtin_clrsb(static_cast<s32>(v >> 32))) << 32) | u32(__builtin_clrsb(static_cast<s32>(v)));
}

// --- HI/LO lanes ---------------------------------------------------------------------------
// The 128-bit HI is hi (low 64) and hi1 (upper 64); LO likewise. The
// multiply family writes words of both and returns rd.
struct HiLo {
  u64& hi;
  u64& lo;
  u64& hi1;
  u64& lo1;
  u128 hi128() const { return (u128{hi1} << 64) | hi; }
  u128 lo128() const { return (u128{lo1} << 64) | lo; }
  void set(u128 h, u128 l) {
    hi = static_cast<u64>(h); hi1 = static_cast<u64>(h >> 64);
    lo = static_cast<u64>(l); lo1 = static_cast<u64>(l >> 64);
  }
};

u128 pmulth(u128 rs, u128 rt, HiLo hl);
u128 pmaddh(u128 rs, u128 rt, HiLo hl);
u128 pmsubh(u128 rs, u128 rt, HiLo hl);
u128 phmadh(u128 rs, u128 rt, HiLo hl);
u128 phmsbh(u128 rs, u128 rt, HiLo hl);
u128 pmultw(u128 rs, u128 rt, HiLo hl);
u128 pmultuw(u128 rs, u128 rt, HiLo hl);
u128 pmaddw(u128 rs, u128 rt, HiLo hl);
u128 pmadduw(u128 rs, u128 rt, HiLo hl);
u128 pmsubw(u128 rs, u128 rt, HiLo hl);
void pdivw(u128 rs, u128 rt, HiLo hl);
void pdivuw(u128 rs, u128 rt, HiLo hl);
void pdivbw(u128 rs, u128 rt, HiLo hl);
// PMFHL.fmt (fmt = the instruction's sa field: 0 LW, 1 UW, 2 SLW, 3 LH,
// 4 SH) and PMTHL.LW.
u128 pmfhl(u32 fmt, HiLo hl);
void pmthl(u128 rs, HiLo hl);

}  // namespace mmi

// SA holds a byte count 0..15. QFSRV: the low 16 bytes of the 32-byte value
// high:low shifted right by bytes & 15 whole bytes. Inline: loops set SA once
// and shift every row, so the branch is steady and no copy goes through memory.
inline u128 mmiQfsrv(u128 high, u128 low, u32 bytes) {
  const u32 bits = (bytes & 15u) * 8u;
  return bits == 0 ? low : (low >> bits) | (high << (128 - bits));
}
// SA writers: MTSA takes the count itself, MTSAB/MTSAH (rs ^ imm) as a
// byte/halfword offset.
inline u32 mmiSaFromCount(u32 rs) { return rs & 15u; }
inline u32 mmiSaFromByteOffset(u32 rs, u32 imm) { return (rs ^ imm) & 15u; }
inline u32 mmiSaFromHalfOffset(u32 rs, u32 imm) { return ((rs ^ imm) & 7u) * 2u; }
