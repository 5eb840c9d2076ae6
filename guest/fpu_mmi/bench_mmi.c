/* MMI-heavy benchmark: the title's row averaging (two byte rows, one read
   unaligned through MTSAB/QFSRV, widened against register 0, summed with a
   rounding bias, clamped with PMAXH/PMINH and packed back with PPACB). The
   native build runs the same arithmetic in plain C. */
#include "../tests/guest_test.h"
#include "../bench/bench_scale.h"

#define ROW 65536
#define PASSES 3000

static unsigned char rowA[ROW] __attribute__((aligned(16)));
static unsigned char rowB[ROW + 32] __attribute__((aligned(16)));
static unsigned char dst[ROW] __attribute__((aligned(16)));
static unsigned short limits[8] __attribute__((aligned(16))) = {255, 255, 255, 255, 255, 255, 255, 255};

/* dst[i] = clamp((a[i] + b[i + 3] + 1) >> 1) */
NOINLINE static void average(void) {
#ifdef __mips__
  const unsigned offset = 3;
  __asm__ volatile("mtsab %0,0" : : "r"(offset));
  for (int i = 0; i < ROW; i += 16) {
    __asm__ volatile(
        "lq $8,0(%0)\n\tlq $9,0(%1)\n\tlq $10,16(%1)\n\tlq $15,0(%3)\n\t"
        "qfsrv $9,$10,$9\n\t"
        "pextlb $11,$0,$8\n\tpextub $12,$0,$8\n\tpextlb $13,$0,$9\n\tpextub $14,$0,$9\n\t"
        "paddh $11,$11,$13\n\tpaddh $12,$12,$14\n\t"
        "pnor $13,$0,$0\n\tpsrlh $13,$13,15\n\t"
        "paddh $11,$11,$13\n\tpaddh $12,$12,$13\n\tpsrlh $11,$11,1\n\tpsrlh $12,$12,1\n\t"
        "pmaxh $11,$11,$0\n\tpmaxh $12,$12,$0\n\tpminh $11,$11,$15\n\tpminh $12,$12,$15\n\t"
        "ppacb $11,$12,$11\n\tsq $11,0(%2)"
        :
        : "r"(rowA + i), "r"(rowB + i), "r"(dst + i), "r"(limits)
        : "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "memory");
  }
#else
  for (int i = 0; i < ROW; ++i) {
    int v = (rowA[i] + rowB[i + 3] + 1) >> 1;
    if (v < 0) v = 0;
    if (v > limits[0]) v = limits[0];
    dst[i] = (unsigned char)v;
  }
#endif
}

int main(int argc, char** argv) {
  const int passes = PASSES * benchScale(argc, argv);
  for (int i = 0; i < ROW + 32; ++i) rowB[i] = (unsigned char)(i * 7 + (i >> 8));
  for (int i = 0; i < ROW; ++i) rowA[i] = (unsigned char)(i * 13 + 5);
  unsigned h = 0;
  for (int p = 0; p < passes; ++p) {
    average();
    rowA[p % ROW] ^= 0x5A;
    for (int i = 0; i < ROW; i += 4099) h = h * 33u + dst[i];
  }
  printf("mmi %08x\n", h);
  return 0;
}
