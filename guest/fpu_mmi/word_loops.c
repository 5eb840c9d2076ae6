/* Counted loops of word loads and stores, integer and float, with a
   forward branch inside the trip and stores at negative offsets after
   their base's step, as compiled vertex loops have. Each case runs a loop
   on edge values and checks every stored word, the words around them and
   the registers the loop leaves, against the same steps done here. */
#include "velquor_guest.h"

typedef unsigned int u32;

#define N 64
#define PAD 8

static u32 src[2 * N + PAD] __attribute__((aligned(16)));
static u32 dst[3 * N + 2 * PAD] __attribute__((aligned(16)));
static u32 left[4];

/* dst[3i] = a < 0 ? 2a : 2a ^ 0x5A (the xor skipped by a forward branch),
   dst[3i+1] = b through a float register, dst[3i+2] = b + a; the float
   word passes as a pattern, never as arithmetic. */
__attribute__((noinline)) static void upwards(u32 d, u32 s, u32 n) {
  const u32 end = s + 8 * n;
  u32 x = 0, y = 0;
  __asm__ volatile(".set noreorder\n"
                   "1:\n\tlw $8,0(%1)\n\tlwc1 $f0,4(%1)\n\tbltz $8,2f\n\taddu %2,$8,$8\n\txori %2,%2,0x5A\n"
                   "2:\n\tsw %2,0(%0)\n\taddiu %1,%1,8\n\taddiu %0,%0,12\n\tswc1 $f0,-8(%0)\n\tmfc1 %3,$f0\n\t"
                   "addu %3,%3,$8\n\tbne %1,%4,1b\n\tsw %3,-4(%0)\n\t.set reorder"
                   : "+r"(d), "+r"(s), "+r"(x), "+r"(y)
                   : "r"(end)
                   : "$8", "$f0", "memory");
  left[0] = d, left[1] = s, left[2] = x, left[3] = y;
}

/* The same with a separate count down to zero and the load of a inside
   the branch's skipped words (a stays from the trip before there). */
__attribute__((noinline)) static void counted(u32 d, u32 s, u32 n) {
  u32 x = 0, y = 0;
  __asm__ volatile(".set noreorder\n\tmove $8,$0\n"
                   "1:\n\tlw $9,0(%1)\n\tlwc1 $f0,4(%1)\n\tbltz $9,2f\n\taddu %2,$9,$9\n\tlw $8,0(%1)\n\txori %2,%2,0x5A\n"
                   "2:\n\tsw %2,0(%0)\n\taddiu %1,%1,8\n\taddiu %4,%4,-1\n\taddiu %0,%0,12\n\tswc1 $f0,-8(%0)\n\t"
                   "mfc1 %3,$f0\n\taddu %3,%3,$8\n\tbne %4,$0,1b\n\tsw %3,-4(%0)\n\t.set reorder"
                   : "+r"(d), "+r"(s), "+r"(x), "+r"(y), "+r"(n)
                   :
                   : "$8", "$9", "$f0", "memory");
  left[0] = d, left[1] = s, left[2] = x, left[3] = y;
}

static void fill(void) {
  static const u32 edges[] = {0, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu, 1, 0x00000001u, 0x7F800000u, 0xFF800001u};
  for (u32 i = 0; i < 2 * N + PAD; ++i) src[i] = (i & 1) ? edges[(i >> 1) & 7] ^ (i >> 4) : edges[(i * 3) & 7] + i;
  for (u32 i = 0; i < 3 * N + 2 * PAD; ++i) dst[i] = 0xEEEEEEEEu;
  left[0] = left[1] = left[2] = left[3] = 0xDEADBEEFu;
}

/* The first wrong word, or -1. */
static int check(u32 n, u32 d, u32 s, int shape) {
  u32 x = 0, y = 0, held = 0;
  for (u32 i = 0; i < PAD; ++i)
    if (dst[i] != 0xEEEEEEEEu || dst[PAD + 3 * n + i] != 0xEEEEEEEEu) return (int)i;
  for (u32 i = 0; i < n; ++i) {
    const u32 a = src[2 * i], b = src[2 * i + 1];
    x = (int)a < 0 ? a + a : (a + a) ^ 0x5A;
    if (shape == 1 && (int)a >= 0) held = a;
    y = b + (shape == 1 ? held : a);
    if (dst[PAD + 3 * i] != x || dst[PAD + 3 * i + 1] != b || dst[PAD + 3 * i + 2] != y) return PAD + 3 * (int)i;
  }
  if (left[0] != d + 12 * n || left[1] != s + 8 * n || left[2] != x || left[3] != y) return 1000;
  return -1;
}

/* mirror: an address mirror of RAM for the source, the destination, or
   both; the loop's test then fails and the trips run their tests. */
static void run(const char* name, u32 srcMirror, u32 dstMirror, u32 n, int shape) {
  fill();
  const u32 d = ((u32)dst + 4 * PAD) | dstMirror, s = (u32)src | srcMirror;
  if (shape == 1) counted(d, s, n);
  else upwards(d, s, n);
  const int bad = check(n, d, s, shape);
  if (bad < 0) printf("%s ok\n", name);
  else printf("%s bad at %d\n", name, bad);
}

int main(void) {
  run("upwards", 0, 0, N, 0);
  run("one-trip", 0, 0, 1, 0);
  run("source-mirror", 0x20000000u, 0, N, 0);
  run("store-mirror", 0, 0x20000000u, N, 0);
  run("counted", 0, 0, N, 1);
  run("counted-one-trip", 0, 0, 1, 1);
  run("counted-mirror", 0x20000000u, 0x20000000u, N, 1);
  return 0;
}
