/* A stack machine with 32 operations dispatched through one dense switch
   (a jump table): a second interpreter shape beside the register machine.
   The program sums a polynomial hash over a counted loop, with calls into a
   byte-code subroutine and a data stack that grows and shrinks each turn. */
#include "../tests/guest_test.h"
#include "bench_scale.h"

enum {
  S_PUSH, S_DUP, S_DROP, S_SWAP, S_OVER, S_ROT, S_ADD, S_SUB,
  S_MUL, S_AND, S_OR, S_XOR, S_SHL, S_SHR, S_NEG, S_NOT,
  S_LOAD, S_STORE, S_INC, S_DEC, S_EQ, S_LT, S_JMP, S_JZ,
  S_JNZ, S_CALL, S_RET, S_MIN, S_MAX, S_ROL, S_NOP, S_HALT
};

/* arg is the value for S_PUSH, a variable index for S_LOAD and S_STORE, and an absolute
   instruction index for jumps and S_CALL. Inserting an instruction therefore shifts each target
   behind it. */
struct SOp {
  unsigned char op;
  int arg;
};

/* vars[0] counts down, vars[1] is the hash, vars[2] the step. */
static struct SOp code[] = {
    /* 0 */ {S_PUSH, 3000000}, {S_STORE, 0},
    /* 2: loop */ {S_LOAD, 1}, {S_PUSH, 31}, {S_MUL, 0}, {S_LOAD, 2}, {S_ADD, 0},
    /* 7 */ {S_CALL, 22}, {S_STORE, 1},
    /* 9 */ {S_LOAD, 2}, {S_INC, 0}, {S_PUSH, 1023}, {S_AND, 0}, {S_STORE, 2},
    /* 14 */ {S_LOAD, 0}, {S_DEC, 0}, {S_DUP, 0}, {S_STORE, 0}, {S_JNZ, 2},
    /* 19 */ {S_LOAD, 1}, {S_HALT, 0}, {S_NOP, 0},
    /* 22: mix(x) -> x */ {S_DUP, 0}, {S_PUSH, 7}, {S_SHR, 0}, {S_XOR, 0},
    /* 26 */ {S_DUP, 0}, {S_PUSH, 3}, {S_ROL, 0}, {S_OVER, 0}, {S_SWAP, 0}, {S_SUB, 0}, {S_XOR, 0},
    /* 33 */ {S_DUP, 0}, {S_PUSH, 5}, {S_ROT, 0}, {S_MUL, 0}, {S_XOR, 0},
    /* 38 */ {S_PUSH, 0xFFFFFF}, {S_AND, 0}, {S_PUSH, 0x7FFFFF}, {S_MIN, 0}, {S_PUSH, 0x100}, {S_MAX, 0},
    /* 44 */ {S_DUP, 0}, {S_PUSH, 0x400000}, {S_LT, 0}, {S_JZ, 50}, {S_NEG, 0}, {S_NOT, 0},
    /* 50 */ {S_RET, 0},
};

/* sp counts the values held, so the top is stack[sp - 1] and a push writes stack[sp]. The program
   itself must keep within 64 values and 16 nested calls, and must not pop an empty stack. */
static int runStack(const struct SOp* prog, int* vars, unsigned* stepsOut) {
  int stack[64];
  int calls[16];
  int sp = 0, rp = 0, pc = 0;
  unsigned steps = 0;
  for (;;) {
    const struct SOp* i = &prog[pc++];
    ++steps;
    unsigned a, b;
    switch (i->op) {
      case S_PUSH: stack[sp++] = i->arg; break;
      case S_DUP: stack[sp] = stack[sp - 1]; ++sp; break;
      case S_DROP: --sp; break;
      case S_SWAP: a = stack[sp - 1]; stack[sp - 1] = stack[sp - 2]; stack[sp - 2] = a; break;
      case S_OVER: stack[sp] = stack[sp - 2]; ++sp; break;
      /* The third value from the top moves to the top: 1 2 3 becomes 2 3 1. */
      case S_ROT: a = stack[sp - 3]; stack[sp - 3] = stack[sp - 2]; stack[sp - 2] = stack[sp - 1]; stack[sp - 1] = a; break;
      /* Two-operand cases drop the right operand and overwrite the left with the result, so 7 then
         2 under S_SUB leaves 5. The sum is taken unsigned because signed overflow is undefined in
         C. */
      case S_ADD: --sp; stack[sp - 1] = (int)((unsigned)stack[sp - 1] + (unsigned)stack[sp]); break;
      case S_SUB: --sp; stack[sp - 1] = (int)((unsigned)stack[sp - 1] - (unsigned)stack[sp]); break;
      case S_MUL: --sp; stack[sp - 1] = (int)((unsigned)stack[sp - 1] * (unsigned)stack[sp]); break;
      case S_AND: --sp; stack[sp - 1] &= stack[sp]; break;
      case S_OR: --sp; stack[sp - 1] |= stack[sp]; break;
      case S_XOR: --sp; stack[sp - 1] ^= stack[sp]; break;
      case S_SHL: --sp; stack[sp - 1] = (int)((unsigned)stack[sp - 1] << (stack[sp] & 31)); break;
      /* The unsigned cast shifts zeros into a negative value: -1 shifted by 28 gives 15. The mask
         keeps the count below the word's width, so 33 shifts by 1. */
      case S_SHR: --sp; stack[sp - 1] = (int)((unsigned)stack[sp - 1] >> (stack[sp] & 31)); break;
      case S_NEG: stack[sp - 1] = (int)(0u - (unsigned)stack[sp - 1]); break;
      case S_NOT: stack[sp - 1] = ~stack[sp - 1]; break;
      case S_LOAD: stack[sp++] = vars[i->arg]; break;
      case S_STORE: vars[i->arg] = stack[--sp]; break;
      case S_INC: stack[sp - 1] = (int)((unsigned)stack[sp - 1] + 1u); break;
      case S_DEC: stack[sp - 1] = (int)((unsigned)stack[sp - 1] - 1u); break;
      case S_EQ: --sp; stack[sp - 1] = stack[sp - 1] == stack[sp]; break;
      case S_LT: --sp; stack[sp - 1] = stack[sp - 1] < stack[sp]; break;
      case S_JMP: pc = i->arg; break;
      /* Both conditional jumps pop their value whether or not they are taken, so the depth is
         equal on both paths. The loop duplicates its counter for this reason: one copy is stored,
         the other tested. */
      case S_JZ: if (stack[--sp] == 0) pc = i->arg; break;
      case S_JNZ: if (stack[--sp] != 0) pc = i->arg; break;
      /* pc has already moved past the call, so it is the return address: the call at 7 saves 8. */
      case S_CALL: calls[rp++] = pc; pc = i->arg; break;
      case S_RET: pc = calls[--rp]; break;
      case S_MIN: --sp; if (stack[sp] < stack[sp - 1]) stack[sp - 1] = stack[sp]; break;
      case S_MAX: --sp; if (stack[sp] > stack[sp - 1]) stack[sp - 1] = stack[sp]; break;
      case S_ROL:
        --sp;
        a = (unsigned)stack[sp - 1];
        b = (unsigned)stack[sp] & 31;
        /* A count of 0 is handled apart, since a right shift by 32 would be undefined. Rotating
           0x80000001 by 3 gives 8 | 4 = 12. */
        stack[sp - 1] = (int)(b ? (a << b) | (a >> (32 - b)) : a);
        break;
      case S_NOP: break;
      /* The result is the top value, so the program must leave one; the halt itself is included in
         steps. */
      case S_HALT: *stepsOut = steps; return stack[sp - 1];
      default: *stepsOut = steps; return -1;
    }
  }
}

int main(int argc, char** argv) {
  /* This edits the program's first push in place, so it must come before runStack. The product has
     to fit an int, which holds up to scale 715. */
  code[0].arg *= benchScale(argc, argv); /* the loop count */
  int vars[4] = {0, 1, 0, 0};
  unsigned steps = 0;
  int hash = runStack(code, vars, &steps);
  printf("stack steps %u hash %d\n", steps, hash);
  return 0;
}
