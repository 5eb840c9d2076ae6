/* A register machine whose handlers call one out-of-line helper for the
   arithmetic, as interpreters that share an ALU routine do: a third
   interpreter shape, with a call and return in every instruction. */
#include "../tests/guest_test.h"
#include "bench_scale.h"

enum { R_ALU, R_ALUI, R_LOADI, R_DECJNZ, R_HALT };
enum { A_ADD, A_SUB, A_MUL, A_XOR, A_SHR, A_ROTL, A_MIX, A_AVG };

struct ROp {
  unsigned char op, alu, d, s;
  int t; /* register index for R_ALU, immediate otherwise */
};

static NOINLINE unsigned alu(unsigned op, unsigned x, unsigned y) {
  switch (op) {
    case A_ADD: return x + y;
    case A_SUB: return x - y;
    case A_MUL: return x * y;
    case A_XOR: return x ^ y;
    case A_SHR: return x >> (y & 31);
    case A_ROTL: y &= 31; return y ? (x << y) | (x >> (32 - y)) : x;
    case A_MIX: return (x ^ (x >> 11)) * 0x9E3779B1u + y;
    case A_AVG: return (x & y) + ((x ^ y) >> 1);
    default: return 0;
  }
}

static struct ROp prog[] = {
    {R_LOADI, 0, 0, 0, 20000},     /* r0 = outer count */
    {R_LOADI, 0, 1, 0, 1000},      /* 1: r1 = inner count */
    {R_ALU, A_MIX, 2, 2, 1},       /* 2: r2 = mix(r2, r1) */
    {R_ALUI, A_ROTL, 3, 2, 5},
    {R_ALU, A_ADD, 4, 4, 3},
    {R_ALU, A_AVG, 5, 4, 2},
    {R_ALUI, A_SHR, 6, 5, 3},
    {R_ALU, A_XOR, 2, 2, 6},
    {R_DECJNZ, 0, 1, 0, 2},
    {R_DECJNZ, 0, 0, 0, 1},
    {R_HALT, 0, 0, 0, 0},
};

static unsigned runCalls(const struct ROp* code, unsigned* r) {
  unsigned steps = 0;
  int pc = 0;
  for (;;) {
    const struct ROp* i = &code[pc++];
    ++steps;
    switch (i->op) {
      case R_ALU: r[i->d] = alu(i->alu, r[i->s], r[i->t]); break;
      case R_ALUI: r[i->d] = alu(i->alu, r[i->s], (unsigned)i->t); break;
      case R_LOADI: r[i->d] = (unsigned)i->t; break;
      case R_DECJNZ:
        if (--r[i->d] != 0) pc = i->t;
        break;
      case R_HALT: return steps;
      default: return 0;
    }
  }
}

int main(int argc, char** argv) {
  prog[0].t *= benchScale(argc, argv);
  unsigned r[8] = {0, 0, 1, 0, 0, 0, 0, 0};
  unsigned steps = runCalls(prog, r);
  printf("calls steps %u r2 %u r4 %u r5 %u\n", steps, r[2], r[4], r[5]);
  return 0;
}
