/* Control flow: switch jump tables, function pointers, recursion and a loop
   long enough to be cut into many slices under a tiny cycle budget. */
#include "guest_test.h"

/* The cases are dense from 0 to 11, so main's -1, 12 and 13 take the default. */
NOINLINE static int classify(int op, int a, int b) {
  switch (op) {
    case 0: return a + b;
    case 1: return a - b;
    case 2: return a * b;
    case 3: return a ^ b;
    case 4: return a | (b << 3);
    case 5: return a & ~b;
    case 6: return (a << 2) - b;
    case 7: return -a + 3 * b;
    case 8: return a > b ? a : b;
    case 9: return a < b ? a : b;
    /* Signed shifts round downwards: op 10 gets a = 23, b = -5, so 11 + -2 = 9. */
    case 10: return (a >> 1) + (b >> 2);
    case 11: return a * 7 + 1;
    default: return -1;
  }
}

typedef int (*binop)(int, int);
NOINLINE static int add(int a, int b) { return a + b; }
NOINLINE static int sub(int a, int b) { return a - b; }
NOINLINE static int mul(int a, int b) { return a * b; }
NOINLINE static int apply(binop f, int a, int b) { return f(a, b); }
static binop const table[] = {add, sub, mul};

NOINLINE static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
NOINLINE static int ackermann(int m, int n) {
  if (m == 0) return n + 1;
  if (n == 0) return ackermann(m - 1, 1);
  /* The inner call finishes first and its result becomes the outer n. Both arguments must start
     non-negative; (2, 3) gives 9. */
  return ackermann(m - 1, ackermann(m, n - 1));
}
/* Needs n >= 1, since 0 halves to 0 forever. 1 takes no steps; 6 takes eight: 3, 10, 5, 16, 8, 4,
   2, 1. */
NOINLINE static unsigned collatzSteps(unsigned n) {
  unsigned steps = 0;
  while (n != 1) {
    n = (n & 1) ? 3 * n + 1 : n / 2;
    ++steps;
  }
  return steps;
}

int main(int argc, char** argv) {
  int acc = 0;
  for (int op = -1; op < 14; ++op) {
    int r = classify(op, 13 + op, 5 - op);
    /* Scaling before adding makes the exit status depend on the order of results as well as their
       values. */
    acc = acc * 3 + r;
    printf("case %d -> %d\n", op, r);
  }
  for (int k = 0; k < 9; ++k) {
    int r = apply(table[k % 3], k * 11, k - 4);
    printf("fp %d -> %d\n", k, r);
    acc += r;
  }
  printf("fib(20) = %d\n", fib(20));
  printf("ackermann(2, 3) = %d\n", ackermann(2, 3));
  unsigned long long total = 0;
  for (unsigned n = 1; n < 3000; ++n) total += collatzSteps(n);
  printf("collatz total %llu\n", total);
  /* Volatile forces a real load and store per pass, so the loop cannot be folded away. */
  volatile unsigned spin = 0;
  for (unsigned k = 0; k < 200000; ++k) spin += k ^ (k >> 3);
  printf("spin %u argc %d first %s\n", spin, argc, argc > 1 ? argv[1] : "-");
  return (acc & 0x7F) + (argc > 1 ? 1 : 0);
}
