/* Integer and 64-bit arithmetic, shifts, compares, multiply/divide edges. */
#include "guest_test.h"

/* Built by subtraction because 2147483648 does not fit an int, and negating it would give a wider
   type that %d could not print. */
#define INT_MIN_ (-2147483647 - 1)
#define I64_MIN_ (-9223372036854775807LL - 1)

/* On the guest these are the compiler's own division (DIV plus its zero
   trap, or the support library's 64-bit helpers); natively the console's
   answers are spelled out, since the host would fault. */
NOINLINE static int sdiv(int a, int b) {
#ifdef __mips__
  return a / b;
#else
  /* A zero divisor gives 1 for a negative dividend and -1 otherwise, so 0 / 0 is -1; smod then
     hands back the dividend itself. */
  if (b == 0) return a < 0 ? 1 : -1;
  /* The true quotient 2147483648 does not fit, so it wraps to the dividend, and smod's matching
     remainder is 0. */
  if (a == INT_MIN_ && b == -1) return INT_MIN_;
  return a / b;
#endif
}
NOINLINE static int smod(int a, int b) {
#ifdef __mips__
  return a % b;
#else
  if (b == 0) return a;
  if (a == INT_MIN_ && b == -1) return 0;
  return a % b;
#endif
}
NOINLINE static unsigned udiv(unsigned a, unsigned b) {
#ifdef __mips__
  return a / b;
#else
  return b == 0 ? 0xFFFFFFFFu : a / b;
#endif
}
NOINLINE static unsigned umod(unsigned a, unsigned b) {
#ifdef __mips__
  return a % b;
#else
  return b == 0 ? a : a % b;
#endif
}
NOINLINE static long long sdiv64(long long a, long long b) {
#ifdef __mips__
  return a / b;
#else
  if (b == 0) return a < 0 ? 1 : -1;
  if (a == I64_MIN_ && b == -1) return I64_MIN_;
  return a / b;
#endif
}
NOINLINE static long long smod64(long long a, long long b) {
#ifdef __mips__
  return a % b;
#else
  if (b == 0) return a;
  if (a == I64_MIN_ && b == -1) return 0;
  return a % b;
#endif
}
NOINLINE static unsigned long long udiv64(unsigned long long a, unsigned long long b) {
#ifdef __mips__
  return a / b;
#else
  /* All ones for a zero divisor, printed as 18446744073709551615. */
  return b == 0 ? ~0ULL : a / b;
#endif
}

/* Each value is paired with each other and itself, so zero divisors and INT_MIN_ with -1 both come
   up. */
static const int k32[] = {0, 1, -1, 7, -7, 100, INT_MIN_, 2147483647, 0x12345678, -0x5A5A5A5B};
static const long long k64[] = {0, 1, -1, 3, -3, 0x123456789ALL, I64_MIN_, 0x7FFFFFFFFFFFFFFFLL,
                                -0x0F0F0F0F0F0F0F0FLL, 1000000007LL};
#define N32 (int)(sizeof k32 / sizeof k32[0])
#define N64 (int)(sizeof k64 / sizeof k64[0])

int main(void) {
  unsigned h = 0;
  for (int i = 0; i < N32; ++i) {
    for (int j = 0; j < N32; ++j) {
      int a = (int)opaque(k32[i]), b = (int)opaque(k32[j]);
      /* Sums and products go through unsigned because signed overflow is undefined: 2147483647 + 1
         prints -2147483648. */
      printf("%d %d: + %d - %d * %d / %d %% %d u/ %u u%% %u < %d u< %d\n", a, b,
             (int)((unsigned)a + (unsigned)b), (int)((unsigned)a - (unsigned)b),
             (int)((unsigned)a * (unsigned)b), sdiv(a, b), smod(a, b), udiv(a, b), umod(a, b),
             a < b, (unsigned)a < (unsigned)b);
    }
    int a = (int)opaque(k32[i]);
    /* Shift counts run 0, 5 to 30, below the width of 32. For -7 and s = 5 the signed shift gives
       -1, the unsigned one 0x07FFFFFF; h carries over from one operand to the next. */
    for (int s = 0; s < 32; s += 5)
      h = h * 31 + ((unsigned)a << s) + (unsigned)(a >> s) + ((unsigned)a >> s);
    long long wide = (long long)a * (long long)(int)opaque(-3);
    /* The inner cast makes -1 widen to 0xFFFFFFFF with zeros above it, so the product is
       0xFFFFFFFE00000001. */
    unsigned long long uwide = (unsigned long long)(unsigned)a * 0xFFFFFFFFull;
    printf("wide %lld %llu h %u\n", wide, uwide, h);
  }
  for (int i = 0; i < N64; ++i) {
    for (int j = 0; j < N64; ++j) {
      long long a = opaque(k64[i]), b = opaque(k64[j]);
      printf("%lld %lld: + %lld - %lld * %lld / %lld %% %lld u/ %llu < %d u< %d\n", a, b,
             (long long)((unsigned long long)a + (unsigned long long)b),
             (long long)((unsigned long long)a - (unsigned long long)b),
             (long long)((unsigned long long)a * (unsigned long long)b), sdiv64(a, b),
             smod64(a, b), udiv64(a, b), a < b, (unsigned long long)a < (unsigned long long)b);
    }
    long long a = opaque(k64[i]);
    /* The last count is 63, where a negative value prints all ones for the signed shift and 1 for
       the unsigned one. */
    for (int s = 0; s < 64; s += 7)
      printf("sh %d %llx %llx %llx\n", s, (unsigned long long)a << s, (unsigned long long)(a >> s),
             (unsigned long long)a >> s);
  }
  /* 32-bit results of shifts and adds sign-extend into later 64-bit use. */
  unsigned u = (unsigned)opaque(0x80000000u);
  /* Bit 31 is set, so the cast sign-extends to -2147483648; u + u wraps to 0 in 32 bits before it
     is widened. */
  long long asLong = (int)(u >> 0);
  printf("sext %lld %lld\n", asLong, (long long)(int)(u + u));
  return (int)(h & 0x3F);
}
