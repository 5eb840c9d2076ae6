/* Row loops of quadwords: two byte rows, the second read SA bytes on
   through QFSRV, averaged with rounding, clamped and packed, as the title's
   loops do. Each case runs the loop on rows of edge values and checks every
   stored byte, the bytes around them, and the registers the loop leaves,
   against the arithmetic done here byte by byte. */
#include "velquor_guest.h"

typedef unsigned int u32;

#define N 256
#define PAD 32

static unsigned char rowA[N + PAD] __attribute__((aligned(16)));
static unsigned char rowB[N + 2 * PAD] __attribute__((aligned(16)));
static unsigned char dst[N + 2 * PAD] __attribute__((aligned(16)));
static short limits[8] __attribute__((aligned(16)));
static u32 left[5][4] __attribute__((aligned(16)));

#define ROW_LOOP(LIMIT)                                                                              \
  __asm__ volatile("mtsab %5,0\n\t.set noreorder\n"                                                   \
                   "1:\n\tlq $8,0(%1)\n\tlq $9,0(%2)\n\tlq $10,16(%2)\n\t" LIMIT                        \
                   "qfsrv $9,$10,$9\n\t"                                                              \
                   "pextlb $11,$0,$8\n\tpextub $12,$0,$8\n\tpextlb $13,$0,$9\n\tpextub $14,$0,$9\n\t" \
                   "paddh $11,$11,$13\n\tpaddh $12,$12,$14\n\tpnor $13,$0,$0\n\tpsrlh $13,$13,15\n\t"  \
                   "paddh $11,$11,$13\n\tpaddh $12,$12,$13\n\tpsrlh $11,$11,1\n\tpsrlh $12,$12,1\n\t" \
                   "pmaxh $11,$11,$0\n\tpmaxh $12,$12,$0\n\tpminh $11,$11,$15\n\tpminh $12,$12,$15\n\t" \
                   "ppacb $11,$12,$11\n\tsq $11,0(%0)\n\taddiu %1,%1,16\n\taddiu %2,%2,16\n\t"        \
                   "bne %1,%4,1b\n\taddiu %0,%0,16\n\t.set reorder\n\t"                               \
                   "sq $9,0(%6)\n\tsq $10,16(%6)\n\tsq $12,32(%6)\n\tsq $13,48(%6)\n\tsq $14,64(%6)"   \
                   : "+r"(d), "+r"(a), "+r"(b)                                                        \
                   : "r"(lim), "r"(end), "r"(k), "r"(left)                                            \
                   : "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "memory")

/* The limits loaded from memory every trip. */
__attribute__((noinline)) static void loadedLimits(u32 d, u32 a, u32 b, u32 n, u32 k) {
  const u32 end = a + n, lim = (u32)limits;
  ROW_LOOP("lq $15,0(%3)\n\t");
}
/* Limits of 255 built in the loop: the clamp never bites. */
__attribute__((noinline)) static void builtLimits(u32 d, u32 a, u32 b, u32 n, u32 k) {
  const u32 end = a + n, lim = 0;
  ROW_LOOP("pnor $15,$0,$0\n\tpsrlh $15,$15,8\n\t");
}

/* The second row read off a pointer with its low bits, SA set from it in
   every trip: the quadword loads drop the bits, QFSRV puts them back. */
__attribute__((noinline)) static void shifted(u32 d, u32 a, u32 b, u32 n, u32 k) {
  const u32 end = a + n, lim = (u32)limits;
  ROW_LOOP("lq $15,0(%3)\n\tmtsab %2,0\n\t");
}
/* The same walking down from the rows' ends: every base steps before its
   accesses, by a negative step. Limits of 255 built in the loop. */
__attribute__((noinline)) static void downwards(u32 d, u32 a, u32 b, u32 n, u32 k) {
  const u32 end = a;
  a += n, b += n, d += n;
  __asm__ volatile("mtsab %4,0\n\t.set noreorder\n"
                   "1:\n\taddiu %1,%1,-16\n\taddiu %2,%2,-16\n\taddiu %0,%0,-16\n\t"
                   "lq $8,0(%1)\n\tlq $9,0(%2)\n\tlq $10,16(%2)\n\tpnor $15,$0,$0\n\tpsrlh $15,$15,8\n\t"
                   "qfsrv $9,$10,$9\n\t"
                   "pextlb $11,$0,$8\n\tpextub $12,$0,$8\n\tpextlb $13,$0,$9\n\tpextub $14,$0,$9\n\t"
                   "paddh $11,$11,$13\n\tpaddh $12,$12,$14\n\tpnor $13,$0,$0\n\tpsrlh $13,$13,15\n\t"
                   "paddh $11,$11,$13\n\tpaddh $12,$12,$13\n\tpsrlh $11,$11,1\n\tpsrlh $12,$12,1\n\t"
                   "pmaxh $11,$11,$0\n\tpmaxh $12,$12,$0\n\tpminh $11,$11,$15\n\tpminh $12,$12,$15\n\t"
                   "ppacb $11,$12,$11\n\tbne %1,%3,1b\n\tsq $11,0(%0)\n\t.set reorder\n\t"
                   "sq $9,0(%5)\n\tsq $10,16(%5)\n\tsq $12,32(%5)\n\tsq $13,48(%5)\n\tsq $14,64(%5)"
                   : "+r"(d), "+r"(a), "+r"(b)
                   : "r"(end), "r"(k), "r"(left)
                   : "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "memory");
}

static int average(int x, int y, int limit) {
  const int v = (x + y + 1) >> 1;
  return v < limit ? v : limit;
}

/* The first wrong byte or word, or -1. a and b: the rows the loop read
   (quadword accesses ignore the low four address bits). */
static int check(const unsigned char* a, const unsigned char* b, u32 n, u32 k, int constant, u32 last) {
  for (u32 i = 0; i < PAD; ++i)
    if (dst[i] != 0xEE || dst[PAD + n + i] != 0xEE) return (int)i;
  for (u32 i = 0; i < n; ++i) {
    const int limit = constant ? 255 : limits[i & 7];
    if (dst[PAD + i] != (unsigned char)average(a[i], b[i + k], limit)) return (int)(PAD + i);
  }
  /* What the last trip left: the shifted row, the row above it, the upper
     clamped halves, the halfword 1s and the upper widened bytes. */
  const unsigned char* words = (const unsigned char*)left;
  for (u32 j = 0; j < 16; ++j)
    if (words[j] != b[last + k + j] || words[16 + j] != b[last + 16 + j]) return 1000 + (int)j;
  const unsigned short* halves = (const unsigned short*)left;
  for (u32 j = 0; j < 8; ++j) {
    const int limit = constant ? 255 : limits[j];
    const int upper = average(a[last + 8 + j], b[last + k + 8 + j], limit);
    if (halves[16 + j] != (unsigned short)upper || halves[24 + j] != 1 || halves[32 + j] != b[last + k + 8 + j])
      return 2000 + (int)j;
  }
  return -1;
}

static void fill(void) {
  static const unsigned char edges[] = {0, 255, 0x80, 0x7F, 1, 254, 0x81, 2};
  for (u32 i = 0; i < N + PAD; ++i) rowA[i] = (i & 3) ? (unsigned char)(i * 37 + 11) : edges[(i >> 2) & 7];
  for (u32 i = 0; i < N + 2 * PAD; ++i) rowB[i] = (i % 5) ? (unsigned char)(i * 91 + 3) : edges[(i / 5) & 7];
  for (u32 i = 0; i < N + 2 * PAD; ++i) dst[i] = 0xEE;
  for (u32 j = 0; j < 5; ++j) left[j][0] = left[j][1] = left[j][2] = left[j][3] = 0xDEADBEEF;
}

/* The loop over rows at d, a and b (offsets a misaligned pointer adds, or
   an address mirror), n bytes, SA = k. */
enum { LOADED, BUILT, DOWNWARDS, SHIFTED };
static void run(const char* name, u32 mirror, u32 dOff, u32 aOff, u32 n, int shape) {
  int bad = -1;
  u32 k = 0;
  for (; k < 16 && bad < 0; ++k) {
    fill();
    const u32 d = ((u32)dst + PAD + dOff) | mirror, a = ((u32)rowA + aOff) | mirror;
    const u32 b = ((u32)rowB + (shape == SHIFTED ? k : 0)) | mirror;
    if (shape == BUILT) builtLimits(d, a, b, n, k);
    else if (shape == DOWNWARDS) downwards(d, a, b, n, k);
    else if (shape == SHIFTED) shifted(d, a, b, n, 0);
    else loadedLimits(d, a, b, n, k);
    bad = check(rowA, rowB, n, k, shape == BUILT || shape == DOWNWARDS, shape == DOWNWARDS ? 0 : n - 16);
  }
  if (bad < 0) printf("%s ok\n", name);
  else printf("%s bad at %d, sa %u\n", name, bad, k - 1);
}

int main(void) {
  static const short limitSet[8] = {255, 0x7FFF, 0x10, 0, -1, (short)0xFF00, 0x80, 0x100};
  for (u32 j = 0; j < 8; ++j) limits[j] = limitSet[j];
  run("rows", 0, 0, 0, N, LOADED);
  run("one-trip", 0, 0, 0, 16, LOADED);
  run("built-limits", 0, 0, 0, N, BUILT);
  run("uncached-mirror", 0x20000000u, 0, 0, N, LOADED);
  run("misaligned-row", 0, 0, 4, N, LOADED);
  run("misaligned-store", 0, 8, 0, N, BUILT);
  run("downwards", 0, 0, 0, N, DOWNWARDS);
  run("downwards-mirror", 0x20000000u, 0, 0, N, DOWNWARDS);
  run("shifted-row", 0, 0, 0, N, SHIFTED);
  run("shifted-row-mirror", 0x20000000u, 0, 0, N, SHIFTED);
  return 0;
}
