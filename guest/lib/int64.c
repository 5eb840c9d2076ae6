/* The 64-bit multiply and divide helpers gcc calls for the R5900, which has
   no doubleword multiply or divide. Division by zero gives the hardware's
   word-divide answers widened (quotient all ones, remainder the dividend);
   INT64_MIN / -1 wraps to INT64_MIN. */
#include <stdint.h>

/* A widening C multiply would call __muldi3 again: use MULTU directly. */
static inline uint64_t mul32x32(uint32_t a, uint32_t b) {
  uint32_t lo, hi;
  __asm__("multu %2, %3\n\tmflo %0\n\tmfhi %1" : "=r"(lo), "=r"(hi) : "r"(a), "r"(b) : "hi", "lo");
  return ((uint64_t)hi << 32) | lo;
}

uint64_t __muldi3(uint64_t a, uint64_t b) {
  uint32_t al = (uint32_t)a, ah = (uint32_t)(a >> 32);
  uint32_t bl = (uint32_t)b, bh = (uint32_t)(b >> 32);
  uint64_t low = mul32x32(al, bl);
  uint32_t cross = al * bh + ah * bl;
  return low + ((uint64_t)cross << 32);
}

static uint64_t udivmod(uint64_t n, uint64_t d, uint64_t* rem) {
  if (d == 0) {
    *rem = n;
    return ~(uint64_t)0;
  }
  uint64_t q = 0, r = 0;
  for (int i = 63; i >= 0; --i) {
    r = (r << 1) | ((n >> i) & 1);
    if (r >= d) {
      r -= d;
      q |= (uint64_t)1 << i;
    }
  }
  *rem = r;
  return q;
}

uint64_t __udivdi3(uint64_t n, uint64_t d) {
  uint64_t r;
  return udivmod(n, d, &r);
}

uint64_t __umoddi3(uint64_t n, uint64_t d) {
  uint64_t r;
  udivmod(n, d, &r);
  return r;
}

int64_t __divdi3(int64_t n, int64_t d) {
  uint64_t un = n < 0 ? 0 - (uint64_t)n : (uint64_t)n;
  uint64_t ud = d < 0 ? 0 - (uint64_t)d : (uint64_t)d;
  uint64_t r;
  uint64_t q = udivmod(un, ud, &r);
  if (d == 0) return n < 0 ? 1 : -1;
  return (int64_t)(((n < 0) != (d < 0)) ? 0 - q : q);
}

int64_t __moddi3(int64_t n, int64_t d) {
  uint64_t un = n < 0 ? 0 - (uint64_t)n : (uint64_t)n;
  uint64_t ud = d < 0 ? 0 - (uint64_t)d : (uint64_t)d;
  uint64_t r;
  udivmod(un, ud, &r);
  if (d == 0) return n;
  return (int64_t)(n < 0 ? 0 - r : r);
}
