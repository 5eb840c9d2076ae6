/* Whole 128-bit registers in translated code: upper halves kept by integer
   writes, carried across calls and across loops that leave for the
   scheduler at their back edges (run also with short slices), for general
   and VU0 registers alike. Each line names a check and says ok, or the
   words it got and wanted (w3.w2.w1.w0). */
#include "velquor_guest.h"

typedef unsigned int u32;
typedef struct { u32 w[4]; } __attribute__((aligned(16))) q128;

static q128 q(u32 a, u32 b, u32 c, u32 d) {
  q128 r = {{a, b, c, d}};
  return r;
}
static void check(const char* name, const q128* got, const q128* want) {
  int same = 1;
  for (int k = 0; k < 4; ++k) same &= got->w[k] == want->w[k];
  if (same) printf("%s ok\n", name);
  else
    printf("%s got %08x.%08x.%08x.%08x want %08x.%08x.%08x.%08x\n", name, got->w[3], got->w[2], got->w[1], got->w[0],
           want->w[3], want->w[2], want->w[1], want->w[0]);
}

/* A callee that changes a register its caller holds whole: s0's upper half
   becomes t1's low half. */
__asm__(".text\n.globl vqReplaceUpper\n.ent vqReplaceUpper\nvqReplaceUpper:\n"
        "\tpcpyld $16,$9,$16\n\tjr $31\n\tnop\n.end vqReplaceUpper\n");

static void integerWrites(void) {
  q128 a = q(0x11111111, 0x22222222, 0x33333333, 0x44444444), r, s;
  /* ADDIU writes the low 64 bits (sign-extended); the upper half stays. */
  __asm__ volatile("lq $8,0(%1)\n\taddiu $8,$8,0x7000\n\taddiu $8,$8,0x7000\n\tsq $8,0(%0)"
                   : : "r"(&r), "r"(&a) : "$8", "memory");
  q128 want = q(0x1111F111, 0, 0x33333333, 0x44444444);
  check("addiu-keeps-upper", &r, &want);
  /* LUI then MMI reads of both halves. */
  __asm__ volatile("lq $8,0(%2)\n\tlui $8,0x8765\n\tpcpyud $9,$8,$8\n\tpcpyld $10,$8,$8\n\tsq $9,0(%0)\n\tsq $10,0(%1)"
                   : : "r"(&r), "r"(&s), "r"(&a) : "$8", "$9", "$10", "memory");
  want = q(0x33333333, 0x44444444, 0x33333333, 0x44444444);
  check("lui-then-pcpyud", &r, &want);
  want = q(0x87650000, 0xFFFFFFFF, 0x87650000, 0xFFFFFFFF);
  check("lui-then-pcpyld", &s, &want);
  /* A call: the caller's registers go to the context and come back with
     what the callee wrote. */
  q128 b = q(0x55555555, 0x66666666, 0x77777777, 0x88888888);
  __asm__ volatile("lq $16,0(%1)\n\tlq $9,0(%2)\n\tjal vqReplaceUpper\n\tnop\n\tsq $16,0(%0)"
                   : : "r"(&r), "r"(&a), "r"(&b) : "$9", "$16", "$31", "memory");
  want = q(0x11111111, 0x22222222, 0x55555555, 0x66666666);
  check("call-keeps-whole", &r, &want);
}

#define COUNT 96
static q128 rows[COUNT];

/* vf3 = vf1 + vf2, then the end. */
static const u32 addProgram[] = {0x8000033C, 0x41E208E8, 0x8000033C, 0x000002FF};
/* VCALLMS in a loop: vf2, set once before it, and vf1, set each round,
   reach the microprogram; its vf3 comes back. A 128-bit sum, a word count
   and a float sum live across every call. */
static void microprogramLoop(void) {
  volatile u32* micro = (volatile u32*)0x11000000;
  for (unsigned k = 0; k < sizeof addProgram / sizeof addProgram[0]; ++k) micro[k] = addProgram[k];
  const q128 bias = q(0x3F800000, 0x40000000, 0x40400000, 0x40800000); /* 1 2 3 4 */
  q128 want = q(0, 0, 0, 0), wantWhole = q(0, 0, 0, 0), sums, whole;
  float fwant = 0, fgot, step = 0.25f;
  float b4[4];
  memcpy(b4, &bias, 16);
  for (int i = 0; i < COUNT; ++i) {
    float v[4];
    memcpy(v, &rows[i], 16);
    for (int k = 0; k < 4; ++k) {
      const float f = v[k] + b4[k];
      u32 b;
      memcpy(&b, &f, 4);
      want.w[k] += b;
      wantWhole.w[k] += rows[i].w[k];
    }
    fwant += step;
  }
  u32 rounds, fbits, stepBits;
  memcpy(&stepBits, &step, 4);
  __asm__ volatile("lq $8,0(%5)\n\tqmtc2 $8,$vf2\n\tpxor $8,$8,$8\n\tpxor $13,$13,$13\n\tmtc1 $0,$f1\n\t"
                   "mtc1 %6,$f2\n\tmove $10,%4\n\tli $11,%7\n\tmove %0,$0\n"
                   "1:\n\tlq $9,0($10)\n\tpaddw $8,$8,$9\n\tqmtc2 $9,$vf1\n\tvcallms 0\n\t"
                   "qmfc2.i $12,$vf3\n\tpaddw $13,$13,$12\n\tadd.s $f1,$f1,$f2\n\taddiu %0,%0,1\n\t"
                   "addiu $10,$10,16\n\taddiu $11,$11,-1\n\tbnez $11,1b\n\tnop\n\t"
                   "sq $13,0(%2)\n\tsq $8,0(%3)\n\tmfc1 %1,$f1"
                   : "=&r"(rounds), "=&r"(fbits)
                   : "r"(&sums), "r"(&whole), "r"(rows), "r"(&bias), "r"(stepBits), "i"(COUNT)
                   : "$8", "$9", "$10", "$11", "$12", "$13", "$f1", "$f2", "memory");
  check("vcallms-loop", &sums, &want);
  check("vcallms-keeps-whole", &whole, &wantWhole);
  const q128 got = q(rounds, 0, 0, 0), wantRounds = q(COUNT, 0, 0, 0);
  check("vcallms-keeps-count", &got, &wantRounds);
  memcpy(&fgot, &fbits, 4);
  printf("vcallms-keeps-float %s\n", fgot == fwant ? "ok" : "wrong");
}

/* Word sums of every row, with the accumulator live across every back
   edge, and a float sum of the same rows through VU0. */
static void loops(void) {
  q128 want = q(0, 0, 0, 0), fwant, r;
  float fs[4] = {0, 0, 0, 0};
  for (int i = 0; i < COUNT; ++i) {
    rows[i] = q(0x01000193u * (u32)i, 0x9E3779B9u ^ (u32)i, 0x7FFFFFFFu + (u32)i, 0xFFFF0000u - (u32)i);
    for (int k = 0; k < 4; ++k) want.w[k] += rows[i].w[k];
  }
  __asm__ volatile("pxor $8,$8,$8\n\tmove $10,%1\n\tli $11,%2\n1:\n\tlq $9,0($10)\n\tpaddw $8,$8,$9\n\t"
                   "addiu $10,$10,16\n\taddiu $11,$11,-1\n\tbnez $11,1b\n\tsq $8,0(%0)"
                   : : "r"(&r), "r"(rows), "i"(COUNT) : "$8", "$9", "$10", "$11", "memory");
  check("paddw-loop", &r, &want);
  for (int i = 0; i < COUNT; ++i) {
    float v[4] = {(float)i, (float)(i * 3), (float)(-i), 0.5f};
    for (int k = 0; k < 4; ++k) fs[k] += v[k];
    memcpy(&rows[i], v, 16);
  }
  memcpy(&fwant, fs, 16);
  const q128 zero = q(0, 0, 0, 0);
  __asm__ volatile("lqc2 $vf8,0(%3)\n\tmove $10,%1\n\tli $11,%2\n1:\n\tlqc2 $vf9,0($10)\n\t"
                   "vadd.xyzw $vf8,$vf8,$vf9\n\taddiu $10,$10,16\n\taddiu $11,$11,-1\n\tbnez $11,1b\n\tsqc2 $vf8,0(%0)"
                   : : "r"(&r), "r"(rows), "i"(COUNT), "r"(&zero) : "$10", "$11", "memory");
  check("vadd-loop", &r, &fwant);
  microprogramLoop();
}

int main(void) {
  integerWrites();
  loops();
  return 0;
}
