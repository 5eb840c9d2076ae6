/* A byte-code interpreter loop (switch dispatch) over a register file the
   caller provides: the benchmark runs it, and a guest test runs it on two
   kinds of stack. */
#ifndef BYTECODE_VM_H
#define BYTECODE_VM_H

enum { OP_LOADI, OP_ADD, OP_SUB, OP_MUL, OP_XOR, OP_SHR, OP_DECJNZ, OP_HALT, OP_ADDI, OP_MOV };

struct Insn {
  unsigned char op, a, b, c;
  int imm;
};

/* Nested counted loops with arithmetic on the register file; program[0]
   loads the outer count, which callers may change. */
static struct Insn program[] = {
    {OP_LOADI, 0, 0, 0, 20000},    /* r0 = outer count */
    {OP_LOADI, 2, 0, 0, 1},        /* r2 = accumulator */
    {OP_LOADI, 1, 0, 0, 1000},     /* 2: r1 = inner count */
    {OP_MUL, 3, 2, 1, 0},          /* 3: r3 = r2 * r1 */
    {OP_XOR, 2, 2, 3, 0},
    {OP_SHR, 4, 2, 0, 3},
    {OP_ADD, 2, 2, 4, 0},
    {OP_ADDI, 5, 5, 0, 7},
    {OP_SUB, 2, 2, 5, 0},
    {OP_DECJNZ, 1, 0, 0, 3},
    {OP_DECJNZ, 0, 0, 0, 2},
    {OP_HALT, 0, 0, 0, 0},
};

/* Runs code from its first instruction to OP_HALT: the number of
   instructions run (-1 for an unknown one). Arithmetic wraps, as the
   register file's words do. */
static int runBytecode(const struct Insn* code, int* r) {
  int pc = 0;
  unsigned long long steps = 0;
  for (;;) {
    const struct Insn* i = &code[pc++];
    ++steps;
    switch (i->op) {
      case OP_LOADI: r[i->a] = i->imm; break;
      case OP_ADD: r[i->a] = (int)((unsigned)r[i->b] + (unsigned)r[i->c]); break;
      case OP_SUB: r[i->a] = (int)((unsigned)r[i->b] - (unsigned)r[i->c]); break;
      case OP_MUL: r[i->a] = (int)((unsigned)r[i->b] * (unsigned)r[i->c]); break;
      case OP_XOR: r[i->a] = r[i->b] ^ r[i->c]; break;
      case OP_SHR: r[i->a] = (int)((unsigned)r[i->b] >> i->imm); break;
      case OP_ADDI: r[i->a] = (int)((unsigned)r[i->b] + (unsigned)i->imm); break;
      case OP_MOV: r[i->a] = r[i->b]; break;
      case OP_DECJNZ:
        if (--r[i->a] != 0) pc = i->imm;
        break;
      case OP_HALT: return (int)(steps & 0x7FFFFFFF);
      default: return -1;
    }
  }
}

#endif
