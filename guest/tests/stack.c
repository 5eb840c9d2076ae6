/* Stack frames: a switch-dispatch loop over a register file on the stack,
   run on the normal stack and on one in the scratchpad (no plain RDRAM
   base), with the results printed by both. */
#include "guest_test.h"
#include "../bench/bytecode_vm.h"

/* The register file lives in run's frame. */
NOINLINE static int run(int outer) {
  int r[8] = {0};
  program[0].imm = outer;
  const int steps = runBytecode(program, r);
  return (int)((unsigned)steps ^ (unsigned)r[2] ^ ((unsigned)r[5] << 8));
}

/* Calls fn(arg) with the stack pointer at the top of the scratchpad. */
static int onScratchpad(int (*fn)(int), int arg) {
#ifdef __mips__
  register long a0 __asm__("$4") = arg;
  register int (*t9)(int) __asm__("$25") = fn;
  register long v0 __asm__("$2");
  __asm__ volatile(
      "move $16, $29\n\t"
      "lui $29, 0x7000\n\t"
      "ori $29, $29, 0x3ff0\n\t"
      "jalr $25\n\t"
      "move $29, $16\n\t"
      : "=r"(v0), "+r"(a0), "+r"(t9)
      :
      : "$1", "$3", "$5", "$6", "$7", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$16", "$24", "$31", "hi",
        "lo", "memory");
  return (int)v0;
#else
  return fn(arg);
#endif
}

int main(void) {
  for (int outer = 1; outer <= 40; outer *= 3) {
    printf("stack %d: %d\n", outer, run((int)opaque(outer)));
    printf("scratchpad %d: %d\n", outer, onScratchpad(run, (int)opaque(outer)));
  }
  return 0;
}
