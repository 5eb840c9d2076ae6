/* Compares on the console's number model, SA as a byte count and RSQRT.S,
   through inline assembly on raw patterns. */
#include "velquor_guest.h"

typedef unsigned int u32;
typedef struct { u32 w[4]; } __attribute__((aligned(16))) q128;

/* Condition bit after c.eq.s, c.lt.s, c.le.s of $f0 = a, $f1 = b, as "eq lt le". */
#define CMP(insn, a, b)                                                                          \
  ({                                                                                             \
    u32 r_;                                                                                      \
    __asm__ volatile("mtc1 %1,$f0\n\tmtc1 %2,$f1\n\t" insn " $f0,$f1\n\tcfc1 %0,$31"             \
                     : "=r"(r_) : "r"(a), "r"(b) : "$f0", "$f1");                                \
    (r_ >> 23) & 1;                                                                              \
  })

static void compares(void) {
  static const u32 pairs[][2] = {
      {0x7FFFFFFF, 0x7FFFFFFF}, {0x00000000, 0x00000001}, {0x00000001, 0x00000000}, {0x80000001, 0x00000000},
      {0x80000000, 0x807FFFFF}, {0x007FFFFF, 0x00800000}, {0x7F800000, 0x7F7FFFFF}, {0x7F7FFFFF, 0x7F800000},
      {0xFFFFFFFF, 0xFF800000}, {0xFF800000, 0xFFFFFFFF}, {0xFF800001, 0x3F800000}, {0xBF800000, 0x3F800000},
  };
  for (unsigned k = 0; k < sizeof pairs / sizeof pairs[0]; ++k) {
    const u32 a = pairs[k][0], b = pairs[k][1];
    printf("cmp %08x %08x %u%u%u\n", a, b, CMP("c.eq.s", a, b), CMP("c.lt.s", a, b), CMP("c.le.s", a, b));
  }
}

/* FCR31 across calls: the caller branches on a condition its callee set, a
   callee reads the condition its caller set, and the caller reads the flag
   a callee's division left. */
__attribute__((noinline)) static void setLess(u32 a, u32 b) {
  __asm__ volatile("mtc1 %0,$f0\n\tmtc1 %1,$f1\n\tc.lt.s $f0,$f1" : : "r"(a), "r"(b) : "$f0", "$f1");
}
__attribute__((noinline)) static u32 readFcr31(void) {
  u32 r;
  __asm__ volatile("cfc1 %0,$31" : "=r"(r));
  return r;
}
__attribute__((noinline)) static void divideZeroByZero(void) {
  __asm__ volatile("mtc1 $0,$f1\n\tdiv.s $f2,$f1,$f1" : : : "$f1", "$f2");
}
static void conditionAcrossCalls(void) {
  u32 taken, seen, after;
  __asm__ volatile("ctc1 $0,$31");
  setLess(0x3F800000, 0x40000000);
  __asm__ volatile(".set noreorder\n\tbc1t 1f\n\tli %0,1\n\tli %0,0\n1:\n\t.set reorder" : "=r"(taken));
  __asm__ volatile("mtc1 $0,$f0\n\tc.le.s $f0,$f0" : : : "$f0");
  seen = readFcr31();
  divideZeroByZero();
  __asm__ volatile("cfc1 %0,$31" : "=r"(after));
  printf("fcr31 calls %u %08x %08x\n", taken, seen, after);
}

static const q128 lowRamp = {{0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C}};
static const q128 highRamp = {{0x13121110, 0x17161514, 0x1B1A1918, 0x1F1E1D1C}};

/* QFSRV of highRamp:lowRamp with the SA just written, then MFSA. */
static void report(const char* writer, u32 value) {
  q128 r;
  u32 sa;
  __asm__ volatile("lq $9,0(%2)\n\tlq $10,0(%3)\n\tqfsrv $8,$10,$9\n\tsq $8,0(%1)\n\tmfsa %0"
                   : "=r"(sa) : "r"(&r), "r"(&lowRamp), "r"(&highRamp) : "$8", "$9", "$10", "memory");
  printf("%s %x sa=%u q=%08x.%08x.%08x.%08x\n", writer, value, sa, r.w[3], r.w[2], r.w[1], r.w[0]);
}

static void shiftAmount(void) {
  for (u32 v = 0; v < 17; ++v) { __asm__ volatile("mtsa %0" : : "r"(v)); report("mtsa", v); }
  u32 wide = 0xFFFF, four = 4;
  __asm__ volatile("mtsa %0" : : "r"(wide)); report("mtsa", wide);
  for (u32 v = 0; v < 18; ++v) { __asm__ volatile("mtsab %0,0" : : "r"(v)); report("mtsab", v); }
  __asm__ volatile("mtsab %0,1" : : "r"(four)); report("mtsab^1", four);
  for (u32 v = 0; v < 10; ++v) { __asm__ volatile("mtsah %0,0" : : "r"(v)); report("mtsah", v); }
  __asm__ volatile("mtsah %0,1" : : "r"(four)); report("mtsah^1", four);
  /* rs = rt: a rotate by whole bytes. */
  q128 v = {{0x12345678, 0xABCDEFF0, 0, 0}}, r;
  __asm__ volatile("mtsa %2\n\tlq $9,0(%1)\n\tqfsrv $8,$9,$9\n\tsq $8,0(%0)"
                   : : "r"(&r), "r"(&v), "r"(1u) : "$8", "$9", "memory");
  printf("rotate1 %08x\n", r.w[0]);
}

static u32 rsqrt(u32 fs, u32 ft) {
  u32 q;
  __asm__ volatile("mtc1 %1,$f0\n\tmtc1 %2,$f1\n\trsqrt.s $f2,$f0,$f1\n\tmfc1 %0,$f2"
                   : "=r"(q) : "r"(fs), "r"(ft) : "$f0", "$f1", "$f2");
  return q;
}

int main(void) {
  compares();
  conditionAcrossCalls();
  shiftAmount();
  printf("rsqrt %08x\n", rsqrt(0x40400000u, 0x40400000u));
  /* Each step rounds: sqrt of exponent 255 first, then 1 / q, then fs x r. */
  printf("rsqrt-steps %08x %08x %08x\n", rsqrt(0x3F800000u, 0x7F800001u), rsqrt(0x3F800000u, 0xFFFFFFFFu),
         rsqrt(0x3F8D8751u, 0x3FAE1E8Fu));
  return 0;
}
