/* Base registers that are no plain RDRAM base: the byte-code loop reading
   its code from the scratchpad, and a loop over pointers of which one leads
   into the scratchpad part-way through. Both builds print the results. */
#include "guest_test.h"
#include "../bench/bytecode_vm.h"

#ifdef __mips__
#define SCRATCHPAD ((unsigned char*)0x70000000)
#else
static unsigned char scratchpadStandIn[16384] __attribute__((aligned(16)));
#define SCRATCHPAD scratchpadStandIn
#endif

enum { kPointers = 48, kWords = 2 * kPointers + 2 };

static int words[kWords];
static const int weights[8] = {3, 1, 4, 1, 5, 9, 2, 6};

NOINLINE static int runFrom(struct Insn* code, int outer) {
  int r[8] = {0};
  code[0].imm = outer;
  const int steps = runBytecode(code, r);
  return (int)((unsigned)steps ^ (unsigned)r[2] ^ ((unsigned)r[5] << 8));
}

/* Two words off each pointer; the weights keep a constant base live across
   the loop. */
NOINLINE static int sumThrough(int* const* p, int n) {
  unsigned s = 0;
  for (int i = 0; i < n; ++i) s = s * 31u + (unsigned)p[i][0] + (unsigned)p[i][1] * (unsigned)weights[i & 7];
  return (int)s;
}

/* Only the word before each pointer: an offset the shared bound does not
   cover, tested as an address. */
NOINLINE static int sumBefore(int* const* p, int n) {
  unsigned s = 0;
  for (int i = 0; i < n; ++i) s = s * 31u + (unsigned)p[i][-1] * (unsigned)weights[i & 7];
  return (int)s;
}

int main(void) {
  struct Insn* code = (struct Insn*)SCRATCHPAD;
  memcpy(code, program, sizeof program);
  for (int outer = 1; outer <= 40; outer *= 3) printf("code in scratchpad %d: %d\n", outer, runFrom(code, (int)opaque(outer)));

  int* pointers[kPointers];
  int* spr = (int*)(SCRATCHPAD + 8192);
  for (int k = 0; k < kWords; ++k) words[k] = k * 7 + 1;
  spr[-1] = 500;
  spr[0] = 1000;
  spr[1] = 2000;
  for (int at = 0; at <= kPointers; at += 23) {
    for (int k = 0; k < kPointers; ++k) pointers[k] = k == at ? spr : &words[2 * k + 1];
    printf("scratchpad pointer at %d: %d %d\n", at, sumThrough(pointers, (int)opaque(kPointers)),
           sumBefore(pointers, (int)opaque(kPointers)));
  }
  return 0;
}
