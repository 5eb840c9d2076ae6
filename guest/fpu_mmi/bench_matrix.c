/* VU0 macro benchmark: 4x4 matrix products the way the title's math
   library forms them (VMULAx, VMADDAy, VMADDAz, VMADDw per column, columns
   in and out through LQC2/SQC2). The native build runs the same roundings
   in plain C; values stay normal, so both builds print the same hash. */
#include "../tests/guest_test.h"
#include "../bench/bench_scale.h"

#define MATS 4096
#define PASSES 500

typedef float mat4[16]; /* column-major: column j at 4 * j */
static mat4 a __attribute__((aligned(16)));
static mat4 in[MATS] __attribute__((aligned(16)));
static mat4 out[MATS] __attribute__((aligned(16)));

static unsigned bits(float f) {
  unsigned u;
  memcpy(&u, &f, 4);
  return u;
}

NOINLINE static void multiplyAll(const float* m, const mat4* src, mat4* dst, int n) {
#ifdef __mips__
  for (int i = 0; i < n; ++i) {
    __asm__ volatile(
        "lqc2 $vf1,0(%0)\n\tlqc2 $vf2,16(%0)\n\tlqc2 $vf3,32(%0)\n\tlqc2 $vf4,48(%0)\n\t"
        "lqc2 $vf5,0(%1)\n\tlqc2 $vf6,16(%1)\n\tlqc2 $vf7,32(%1)\n\tlqc2 $vf8,48(%1)\n\t"
        "vmulax.xyzw $ACC,$vf1,$vf5\n\tvmadday.xyzw $ACC,$vf2,$vf5\n\tvmaddaz.xyzw $ACC,$vf3,$vf5\n\t"
        "vmaddw.xyzw $vf9,$vf4,$vf5\n\t"
        "vmulax.xyzw $ACC,$vf1,$vf6\n\tvmadday.xyzw $ACC,$vf2,$vf6\n\tvmaddaz.xyzw $ACC,$vf3,$vf6\n\t"
        "vmaddw.xyzw $vf10,$vf4,$vf6\n\t"
        "vmulax.xyzw $ACC,$vf1,$vf7\n\tvmadday.xyzw $ACC,$vf2,$vf7\n\tvmaddaz.xyzw $ACC,$vf3,$vf7\n\t"
        "vmaddw.xyzw $vf11,$vf4,$vf7\n\t"
        "vmulax.xyzw $ACC,$vf1,$vf8\n\tvmadday.xyzw $ACC,$vf2,$vf8\n\tvmaddaz.xyzw $ACC,$vf3,$vf8\n\t"
        "vmaddw.xyzw $vf12,$vf4,$vf8\n\t"
        "sqc2 $vf9,0(%2)\n\tsqc2 $vf10,16(%2)\n\tsqc2 $vf11,32(%2)\n\tsqc2 $vf12,48(%2)"
        :
        : "r"(m), "r"(src[i]), "r"(dst[i])
        : "memory");
  }
#else
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < 4; ++j) {
      const float* b = &src[i][4 * j];
      for (int r = 0; r < 4; ++r) {
        float acc = m[r] * b[0];
        acc = acc + m[4 + r] * b[1];
        acc = acc + m[8 + r] * b[2];
        dst[i][4 * j + r] = acc + m[12 + r] * b[3];
      }
    }
#endif
}

int main(int argc, char** argv) {
  const int passes = PASSES * benchScale(argc, argv);
  for (int k = 0; k < 16; ++k) a[k] = (float)((k * 5) % 9 - 4) * 0.25f + (k % 5 == 0 ? 1.0f : 0.0f);
  for (int i = 0; i < MATS; ++i)
    for (int k = 0; k < 16; ++k) in[i][k] = (float)((i * 7 + k * 3) % 23 - 11) * 0.0625f;
  unsigned h = 0;
  for (int p = 0; p < passes; ++p) {
    multiplyAll(a, in, out, MATS);
    a[12 + p % 4] += 0.0078125f;
    h = h * 31u + bits(out[p * 97 % MATS][p % 16]) + bits(out[p * 13 % MATS][5]);
  }
  printf("matrix %08x\n", h);
  return 0;
}
