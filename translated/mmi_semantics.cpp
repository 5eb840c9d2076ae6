/*
 * Carries out the multiply, multiply-accumulate, divide and move operations that use the 128-bit
 * HI and LO registers. Shared kernels compute the lanes, and the public multiply functions only
 * choose signedness and whether to set, add or subtract. Results are built in local copies and
 * written by one hl.set call, which reaches the caller's registers because HiLo holds references.
 * That call replaces all 256 bits, so an operation that accumulates or writes only some words must
 * load the old values first.
 */
#include "translated/mmi_semantics.h"

namespace mmi {
namespace {

using Words = GuestReg128;

// The largest product, -32768 * -32768 = 2^30, fits an s32.
s32 product(const Words& s, const Words& t, int i) { return s32{static_cast<s16>(s.h[i])} * static_cast<s16>(t.h[i]); }
// 0x80000000 becomes 0xFFFFFFFF80000000. The unsigned forms use this as well.
u64 sext(u32 v) { return static_cast<u64>(s64{static_cast<s32>(v)}); }

// Halfword products go to these HI/LO words: lane i -> (isHi, word).
constexpr bool kToHi[8] = {false, false, true, true, false, false, true, true};
// Together the tables send lanes 0 and 1 to LO words 0 and 1, lanes 2 and 3 to HI words 0 and 1,
// and lanes 4 to 7 likewise to words 2 and 3. Each word is hit once, so Acc::Set leaves nothing
// old behind.
constexpr int kWord[8] = {0, 1, 0, 1, 2, 3, 2, 3};

enum class Acc { Set, Add, Sub };

u128 halfwordProducts(u128 rs, u128 rt, HiLo hl, Acc acc) {
  const Words s = reg(rs), t = reg(rt);
  Words hi = reg(hl.hi128()), lo = reg(hl.lo128());
  for (int i = 0; i < 8; ++i) {
    u32& dst = kToHi[i] ? hi.w[kWord[i]] : lo.w[kWord[i]];
    // Unsigned, so that accumulation wraps modulo 2^32 instead of overflowing a signed type.
    const u32 p = static_cast<u32>(product(s, t, i));
    dst = acc == Acc::Set ? p : acc == Acc::Add ? dst + p : dst - p;
  }
  hl.set(hi.q, lo.q);
  Words rd;
  // The even lanes' accumulators: lanes 0, 2, 4 and 6 in order.
  rd.w[0] = lo.w[0]; rd.w[1] = hi.w[0]; rd.w[2] = lo.w[2]; rd.w[3] = hi.w[2];
  return rd.q;
}

// Horizontal pairs: the even words hold the pair sums (differences), the odd
// words the odd lane's product (its complement for the subtracting form).
u128 horizontalProducts(u128 rs, u128 rt, HiLo hl, bool subtract) {
  const Words s = reg(rs), t = reg(rt);
  Words hi, lo;
  for (int k = 0; k < 4; ++k) {
    const u32 even = static_cast<u32>(product(s, t, 2 * k)), odd = static_cast<u32>(product(s, t, 2 * k + 1));
    Words& dst = (k & 1) ? hi : lo;
    // Pairs k = 0..3 land at LO word 0, HI word 0, LO word 2 and HI word 2, each followed by its
    // odd word.
    const int word = (k >> 1) * 2;
    // Two products of 2^30 add up to 2^31, which only unsigned arithmetic can hold here.
    dst.w[word] = subtract ? odd - even : odd + even;
    dst.w[word + 1] = subtract ? ~odd : odd;
  }
  hl.set(hi.q, lo.q);
  Words rd;
  rd.w[0] = lo.w[0]; rd.w[1] = hi.w[0]; rd.w[2] = lo.w[2]; rd.w[3] = hi.w[2];
  return rd.q;
}

// Word products of lanes 0 and 2, into doubleword lanes 0 and 1.
template <bool Signed>
u128 wordProducts(u128 rs, u128 rt, HiLo hl, Acc acc) {
  const Words s = reg(rs), t = reg(rt);
  Words hi = reg(hl.hi128()), lo = reg(hl.lo128()), rd;
  for (int k = 0; k < 2; ++k) {
    const u32 a = s.w[2 * k], b = t.w[2 * k];
    const u64 p = Signed ? static_cast<u64>(s64{static_cast<s32>(a)} * static_cast<s32>(b)) : u64{a} * b;
    // The 64-bit accumulator is split across the low words of a HI and a LO doubleword; their
    // upper words are ignored and then overwritten by sign extension.
    const u64 before = (u64{hi.w[2 * k]} << 32) | lo.w[2 * k];
    const u64 v = acc == Acc::Set ? p : acc == Acc::Add ? before + p : before - p;
    // For the unsigned product 0xFFFFFFFF * 0xFFFFFFFF, v is 0xFFFFFFFE00000001: LO gets 1, HI
    // gets 0xFFFFFFFFFFFFFFFE, and rd keeps v whole.
    lo.d[k] = sext(static_cast<u32>(v));
    hi.d[k] = sext(static_cast<u32>(v >> 32));
    rd.d[k] = v;
  }
  hl.set(hi.q, lo.q);
  return rd.q;
}

// The console's answers for a zero divisor and INT_MIN / -1 (as DIV).
void divideSigned(s32 n, s32 d, u32& q, u32& r) {
  // Both special cases must come before the division, which is undefined in C++ for them and traps
  // on x86. For n = 5 and d = 0, q is 0xFFFFFFFF and r is 5.
  if (d == 0) { q = n < 0 ? 1u : 0xFFFFFFFFu; r = static_cast<u32>(n); }
  else if (n == INT32_MIN && d == -1) { q = 0x80000000u; r = 0; }
  else { q = static_cast<u32>(n / d); r = static_cast<u32>(n % d); }
}

s64 saturate32(s64 v) { return std::clamp<s64>(v, INT32_MIN, INT32_MAX); }
// The word is reinterpreted as signed before clamping, so 0xFFFF0000 is -65536 and gives 0x8000.
u16 saturate16(u32 v) { return static_cast<u16>(std::clamp<s32>(static_cast<s32>(v), INT16_MIN, INT16_MAX)); }

}  // namespace

u128 pmulth(u128 rs, u128 rt, HiLo hl) { return halfwordProducts(rs, rt, hl, Acc::Set); }
u128 pmaddh(u128 rs, u128 rt, HiLo hl) { return halfwordProducts(rs, rt, hl, Acc::Add); }
u128 pmsubh(u128 rs, u128 rt, HiLo hl) { return halfwordProducts(rs, rt, hl, Acc::Sub); }
u128 phmadh(u128 rs, u128 rt, HiLo hl) { return horizontalProducts(rs, rt, hl, false); }
u128 phmsbh(u128 rs, u128 rt, HiLo hl) { return horizontalProducts(rs, rt, hl, true); }
u128 pmultw(u128 rs, u128 rt, HiLo hl) { return wordProducts<true>(rs, rt, hl, Acc::Set); }
u128 pmultuw(u128 rs, u128 rt, HiLo hl) { return wordProducts<false>(rs, rt, hl, Acc::Set); }
u128 pmaddw(u128 rs, u128 rt, HiLo hl) { return wordProducts<true>(rs, rt, hl, Acc::Add); }
u128 pmadduw(u128 rs, u128 rt, HiLo hl) { return wordProducts<false>(rs, rt, hl, Acc::Add); }
u128 pmsubw(u128 rs, u128 rt, HiLo hl) { return wordProducts<true>(rs, rt, hl, Acc::Sub); }

void pdivw(u128 rs, u128 rt, HiLo hl) {
  const Words s = reg(rs), t = reg(rt);
  Words hi, lo;
  for (int k = 0; k < 2; ++k) {
    u32 q, r;
    // Only words 0 and 2 take part; each result fills a whole doubleword.
    divideSigned(static_cast<s32>(s.w[2 * k]), static_cast<s32>(t.w[2 * k]), q, r);
    lo.d[k] = sext(q);
    hi.d[k] = sext(r);
  }
  hl.set(hi.q, lo.q);
}

void pdivuw(u128 rs, u128 rt, HiLo hl) {
  const Words s = reg(rs), t = reg(rt);
  Words hi, lo;
  for (int k = 0; k < 2; ++k) {
    const u32 n = s.w[2 * k], d = t.w[2 * k];
    // A zero divisor gives an all-ones quotient and returns n as the remainder.
    lo.d[k] = d ? sext(n / d) : ~u64{0};
    hi.d[k] = sext(d ? n % d : n);
  }
  hl.set(hi.q, lo.q);
}

void pdivbw(u128 rs, u128 rt, HiLo hl) {
  const Words s = reg(rs), t = reg(rt);
  // One signed halfword divides all four words, and the results stay 32 bits wide.
  const s32 d = static_cast<s16>(t.h[0]);
  Words hi, lo;
  for (int i = 0; i < 4; ++i) divideSigned(static_cast<s32>(s.w[i]), d, lo.w[i], hi.w[i]);
  hl.set(hi.q, lo.q);
}

u128 pmfhl(u32 fmt, HiLo hl) {
  const Words hi = reg(hl.hi128()), lo = reg(hl.lo128());
  Words rd;
  switch (fmt) {
    case 0:  // LW
      rd.w[0] = lo.w[0]; rd.w[1] = hi.w[0]; rd.w[2] = lo.w[2]; rd.w[3] = hi.w[2];
      break;
    case 1:  // UW
      rd.w[0] = lo.w[1]; rd.w[1] = hi.w[1]; rd.w[2] = lo.w[3]; rd.w[3] = hi.w[3];
      break;
    case 2:  // SLW
      // HI word 1 with LO word 0 means 2^32, which clamps to 0x7FFFFFFF.
      for (int k = 0; k < 2; ++k)
        rd.sd[k] = saturate32(static_cast<s64>((u64{hi.w[2 * k]} << 32) | lo.w[2 * k]));
      break;
    case 3:  // LH
      // Keeps the low half of each word without saturation.
      for (int k = 0; k < 2; ++k) {
        rd.h[4 * k + 0] = lo.h[4 * k]; rd.h[4 * k + 1] = lo.h[4 * k + 2];
        rd.h[4 * k + 2] = hi.h[4 * k]; rd.h[4 * k + 3] = hi.h[4 * k + 2];
      }
      break;
    // Also taken for any fmt above 4. Same lane order as LH, but each word is clamped.
    default:  // SH
      for (int k = 0; k < 2; ++k) {
        rd.h[4 * k + 0] = saturate16(lo.w[2 * k]); rd.h[4 * k + 1] = saturate16(lo.w[2 * k + 1]);
        rd.h[4 * k + 2] = saturate16(hi.w[2 * k]); rd.h[4 * k + 3] = saturate16(hi.w[2 * k + 1]);
      }
      break;
  }
  return rd.q;
}

void pmthl(u128 rs, HiLo hl) {
  const Words s = reg(rs);
  // Words 1 and 3 of both registers keep their old contents, hence the load.
  Words hi = reg(hl.hi128()), lo = reg(hl.lo128());
  lo.w[0] = s.w[0]; hi.w[0] = s.w[1]; lo.w[2] = s.w[2]; hi.w[2] = s.w[3];
  hl.set(hi.q, lo.q);
}

}  // namespace mmi
