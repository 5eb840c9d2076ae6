/* The byte-code interpreter running its sample program: nested counted
   loops with arithmetic on a register file. */
#include "../tests/guest_test.h"
#include "bench_scale.h"
#include "bytecode_vm.h"

int main(int argc, char** argv) {
  program[0].imm *= benchScale(argc, argv); /* the outer count */
  int regs[8] = {0};
  int steps = runBytecode(program, regs);
  printf("interp steps %d r2 %d r5 %d\n", steps, regs[2], regs[5]);
  return 0;
}
