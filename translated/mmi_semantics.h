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

// --- add and subtract ----------------------------------------------------------
inline u128 paddw(u128 a, u128 b) { return val(_mm_add_epi32(vec(a), vec(b))); }
inline u128 psubw(u128 a, u128 b) { return val(_mm_sub_epi32(vec(a), vec(b))); }
inline u128 paddh(u128 a, u128 b) { return val(_mm_add_epi16(vec(a), vec(b))); }
inline u128 psubh(u128 a, u128 b) { return val(_mm_sub_epi16(vec(a), vec(b))); }
inline u128 paddb(u128 a, u128 b) { return val(_mm_add_epi8(vec(a), vec(b))); }
inline u128 psubb(u128 a, u128 b) { return val(_mm_sub_epi8(vec(a), vec(b))); }
inline u128 paddsh(u128 a, u128 b) { return val(_mm_adds_epi16(vec(a), vec(b))); }
inline u128 psubsh(u128 a, u128 b) { return val(_mm_subs_epi16(vec(a), vec(b))); }
inline u128 paddsb(u128 a, u128 b) { return val(_mm_adds_epi8(vec(a), vec(b))); }
inline u128 psubsb(u128 a, u128 b) { return val(_mm_subs_epi8(vec(a), vec(b))); }
inline u128 padduh(u128 a, u128 b) { return val(_mm_adds_epu16(vec(a), vec(b))); }
inline u128 psubuh(u128 a, u128 b) { return val(_mm_subs_epu16(vec(a), vec(b))); }
inline u128 paddub(u128 a, u128 b) { return val(_mm_adds_epu8(vec(a), vec(b))); }
inline u128 psubub(u128 a, u128 b) { return val(_mm_subs_epu8(vec(a), vec(b))); }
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
// PADSBH: halfwords 0..3 subtract, 4..7 add (wrapping).
inline u128 padsbh(u128 a, u128 b) {
  const __m128i d = _mm_sub_epi16(vec(a), vec(b)), s = _mm_add_epi16(vec(a), vec(b));
  return val(_mm_unpackhi_epi64(_mm_unpacklo_epi64(d, d), s));
}

// --- compare, min, max, absolute ---------------------------------------------------
inline u128 pcgtw(u128 a, u128 b) { return val(_mm_cmpgt_epi32(vec(a), vec(b))); }
inline u128 pcgth(u128 a, u128 b) { return val(_mm_cmpgt_epi16(vec(a), vec(b))); }
inline u128 pcgtb(u128 a, u128 b) { return val(_mm_cmpgt_epi8(vec(a), vec(b))); }
inline u128 pceqw(u128 a, u128 b) { return val(_mm_cmpeq_epi32(vec(a), vec(b))); }
inline u128 pceqh(u128 a, u128 b) { return val(_mm_cmpeq_epi16(vec(a), vec(b))); }
inline u128 pceqb(u128 a, u128 b) { return val(_mm_cmpeq_epi8(vec(a), vec(b))); }
inline u128 pmaxh(u128 a, u128 b) { return val(_mm_max_epi16(vec(a), vec(b))); }
inline u128 pminh(u128 a, u128 b) { return val(_mm_min_epi16(vec(a), vec(b))); }
inline u128 pmaxw(u128 a, u128 b) { return lanes<s32>(a, b, [](s32 x, s32 y) { return std::max(x, y); }); }
inline u128 pminw(u128 a, u128 b) { return lanes<s32>(a, b, [](s32 x, s32 y) { return std::min(x, y); }); }
// Absolute values saturate: the most negative lane becomes the largest.
inline u128 pabsw(u128 a) {
  return lanes<s32>(a, a, [](s32 x, s32) { return x == INT32_MIN ? INT32_MAX : (x < 0 ? -x : x); });
}
inline u128 pabsh(u128 a) {
  return lanes<s16>(a, a, [](s16 x, s16) { return static_cast<s16>(x == INT16_MIN ? INT16_MAX : (x < 0 ? -x : x)); });
}

// --- shifts (sa is the instruction's 5-bit field) -------------------------------------
inline u128 psllh(u128 a, u32 sa) { return val(_mm_slli_epi16(vec(a), static_cast<int>(sa & 15))); }
inline u128 psrlh(u128 a, u32 sa) { return val(_mm_srli_epi16(vec(a), static_cast<int>(sa & 15))); }
inline u128 psrah(u128 a, u32 sa) { return val(_mm_srai_epi16(vec(a), static_cast<int>(sa & 15))); }
inline u128 psllw(u128 a, u32 sa) { return val(_mm_slli_epi32(vec(a), static_cast<int>(sa & 31))); }
inline u128 psrlw(u128 a, u32 sa) { return val(_mm_srli_epi32(vec(a), static_cast<int>(sa & 31))); }
inline u128 psraw(u128 a, u32 sa) { return val(_mm_srai_epi32(vec(a), static_cast<int>(sa & 31))); }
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
inline u128 pextlb(u128 rs, u128 rt) { return val(_mm_unpacklo_epi8(vec(rt), vec(rs))); }
inline u128 pextub(u128 rs, u128 rt) { return val(_mm_unpackhi_epi8(vec(rt), vec(rs))); }
inline u128 pextlh(u128 rs, u128 rt) { return val(_mm_unpacklo_epi16(vec(rt), vec(rs))); }
inline u128 pextuh(u128 rs, u128 rt) { return val(_mm_unpackhi_epi16(vec(rt), vec(rs))); }
inline u128 pextlw(u128 rs, u128 rt) { return val(_mm_unpacklo_epi32(vec(rt), vec(rs))); }
inline u128 pextuw(u128 rs, u128 rt) { return val(_mm_unpackhi_epi32(vec(rt), vec(rs))); }
// Packs keep the low part of each lane (no saturation): masked lanes pack
// exactly through the unsigned-saturating host pack.
inline u128 ppacb(u128 rs, u128 rt) {
  const __m128i m = _mm_set1_epi16(0x00FF);
  return val(_mm_packus_epi16(_mm_and_si128(vec(rt), m), _mm_and_si128(vec(rs), m)));
}
inline u128 ppach(u128 rs, u128 rt) {
  // Sign-extend each word's low half so the signed pack keeps it unchanged.
  const __m128i t = _mm_srai_epi32(_mm_slli_epi32(vec(rt), 16), 16);
  const __m128i s = _mm_srai_epi32(_mm_slli_epi32(vec(rs), 16), 16);
  return val(_mm_packs_epi32(t, s));
}
inline u128 ppacw(u128 rs, u128 rt) {
  const GuestReg128 s = reg(rs), t = reg(rt);
  GuestReg128 r;
  r.w[0] = t.w[0]; r.w[1] = t.w[2]; r.w[2] = s.w[0]; r.w[3] = s.w[2];
  return r.q;
}
inline u128 pinth(u128 rs, u128 rt) {  // upper halfwords of rs with lower of rt
  return val(_mm_unpacklo_epi16(vec(rt), _mm_unpackhi_epi64(vec(rs), vec(rs))));
}
inline u128 pinteh(u128 rs, u128 rt) {  // even halfwords, rt in the even lanes
  const __m128i m = _mm_set1_epi32(0xFFFF);
  return val(_mm_or_si128(_mm_and_si128(vec(rt), m), _mm_slli_epi32(vec(rs), 16)));
}
inline u128 pcpyld(u128 rs, u128 rt) { return val(_mm_unpacklo_epi64(vec(rt), vec(rs))); }
inline u128 pcpyud(u128 rs, u128 rt) { return val(_mm_unpackhi_epi64(vec(rs), vec(rt))); }
inline u128 pcpyh(u128 rt) {
  const GuestReg128 t = reg(rt);
  GuestReg128 r;
  for (int i = 0; i < 4; ++i) { r.h[i] = t.h[0]; r.h[4 + i] = t.h[4]; }
  return r.q;
}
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
template <int A, int B, int C, int D>
inline u128 permuteHalves(u128 rt) {  // halfword order inside each 64-bit half
  const GuestReg128 t = reg(rt);
  GuestReg128 r;
  for (int k = 0; k < 2; ++k) {
    r.h[4 * k + 0] = t.h[4 * k + A]; r.h[4 * k + 1] = t.h[4 * k + B];
    r.h[4 * k + 2] = t.h[4 * k + C]; r.h[4 * k + 3] = t.h[4 * k + D];
  }
  return r.q;
}
inline u128 pexeh(u128 rt) { return permuteHalves<2, 1, 0, 3>(rt); }
inline u128 prevh(u128 rt) { return permuteHalves<3, 2, 1, 0>(rt); }
inline u128 pexch(u128 rt) { return permuteHalves<0, 2, 1, 3>(rt); }
template <int A, int B, int C, int D>
inline u128 permuteWords(u128 rt) {
  const GuestReg128 t = reg(rt);
  GuestReg128 r;
  r.w[0] = t.w[A]; r.w[1] = t.w[B]; r.w[2] = t.w[C]; r.w[3] = t.w[D];
  return r.q;
}
inline u128 pexew(u128 rt) { return permuteWords<2, 1, 0, 3>(rt); }
inline u128 pexcw(u128 rt) { return permuteWords<0, 2, 1, 3>(rt); }
inline u128 prot3w(u128 rt) { return permuteWords<1, 2, 0, 3>(rt); }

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
