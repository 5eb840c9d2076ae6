/* Small leaf functions called from loops, as interpreters call a shared
   helper per instruction: switches through jump tables, stores and loads
   of every width through the caller's pointers, products and quotients in
   HI/LO, globals, and results that the caller keeps across the next call.
   Long enough to be cut into many slices under a tiny cycle budget, so
   calls alternate between running in place and going through dispatch. */
#include "guest_test.h"

static unsigned counter;
/* Every width over the same bytes (type punning through a union is
   defined in GNU C); the packed word is read unaligned. */
union Bytes {
  unsigned char b[64];
  unsigned short h[32];
  unsigned w[16];
  unsigned long long d[8];
};
struct __attribute__((packed)) Unaligned {
  unsigned char pad;
  unsigned v;
};
static union Bytes bytes;

NOINLINE static unsigned alu(unsigned op, unsigned x, unsigned y) {
  switch (op) {
    case 0: return x + y;
    case 1: return x - y;
    case 2: return x * y;
    case 3: return x ^ (y >> 3);
    case 4: return x >> (y & 31);
    case 5: return (x << (y & 31)) | (x >> ((32 - y) & 31));
    case 6: return (x ^ (x >> 11)) * 0x9E3779B1u + y;
    case 7: return (x & y) + ((x ^ y) >> 1);
    default: return 0;
  }
}

NOINLINE static void put(union Bytes* p, unsigned k, unsigned v) {
  p->b[k & 7] = (unsigned char)v;
  p->h[4 + (k & 3)] = (unsigned short)(v >> 3);
  p->w[4 + (k & 1)] = v * 3u;
  p->d[3 + (k & 1)] = (unsigned long long)v << 29;
  ++counter;
}

NOINLINE static long long mix(const union Bytes* p, unsigned k) {
  const struct Unaligned* u = (const struct Unaligned*)(p->b + (k & 7));
  const signed char b = (signed char)p->b[k & 15];
  const short h = (short)p->h[k & 7];
  return (long long)(int)u->v * (b | 1) + h + (long long)p->d[3 + (k & 1)];
}

NOINLINE static int divide(int a, int b) { return b == 0 ? a : a / b + a % b; }

NOINLINE static unsigned long long wide(unsigned long long a, unsigned b) {
  return (a * b) ^ (a >> (b & 63)) ^ ((unsigned long long)b << 40);
}

// The distance wraps as the machine's subtraction does; signed overflow would be undefined.
NOINLINE static int pick(int a, int b) { return (int)(a < b ? (unsigned)b - (unsigned)a : (unsigned)a - (unsigned)b); }

int main(int argc, char** argv) {
  unsigned r[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned long long sum = 0, w = 0x0123456789ABCDEFull;
  for (unsigned i = 0; i < 20000; ++i) {
    const unsigned op = (i * 7u + (unsigned)opaque(3)) & 7u;
    r[i & 7] = alu(op, r[(i + 1) & 7], r[(i + 3) & 7] + i);
    put(&bytes, i, r[i & 7]);
    sum += (unsigned long long)mix(&bytes, i);
    sum += (unsigned)divide((int)(r[i & 7] >> 1), (int)(i % 13) - 6);
    w = wide(w, r[(i + 5) & 7]);
    sum += (unsigned)pick((int)r[0], (int)r[1]);
  }
  printf("alu");
  for (int k = 0; k < 8; ++k) printf(" %u", r[k]);
  printf("\nsum %llu wide %llu counter %u argc %d\n", sum, w, counter, argc);
  for (int k = 0; k < 40; ++k) printf("%02x", bytes.b[k]);
  printf("\n");
  return 0;
}
