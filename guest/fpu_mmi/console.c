/* The console's own arithmetic, one instruction at a time through inline
   assembly: FPU saturation and flushing, the truncating CVT.W.S, FCR31
   bits, MMI lane edges and VU0 macro lane rules. Every operand goes in as
   a raw pattern, so the printed words are exactly what the console gives. */
#include "velquor_guest.h"

/* Feeds fixed bit patterns to FPU, MMI and VU0 instructions and prints what they leave in the
   registers, mostly as hex words. The macros load operands into fixed registers, run the
   instruction text they are given and copy the result back unconverted. Some state outlives an asm
   statement: the shift count written by one is read by the next, and vu0Extra shows two lanes of
   VF4 that vu0 loaded. A test compares the text exactly, so labels, spacing and group order are
   part of the result. */
typedef unsigned int u32;

/* The instruction must take its operands from $f0 and $f1 and write $f2, the one register read
   back. MTC1 and MFC1 move bits unchanged, so CVT.S.W gets its integer operand the same way. */
#define FPU2(insn, a, b)                                                                         \
  ({                                                                                             \
    u32 r_;                                                                                      \
    __asm__ volatile("mtc1 %1,$f0\n\tmtc1 %2,$f1\n\t" insn "\n\tmfc1 %0,$f2"                     \
                     : "=r"(r_) : "r"(a), "r"(b) : "$f0", "$f1", "$f2");                         \
    r_;                                                                                          \
  })
/* fcr31 set to `before`, one instruction, then fcr31 and $f2. */
#define FPUFLAGS(insn, a, b, before, flags)                                                      \
  ({                                                                                             \
    u32 r_;                                                                                      \
    __asm__ volatile("ctc1 %3,$31\n\tmtc1 %2,$f0\n\tmtc1 %4,$f1\n\t" insn                        \
                     "\n\tmfc1 %0,$f2\n\tcfc1 %1,$31"                                            \
                     : "=&r"(r_), "=&r"(flags) : "r"(a), "r"(before), "r"(b) : "$f0", "$f1", "$f2"); \
    r_;                                                                                          \
  })

static void fpu(void) {
  /* Exponent 255 holds ordinary numbers here, not infinity or NaN. Doubling 0x7F7FFFFF just raises
     its exponent and gives 0x7FFFFFFF, 2^127 doubled is 0x7F800000, and adding 1.0 to that is too
     small to change it. */
  printf("add %08x %08x %08x %08x\n", FPU2("add.s $f2,$f0,$f1", 0x7F7FFFFF, 0x7F7FFFFF),
         FPU2("add.s $f2,$f0,$f1", 0x7F000000, 0x7F000000), FPU2("add.s $f2,$f0,$f1", 0x7F800000, 0x3F800000),
         FPU2("add.s $f2,$f0,$f1", 0x3F800000, 0xBF800000));
  printf("sub %08x %08x\n", FPU2("sub.s $f2,$f0,$f1", 0xFF800000, 0x7F800000),
         FPU2("sub.s $f2,$f0,$f1", 0x7F800000, 0x7F000000));
  /* About 1e-30 squared is too small for a normal number and becomes a zero with the product's
     sign. The denormal 0x80000005 counts as -0, so doubling it gives 0x80000000. */
  printf("mul %08x %08x %08x %08x\n", FPU2("mul.s $f2,$f0,$f1", 0x0DA24260, 0x0DA24260),
         FPU2("mul.s $f2,$f0,$f1", 0x8DA24260, 0x0DA24260), FPU2("mul.s $f2,$f0,$f1", 0x7F400000, 0x40000000),
         FPU2("mul.s $f2,$f0,$f1", 0x80000005, 0x40000000));
  u32 f1, f2, f3, f4;
  /* FCR31 is cleared before each division, so a bit seen afterwards comes from that division. A
     zero divisor gives the largest magnitude, signed by both operands, and sets bit 20; the
     denormal divisor gives the same quotient but leaves the flags at 0. */
  u32 q1 = FPUFLAGS("div.s $f2,$f0,$f1", 0x3F800000, 0x00000000, 0, f1);
  u32 q2 = FPUFLAGS("div.s $f2,$f0,$f1", 0xBF800000, 0x00000000, 0, f2);
  u32 q3 = FPUFLAGS("div.s $f2,$f0,$f1", 0x3F800000, 0x00000001, 0, f3);
  u32 q4 = FPUFLAGS("div.s $f2,$f0,$f1", 0x00000000, 0x80000000, 0, f4);
  printf("div %08x/%08x %08x/%08x %08x/%08x %08x/%08x\n", q1, f1, q2, f2, q3, f3, q4, f4);
  /* sqrt.s $f2 with its operand in ft ($f1), as the console encodes it. */
  printf("sqrt %08x %08x %08x\n", FPU2(".word 0x46010084", 0, 0xC0800000), FPU2(".word 0x46010084", 0, 0x80000000),
         FPU2(".word 0x46010084", 0, 0x80000003));
  printf("rsqrt %08x\n", FPU2("rsqrt.s $f2,$f0,$f1", 0x3F800000, 0x40800000));
  /* Values on both sides of 1.5 tell truncation from rounding. The others probe the int limits:
     2^31 (0x4F000000) clamps to 0x7FFFFFFF, while the float just below it, 0x4EFFFFFF, converts
     exactly to 0x7FFFFF80. */
  static const u32 cvt[] = {0x3FBEB852, 0x3FC00000, 0x3FC147AE, 0xBFC00000, 0x4F000000, 0xCF000000,
                            0x4EFFFFFF, 0x7F800000, 0x7FFFFFFF, 0xFF800000, 0xFFFFFFFF, 0x00000005,
                            0x402CCCCD, 0xC02CCCCD};
  printf("trunc.w.s");
  for (unsigned k = 0; k < sizeof cvt / sizeof cvt[0]; ++k) printf(" %08x", FPU2("trunc.w.s $f2,$f0", cvt[k], 0));
  printf("\n");
  printf("cvt.s.w %08x %08x %08x\n", FPU2("cvt.s.w $f2,$f0", 0x80000000, 0), FPU2("cvt.s.w $f2,$f0", 16777217, 0),
         FPU2("cvt.s.w $f2,$f0", 0xFFFFFFFF, 0));
  u32 c1, c2, c3, c4;
  /* The starting FCR31 values show that a compare changes bit 23 alone: a true one turns
     0x00100001 into 0x00900001, a false one turns all ones into 0xFF7FFFFF. The macro's own value
     is $f2, which compares do not write, so it is dropped. */
  FPUFLAGS("c.lt.s $f0,$f1", 0xFF800001, 0x3F800000, 0xFFFFFFFF, c1);
  FPUFLAGS("c.le.s $f0,$f1", 0x3F800000, 0x3F800000, 0x00100001, c2);
  FPUFLAGS("c.eq.s $f0,$f1", 0x00000000, 0x80000000, 0, c3);
  FPUFLAGS("c.f.s $f0,$f1", 0, 0, 0xFFFFFFFF, c4);
  printf("compare %08x %08x %08x %08x\n", c1, c2, c3, c4);
  u32 m;
  /* ACC is set to -1, then (1 + 2^-12) squared is added. The product loses its 2^-24 term when
     rounded, so the sum is 2^-11, 0x3A000000; a fused multiply-add would keep the term and give
     0x3A000400. */
  __asm__ volatile("li $8,0xBF800000\n\tmtc1 $8,$f3\n\tli $8,0x3F800000\n\tmtc1 $8,$f4\n\tmula.s $f3,$f4\n\t"
                   "li $8,0x3F800800\n\tmtc1 $8,$f0\n\tmadd.s $f2,$f0,$f0\n\tmfc1 %0,$f2"
                   : "=r"(m) : : "$8", "$f0", "$f2", "$f3", "$f4");
  printf("madd %08x\n", m);
  printf("sign %08x %08x %08x %08x %08x\n", FPU2("neg.s $f2,$f0", 0x7F800000, 0), FPU2("abs.s $f2,$f0", 0xFFFFFFFF, 0),
         FPU2("max.s $f2,$f0,$f1", 0x7F800000, 0x7F7FFFFF), FPU2("min.s $f2,$f0,$f1", 0xFF800000, 0xBF800000),
         FPU2("max.s $f2,$f0,$f1", 0x80000000, 0x00000000));
}

/* Four independent products, one lane of each rule (flush, exponent 255,
   normal, denormal operand), then four sums of them: translated, the sums
   read the products' lanes and both run as one four-wide batch, whose
   flagged lanes send the whole batch through the scalar rule in order. */
static void lanes(void) {
  /* r[0..3] take the products and r[4..7] the sums. One asm statement keeps the compiler from
     placing code between the eight operations. The third sum doubles 0x7FC00000 and saturates at
     0x7FFFFFFF. */
  u32 r[8];
  __asm__ volatile("mtc1 %8,$f4\n\tmtc1 %9,$f5\n\tmtc1 %10,$f6\n\tmtc1 %11,$f7\n\t"
                   "mtc1 %12,$f8\n\tmtc1 %13,$f9\n\tmtc1 %14,$f10\n\tmtc1 %15,$f11\n\t"
                   "mul.s $f12,$f4,$f5\n\tmul.s $f13,$f6,$f7\n\tmul.s $f14,$f8,$f9\n\tmul.s $f15,$f10,$f11\n\t"
                   "add.s $f16,$f12,$f13\n\tadd.s $f17,$f14,$f15\n\tadd.s $f18,$f13,$f13\n\tadd.s $f19,$f12,$f14\n\t"
                   "mfc1 %0,$f12\n\tmfc1 %1,$f13\n\tmfc1 %2,$f14\n\tmfc1 %3,$f15\n\t"
                   "mfc1 %4,$f16\n\tmfc1 %5,$f17\n\tmfc1 %6,$f18\n\tmfc1 %7,$f19"
                   : "=&r"(r[0]), "=&r"(r[1]), "=&r"(r[2]), "=&r"(r[3]), "=&r"(r[4]), "=&r"(r[5]), "=&r"(r[6]),
                     "=&r"(r[7])
                   : "r"(0x0DA24260), "r"(0x0DA24260), "r"(0x7F400000), "r"(0x40000000), "r"(0x40400000),
                     "r"(0x3F000000), "r"(0x80000005), "r"(0x40000000)
                   : "$f4", "$f5", "$f6", "$f7", "$f8", "$f9", "$f10", "$f11", "$f12", "$f13", "$f14", "$f15",
                     "$f16", "$f17", "$f18", "$f19");
  printf("lanes");
  for (unsigned k = 0; k < 8; ++k) printf(" %08x", r[k]);
  printf("\n");
}

/* LQ and SQ ignore the low four address bits, so without this alignment they could touch the wrong
   quadword. w[0] is the lowest word but show prints w[3] first: q(1, 2, 3, 4) comes out as
   00000004.00000003.00000002.00000001. */
typedef struct { u32 w[4]; } __attribute__((aligned(16))) q128;

static q128 q(u32 a, u32 b, u32 c, u32 d) {
  q128 r = {{a, b, c, d}};
  return r;
}
static void show(const char* name, const q128* v) { printf(" %s=%08x.%08x.%08x.%08x", name, v->w[3], v->w[2], v->w[1], v->w[0]); }

/* rd = insn($9 = a, $10 = b) into $8. */
#define MMI(insn, a, b, out)                                                                    \
  __asm__ volatile("lq $9,0(%1)\n\tlq $10,0(%2)\n\t" insn "\n\tsq $8,0(%0)"                   \
                   : : "r"(out), "r"(a), "r"(b) : "$8", "$9", "$10", "memory")

static void mmi(void) {
  q128 r, a, b;
  printf("mmi-h");
  /* The lowest halfword, 0x7FFF + 1, wraps to 0x8000 in PADDH but stays 0x7FFF in PADDSH. Its
     neighbour, 0xFFFF + 1, gives 0 and must not carry into the next lane. */
  a = q(0xFFFF7FFF, 0x80018000, 0x00000001, 0xFF000120);
  b = q(0x00010001, 0x00000000, 0x00000000, 0x000000FF);
  MMI("paddh $8,$9,$10", &a, &b, &r); show("paddh", &r);
  MMI("paddsh $8,$9,$10", &a, &b, &r); show("paddsh", &r);
  MMI("psrlh $8,$9,15", &a, &b, &r); show("psrlh", &r);
  MMI("psrah $8,$9,15", &a, &b, &r); show("psrah", &r);
  MMI("psllh $8,$9,1", &a, &b, &r); show("psllh", &r);
  MMI("pcgth $8,$9,$0", &a, &b, &r); show("pcgth", &r);
  MMI("pmaxh $8,$9,$0", &a, &b, &r); show("pmaxh", &r);
  MMI("pminh $8,$9,$10", &a, &b, &r); show("pminh", &r);
  printf("\nmmi-b");
  a = q(0x01030201, 0x11FF7F80, 0x0123ABCD, 0x00FF0100);
  b = q(0x33221100, 0x77665544, 0xBBAA9988, 0xFFEEDDCC);
  /* With $0 as first source, PEXTLB widens the low eight bytes to halfwords: 0x01030201 becomes
     00010003.00020001. PPACB below goes the other way, keeping the low byte of each halfword, with
     a's bytes in the lower half. */
  MMI("pextlb $8,$0,$9", &a, &b, &r); show("pextlb0", &r);
  MMI("pextub $8,$0,$9", &a, &b, &r); show("pextub0", &r);
  MMI("pextlb $8,$9,$10", &a, &b, &r); show("pextlb", &r);
  MMI("ppacb $8,$10,$9", &a, &b, &r); show("ppacb", &r);
  MMI("pcpyld $8,$9,$10", &a, &b, &r); show("pcpyld", &r);
  MMI("pcpyld $8,$0,$9", &a, &b, &r); show("pcpyld0", &r);
  MMI("paddsb $8,$9,$10", &a, &b, &r); show("paddsb", &r);
  MMI("psubub $8,$9,$10", &a, &b, &r); show("psubub", &r);
  printf("\nmmi-w");
  a = q(0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0x00000005);
  b = q(0x00000001, 0x00000001, 0x00000020, 0xFFFFFFFF);
  MMI("paddsw $8,$9,$10", &a, &b, &r); show("paddsw", &r);
  MMI("psubw $8,$9,$10", &a, &b, &r); show("psubw", &r);
  MMI("psraw $8,$9,4", &a, &b, &r); show("psraw", &r);
  MMI("pextlh $8,$0,$9", &a, &b, &r); show("pextlh0", &r);
  MMI("ppach $8,$10,$9", &a, &b, &r); show("ppach", &r);
  MMI("pabsw $8,$9", &a, &b, &r); show("pabsw", &r);
  printf("\n");
  /* QFSRV through SA (a byte count): bytes k..k+15 of rt, rs; shift of rt
     alone; MTSA 32 and 0xFF keep only the low four bits. */
  a = q(0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C);
  b = q(0x13121110, 0x17161514, 0x1B1A1918, 0x1F1E1D1C);
  u32 k5 = 5, k1f = 0x1F, sa;
  printf("qfsrv");
  /* No operand tells the compiler about SA; volatile keeps its write ahead of the QFSRV that reads
     it, so nothing that changes SA may come between them. Since a and b hold bytes 0x00 to 0x1F in
     order, each result byte names its source. */
  __asm__ volatile("mtsab %0,0" : : "r"(k5)); MMI("qfsrv $8,$10,$9", &a, &b, &r); show("k5", &r);
  __asm__ volatile("mtsab %0,0" : : "r"(k1f)); MMI("qfsrv $8,$0,$9", &a, &b, &r); show("shift120", &r);
  __asm__ volatile("mfsa %0" : "=r"(sa));
  printf(" sa=%u", sa);
  __asm__ volatile("mtsa %0" : : "r"(32u)); MMI("qfsrv $8,$9,$9", &a, &b, &r); show("rot32", &r);
  __asm__ volatile("mtsab $0,0"); MMI("qfsrv $8,$10,$9", &a, &b, &r); show("sa0", &r);
  u32 kff = 0xFF;
  __asm__ volatile("mtsa %1\n\tmfsa %0" : "=r"(sa) : "r"(kff));
  printf(" mtsa-ff=%u\n", sa);
}

/* vf1 = a, vf2 = b, then insn, vf3 out. */
#define VU(insn, a, b, out)                                                                     \
  __asm__ volatile("lq $9,0(%1)\n\tlq $10,0(%2)\n\tqmtc2 $9,$vf1\n\tqmtc2 $10,$vf2\n\t" insn     \
                   "\n\tqmfc2 $8,$vf3\n\tsq $8,0(%0)"                                          \
                   : : "r"(out), "r"(a), "r"(b) : "$8", "$9", "$10", "memory")

/* The register number is part of the instruction text, so each register needs its own case. The
   value read back shows which bits the register kept. */
static u32 ctc2cfc2(u32 value, int which) {
  u32 r = 0;
  switch (which) {
    case 0: __asm__ volatile("ctc2 %1,$vi18\n\tcfc2 %0,$vi18" : "=r"(r) : "r"(value)); break;
    case 1: __asm__ volatile("ctc2 %1,$vi28\n\tcfc2 %0,$vi28" : "=r"(r) : "r"(value)); break;
    case 2: __asm__ volatile("ctc2 %1,$vi0\n\tcfc2 %0,$vi0" : "=r"(r) : "r"(value)); break;
    case 3: __asm__ volatile("ctc2 %1,$vi5\n\tcfc2 %0,$vi5" : "=r"(r) : "r"(value)); break;
    default: __asm__ volatile("ctc2 %1,$vi22\n\tcfc2 %0,$vi22" : "=r"(r) : "r"(value)); break;
  }
  return r;
}

static void vu0(void) {
  q128 r, a, b;
  printf("vu0");
  a = q(0x0DA24260, 0x40000000, 0x40400000, 0x40800000);
  b = q(0x0DA24260, 0x3F800000, 0x3F800000, 0x3F800000);
  VU("vmul.xyzw $vf3,$vf1,$vf2", &a, &b, &r); show("vmul", &r);
  a = q(0x7F7FFFFF, 0x3F800000, 0x3F800000, 0x3F800000);
  VU("vadd.xyzw $vf3,$vf1,$vf1", &a, &b, &r); show("vadd", &r);
  VU("vsub.xyzw $vf3,$vf0,$vf0\n\tvsubx.xyzw $vf3,$vf3,$vf1", &a, &b, &r); show("vsubx", &r);
  /* VMADD.xyz: fd.w and ACC stay. VF0 is not used: the context holds it as
     stored, not as the unit's constant. */
  a = q(0x3F800800, 0x3F800800, 0x3F800800, 0x3F800800);
  b = q(0xBF800000, 0xBF800000, 0xBF800000, 0x40E00000);
  q128 ones = q(0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000), acc;
  /* VF3 starts as a copy of VF2 so that the untouched w lane shows as 7.0. ACC is then read by
     adding zero times zero to it, with VF5 cleared beforehand, which copies it into VF6 for
     storing. */
  __asm__ volatile("lq $9,0(%2)\n\tlq $10,0(%3)\n\tlq $11,0(%4)\n\tqmtc2 $9,$vf1\n\tqmtc2 $10,$vf2\n\t"
                   "qmtc2 $11,$vf4\n\tvsub.xyzw $vf5,$vf5,$vf5\n\tvmula.xyzw $ACC,$vf2,$vf4\n\t"
                   "vmove.xyzw $vf3,$vf2\n\tvmaddw.xyz $vf3,$vf1,$vf1\n\tsqc2 $vf3,0(%0)\n\t"
                   "vmaddx.xyzw $vf6,$vf5,$vf5\n\tsqc2 $vf6,0(%1)"
                   : : "r"(&r), "r"(&acc), "r"(&a), "r"(&b), "r"(&ones) : "$9", "$10", "$11", "memory");
  show("vmadd", &r);
  show("acc", &acc);
  /* Positive overflow differs from the FPU: 0x7F800000 is expected to give 0x80000000 here, but
     0x7FFFFFFF from trunc.w.s. */
  a = q(0x402CCCCD, 0xC02CCCCD, 0x4F32D05E, 0x7F800000);
  VU("vftoi0.xyzw $vf3,$vf1", &a, &b, &r); show("vftoi0", &r);
  a = q(0x3FC00000, 0xBF000000, 0x3F800000, 0xFF800001);
  VU("vftoi12.xyzw $vf3,$vf1", &a, &b, &r); show("vftoi12", &r);
  a = q(6144, 0xFFFFF000, 1, 0x80000000);
  VU("vitof12.xyzw $vf3,$vf1", &a, &b, &r); show("vitof12", &r);
  VU("vitof0.xyzw $vf3,$vf1", &a, &b, &r); show("vitof0", &r);
  printf("\n");
  /* Column-major matrix times (1, 2, 3, 1): VMULAx, VMADDAy, VMADDAz, VMADDw. */
  static const q128 cols[4] = {{{0x3F800000, 0x40000000, 0x40400000, 0}},
                               {{0x40800000, 0x40A00000, 0x40C00000, 0}},
                               {{0x40E00000, 0x41000000, 0x41100000, 0}},
                               {{0x41200000, 0x41300000, 0x41400000, 0x3F800000}}};
  q128 v = q(0x3F800000, 0x40000000, 0x40400000, 0x3F800000);
  /* VMULAx must come first because it overwrites ACC, while the later steps add to it. Lane x is
     1*1 + 4*2 + 7*3 + 10*1 = 40, printed as 42200000. */
  __asm__ volatile("lqc2 $vf4,0(%1)\n\tlqc2 $vf5,16(%1)\n\tlqc2 $vf6,32(%1)\n\tlqc2 $vf7,48(%1)\n\tlqc2 $vf8,0(%2)\n\t"
                   "vmulax.xyzw $ACC,$vf4,$vf8\n\tvmadday.xyzw $ACC,$vf5,$vf8\n\tvmaddaz.xyzw $ACC,$vf6,$vf8\n\t"
                   "vmaddw.xyzw $vf9,$vf7,$vf8\n\tsqc2 $vf9,0(%0)"
                   : : "r"(&r), "r"(cols), "r"(&v) : "memory");
  show("matrix", &r);
  /* The clip flags keep 24 bits (0x1234567 reads back as 234567), VI5 keeps 16 (0x12345 as 2345),
     and VI0 stays 0 whatever is written. */
  printf(" clip=%x fbrst=%x,%x vi0=%x vi5=%x q=%x\n", ctc2cfc2(0x1234567, 0), ctc2cfc2(0x0F0F, 1), ctc2cfc2(2, 1),
         ctc2cfc2(0x1234, 2), ctc2cfc2(0x12345, 3), ctc2cfc2(0x40000000, 4));
}

/* VCLIP, the R register and VU0 data memory from macro mode. */
static void vu0Extra(void) {
  q128 a = q(0x40000000, 0xC0000000, 0x3F000000, 0), b = q(0, 0, 0, 0xBF800000), r, g, h;
  u32 clip, vi2, vi4;
  /* Each VCLIP shifts the flags left by six and adds its own. Against |w| = 1, x = 2 sets bit 0
     and y = -2 sets bit 3, giving 9; the second test sets none, leaving 9 << 6 = 0x240. */
  __asm__ volatile("lqc2 $vf1,0(%1)\n\tlqc2 $vf2,0(%2)\n\tctc2 $0,$vi18\n\tvclipw.xyz $vf1xyz,$vf2w\n\t"
                   "vclipw.xyz $vf2xyz,$vf2w\n\tcfc2 %0,$vi18"
                   : "=r"(clip) : "r"(&a), "r"(&b) : "memory");
  u32 seed = 0x00400001;
  /* VRGET.xy writes only two lanes, so the z and w printed as rinit are 3.0 and 0, left in VF4 by
     the matrix column vu0 loaded; reusing VF4 in between changes that output. The inputs 2.0 and
     -2.0 have zero mantissas, so R reads 1.0 after both VRINIT and VRXOR. */
  __asm__ volatile("ctc2 %3,$vi20\n\tvrnext.xyzw $vf3,$R\n\tvrnext.xyzw $vf3,$R\n\tsqc2 $vf3,0(%0)\n\t"
                   "lqc2 $vf1,0(%4)\n\tvrinit $R,$vf1x\n\tvrget.xy $vf4,$R\n\tsqc2 $vf4,0(%1)\n\t"
                   "vrxor $R,$vf1y\n\tvrget.xyzw $vf5,$R\n\tsqc2 $vf5,0(%2)"
                   : : "r"(&r), "r"(&g), "r"(&h), "r"(seed), "r"(&a) : "memory");
  printf("vu0-extra clip=%06x", clip);
  show("rnext", &r);
  show("rinit", &g);
  show("rxor", &h);
  /* A quadword stored at VI2 = 0xFFF (wrapping to 0xFF0), read back from
     the decremented index; VISWR/VILWR of 16 bits. */
  a = q(1, 2, 3, 4);
  /* Only lanes x and w are stored, so the y and z read back show what the memory held before,
     expected to be zero. The load must precede VISWR.y, which puts 0xBEEF in lane y of that same
     quadword. */
  __asm__ volatile("lqc2 $vf1,0(%3)\n\tli $8,0xfff\n\tctc2 $8,$vi2\n\tvsqi.xw $vf1,($vi2++)\n\t"
                   "vsub.xyzw $vf6,$vf6,$vf6\n\tvlqd.xyzw $vf6,(--$vi2)\n\tsqc2 $vf6,0(%2)\n\t"
                   "li $8,0xbeef\n\tctc2 $8,$vi3\n\tviswr.y $vi3,($vi2)\n\tvilwr.y $vi4,($vi2)\n\t"
                   "cfc2 %0,$vi2\n\tcfc2 %1,$vi4"
                   : "=&r"(vi2), "=&r"(vi4) : "r"(&r), "r"(&a) : "$8", "memory");
  show("sqi-lqd", &r);
  printf(" vi2=%x vi4=%x\n", vi2, vi4);
}

int main(void) {
  fpu();
  lanes();
  mmi();
  vu0();
  vu0Extra();
  return 0;
}
