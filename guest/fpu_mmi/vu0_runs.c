/* VU0 macro arithmetic in runs against the same instructions one at a
   time. Consecutive multiply-adds are translated as a run, which tests its
   inputs once and computes the results it can bound on the host; a
   VMOVE to VF0 between them (which changes nothing) makes every
   instruction stand alone under its own rule. Both forms must give the
   same words for operands of every class: zeros, denormals, exponent-255
   patterns, values at the run's input window and beyond, results that
   only late in a run leave the normal range, and a denormal loaded in
   the middle of the run. */
#include "velquor_guest.h"

typedef unsigned int u32;
typedef struct { u32 w[4]; } __attribute__((aligned(16))) q128;

/* in: vf1-vf4, the value of vf5-vf11 before, the vf3 loaded mid-run. */
#define RUN_BODY(SEP)                                                                                   \
  "lqc2 $vf1,0(%1)\n\tlqc2 $vf2,16(%1)\n\tlqc2 $vf3,32(%1)\n\tlqc2 $vf4,48(%1)\n\tlqc2 $vf5,64(%1)\n\t" \
  "vmove.xyzw $vf6,$vf5\n\tvmove.xyzw $vf7,$vf5\n\tvmove.xyzw $vf8,$vf5\n\tvmove.xyzw $vf9,$vf5\n\t"    \
  "vmove.xyzw $vf10,$vf5\n\tvmove.xyzw $vf11,$vf5\n\t"                                                 \
  "vmulax.xyzw $ACC,$vf1,$vf2\n\t" SEP "vmadday.xyzw $ACC,$vf3,$vf2\n\t" SEP                            \
  "vmaddaz.xyzw $ACC,$vf4,$vf2\n\t" SEP "vmaddw.xyz $vf5,$vf1,$vf2\n\t" SEP                             \
  "vmul.xyzw $vf6,$vf5,$vf5\n\t" SEP "vsubw.xw $vf7,$vf1,$vf4\n\t" SEP                                  \
  "vadd.xyzw $vf8,$vf2,$vf3\n\t" SEP "vmsubax.yz $ACC,$vf8,$vf1\n\t" SEP                                \
  "vmaddy.xyzw $vf9,$vf3,$vf4\n\t"                                                                      \
  "lqc2 $vf3,80(%1)\n\t"                                                                                \
  "vmulaw.xyzw $ACC,$vf3,$vf2\n\t" SEP "vmaddz.xyzw $vf10,$vf1,$vf3\n\t" SEP                            \
  "vsub.xyz $vf11,$vf10,$vf7\n\t" SEP "vmulx.w $vf11,$vf3,$vf1\n\t"                                     \
  "sqc2 $vf5,0(%0)\n\tsqc2 $vf6,16(%0)\n\tsqc2 $vf7,32(%0)\n\tsqc2 $vf8,48(%0)\n\t"                     \
  "sqc2 $vf9,64(%0)\n\tsqc2 $vf10,80(%0)\n\tsqc2 $vf11,96(%0)"

/* Kept out of line, and no call through a pointer anywhere: either would
   put a resume point at every word. */
__attribute__((noinline)) static void asRun(const q128* in, q128* out) { __asm__ volatile(RUN_BODY("") : : "r"(out), "r"(in) : "memory"); }
__attribute__((noinline)) static void oneByOne(const q128* in, q128* out) {
  __asm__ volatile(RUN_BODY("vmove.xyzw $vf0,$vf0\n\t") : : "r"(out), "r"(in) : "memory");
}

static u32 state = 0x52u;
static u32 next(void) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

/* Exponents at the window's edges (76 and 188), around them, and the
   special classes. */
static const u32 kEdgeExponents[] = {0, 1, 50, 75, 76, 77, 100, 126, 127, 128, 160, 187, 188, 189, 200, 254, 255};
static u32 edgeLane(void) {
  const u32 sign = next() & 0x80000000u, pick = next() % 8;
  if (pick == 0) return sign;
  u32 m = next() & 0x7FFFFFu;
  if (pick == 1) m = next() % 2 ? 0 : 0x7FFFFFu;
  if (pick == 2) m = next() % 4;
  return sign | kEdgeExponents[next() % (sizeof kEdgeExponents / sizeof kEdgeExponents[0])] << 23 | m;
}
/* Inside the window, mostly near its edges: the run's host path. */
static u32 windowLane(void) {
  static const u32 e[] = {76, 77, 78, 120, 127, 130, 186, 187, 188};
  const u32 sign = next() & 0x80000000u;
  if (next() % 9 == 0) return sign;
  return sign | e[next() % 9] << 23 | (next() & 0x7FFFFFu) | 1u;
}
/* Exponents in [first, first + span): bands across the window's edges. */
static u32 bandLane(u32 first, u32 span) { return (next() & 0x80000000u) | (first + next() % span) << 23 | (next() & 0x7FFFFFu); }
/* kind 0: edge classes, 1: the window, 2: the window with a denormal
   loaded mid-run, 3 and 4: bands across the window's low and high edge. */
static void fill(q128* in, int kind) {
  for (int r = 0; r < 6; ++r)
    for (int k = 0; k < 4; ++k)
      in[r].w[k] = kind == 0 ? edgeLane() : kind < 3 ? windowLane() : kind == 3 ? bandLane(56, 45) : bandLane(170, 30);
  if (kind == 2) in[5].w[next() % 4] = (next() & 0x80000000u) | (next() & 0x7FFFFFu) | 1u;
}

/* Hand cases: all lanes 2^61.5 (only the square of the sums overflows),
   cancelling columns, a huge value loaded mid-run, zeros of both signs,
   the console's largest value, and a mid-run load after which only the
   run's last product overflows. */
static const u32 kHand[][6][4] = {
    {{0x5E3504F3, 0x5E3504F3, 0x5E3504F3, 0x5E3504F3}, {0x5E3504F3, 0x5E3504F3, 0x5E3504F3, 0x5E3504F3},
     {0x5E3504F3, 0x5E3504F3, 0x5E3504F3, 0x5E3504F3}, {0x5E3504F3, 0x5E3504F3, 0x5E3504F3, 0x5E3504F3},
     {0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000}, {0x5E3504F3, 0x5E3504F3, 0x5E3504F3, 0x5E3504F3}},
    {{0x26000001, 0x3F800001, 0xBF800000, 0x26000001}, {0x26000001, 0x3F800000, 0x3F800000, 0xA6000001},
     {0xA6000001, 0xBF800000, 0x3F800001, 0x26000001}, {0x26000003, 0x26000001, 0x26000001, 0x26000001},
     {0x00000001, 0x80000000, 0x7F800000, 0x7FFFFFFF}, {0x71800000, 0x3F800000, 0x3F800000, 0x71800000}},
    {{0x00000000, 0x80000000, 0x3F800000, 0xBF800000}, {0x80000000, 0x00000000, 0x00000000, 0x80000000},
     {0x3F800000, 0x3F800000, 0x80000000, 0x00000000}, {0x80000000, 0x80000000, 0x80000000, 0x80000000},
     {0x00000000, 0x00000000, 0x00000000, 0x00000000}, {0x80000000, 0x00400000, 0x3F800000, 0x00000000}},
    {{0x7FFFFFFF, 0x3F800000, 0x3F800000, 0x3F800000}, {0x3F800000, 0x7F800000, 0x3F800000, 0x3F800000},
     {0x3F800000, 0x3F800000, 0xFFFFFFFF, 0x3F800000}, {0x3F800000, 0x3F800000, 0x3F800000, 0x00000001},
     {0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000}, {0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000}},
    {{0x5E000000, 0x5E000000, 0x5E000000, 0x5E000000}, {0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000},
     {0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000}, {0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000},
     {0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000}, {0x3F800000, 0x3F800000, 0x3F800000, 0x7E000000}},
};

int main(void) {
  static q128 in[6], a[7], b[7];
  int cases = 0, differ = 0;
  const int hand = sizeof kHand / sizeof kHand[0];
  for (int c = 0; c < 5 * 1200 + hand; ++c) {
    if (c < hand) {
      for (int r = 0; r < 6; ++r)
        for (int k = 0; k < 4; ++k) in[r].w[k] = kHand[c][r][k];
    } else {
      fill(in, (c - hand) % 5);
    }
    asRun(in, a);
    oneByOne(in, b);
    if (c == hand - 1 && a[6].w[3] != 0x7FFFFFFFu) printf("case %d: the last product did not saturate\n", c);
    ++cases;
    for (int r = 0; r < 7; ++r)
      for (int k = 0; k < 4; ++k)
        if (a[r].w[k] != b[r].w[k] && ++differ <= 8)
          printf("case %d vf%d lane %d: run %08x alone %08x\n", c, r + 5, k, a[r].w[k], b[r].w[k]);
  }
  printf("vu0-runs %d cases, %d lanes differ\n", cases, differ);
  return differ != 0;
}
