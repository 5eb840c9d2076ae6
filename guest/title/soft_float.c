/* The double-precision helpers gcc calls for a single-float R5900: add,
   subtract, and double and float to unsigned 64-bit. Integer-only, IEEE
   round-to-nearest-even with subnormals. Doubles travel as their bits in
   one 64-bit register (a0, a1, v0); the float arrives in f12.

   NaN results follow the host the runtime's hooks run on, so that a hooked
   and an unhooked run agree bit for bit: the first NaN operand of the
   host's expression, quieted (b + a for the add, a - b for the subtract),
   and the negative default NaN for an invalid operation. */
#include <stdint.h>

typedef uint64_t bits64;

#define SIGN64 0x8000000000000000ull
#define EXP64 0x7FF0000000000000ull
#define FRAC64 0x000FFFFFFFFFFFFFull
#define QUIET64 0x0008000000000000ull
#define DEFAULT_NAN64 0xFFF8000000000000ull
#define HIDDEN64 (1ull << 52)

static int is_nan64(bits64 x) { return (x & ~SIGN64) > EXP64; }

/* Right shift that keeps every bit shifted out as a sticky low bit. */
static bits64 shift_sticky(bits64 m, int by) {
  if (by <= 0) return m;
  if (by > 63) return m != 0;
  return (m >> by) | ((m << (64 - by)) != 0);
}

/* m carries three guard bits below the unit in the last place, its leading
   one (if any) at bit 55 or lower; e is the biased exponent, 1 for
   subnormals. */
static bits64 round_pack(bits64 sign, int e, bits64 m) {
  while (m != 0 && m < (HIDDEN64 << 3) && e > 1) {
    m <<= 1;
    --e;
  }
  const unsigned rest = (unsigned)(m & 7);
  m >>= 3;
  if (rest > 4 || (rest == 4 && (m & 1))) ++m;
  if (m >> 53) {
    m >>= 1;
    ++e;
  }
  if (e >= 0x7FF) return sign | EXP64;
  return sign | ((m & HIDDEN64) ? (bits64)e << 52 : 0) | (m & FRAC64);
}

/* a + b for operands that are not NaN. */
static bits64 add_numbers(bits64 a, bits64 b) {
  if ((a & ~SIGN64) < (b & ~SIGN64)) {
    const bits64 t = a;
    a = b;
    b = t;
  }
  int ea = (int)((a >> 52) & 0x7FF);
  int eb = (int)((b >> 52) & 0x7FF);
  const int subtract = ((a ^ b) & SIGN64) != 0;
  if (ea == 0x7FF) return subtract && eb == 0x7FF ? DEFAULT_NAN64 : a;
  bits64 ma = a & FRAC64, mb = b & FRAC64;
  if (ea) ma |= HIDDEN64; else ea = 1;
  if (eb) mb |= HIDDEN64; else eb = 1;
  ma <<= 3;
  mb = shift_sticky(mb << 3, ea - eb);
  if (!subtract) {
    bits64 m = ma + mb;
    if (m >> 56) {
      m = shift_sticky(m, 1);
      ++ea;
    }
    return round_pack(a & SIGN64, ea, m);
  }
  const bits64 m = ma - mb;
  if (m == 0) return 0; /* x - x is +0 when rounding to nearest */
  return round_pack(a & SIGN64, ea, m);
}

bits64 __adddf3(bits64 a, bits64 b) {
  if (is_nan64(b)) return b | QUIET64;
  if (is_nan64(a)) return a | QUIET64;
  return add_numbers(a, b);
}

bits64 __subdf3(bits64 a, bits64 b) {
  if (is_nan64(a)) return a | QUIET64;
  if (is_nan64(b)) return b | QUIET64;
  return add_numbers(a, b ^ SIGN64);
}

/* Truncates m * 2^(e - bias - fraction bits) toward zero; NaN and negative
   values give 0, 2^64 and above all ones. */
static uint64_t to_u64(int negative, int nan, int e, int bias, int fraction_bits, uint64_t m) {
  if (nan || negative) return 0;
  if (e < bias) return 0;
  if (e >= bias + 64) return ~0ull;
  const int shift = e - bias - fraction_bits;
  return shift >= 0 ? m << shift : m >> -shift;
}

uint64_t __fixunsdfdi(bits64 a) {
  const int e = (int)((a >> 52) & 0x7FF);
  const int negative = (a & SIGN64) != 0 && (a & ~SIGN64) != 0;
  return to_u64(negative, is_nan64(a), e, 1023, 52, (a & FRAC64) | HIDDEN64);
}

uint64_t __fixunssfdi(float f) {
  union {
    float f;
    uint32_t u;
  } v = {f};
  const int e = (int)((v.u >> 23) & 0xFF);
  const int negative = (v.u >> 31) != 0 && (v.u & 0x7FFFFFFFu) != 0;
  const int nan = (v.u & 0x7FFFFFFFu) > 0x7F800000u;
  return to_u64(negative, nan, e, 127, 23, (v.u & 0x7FFFFFu) | 0x800000u);
}
