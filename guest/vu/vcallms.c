/* A VU0 routine uploaded by stores to VU0 micro memory (0x11000000),
   fed by QMTC2, started by VCALLMS and read back by QMFC2.I. */
#include "velquor_guest.h"

typedef unsigned int u32;
typedef struct {
  u32 w[4];
} __attribute__((aligned(16))) q128;

static const u32 program[] = {
    0x8000033C, 0x01E208E8, /* add.xyzw vf3, vf1, vf2 */
    0x8000033C, 0x41E2092A, /* mul.xyzw vf4, vf1, vf2 [e] */
    0x8000033C, 0x000002FF, /* the E bit's delay slot */
};

int main(void) {
  volatile u32* micro = (volatile u32*)0x11000000;
  for (unsigned k = 0; k < sizeof program / sizeof program[0]; ++k) micro[k] = program[k];
  q128 a = {{0x3F800000, 0x40000000, 0x40400000, 0x40800000}};  /* 1 2 3 4 */
  q128 b = {{0x41200000, 0x41A00000, 0x41F00000, 0x42200000}};  /* 10 20 30 40 */
  q128 sum, product;
  __asm__ volatile("lq $8,0(%2)\n\tlq $9,0(%3)\n\tqmtc2 $8,$vf1\n\tqmtc2 $9,$vf2\n\tvcallms 0\n\t"
                   "qmfc2.i $10,$vf3\n\tqmfc2.i $11,$vf4\n\tsq $10,0(%0)\n\tsq $11,0(%1)"
                   : : "r"(&sum), "r"(&product), "r"(&a), "r"(&b) : "$8", "$9", "$10", "$11", "memory");
  printf("sum %08x %08x %08x %08x\n", sum.w[0], sum.w[1], sum.w[2], sum.w[3]);
  printf("product %08x %08x %08x %08x\n", product.w[0], product.w[1], product.w[2], product.w[3]);
  return 0;
}
