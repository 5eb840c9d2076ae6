/* A recursion with no end: every level is a guest call that the host
   nests, until the host's stack for the game thread is used up. */
#include "../tests/guest_test.h"

NOINLINE static int descend(int depth) {
  volatile int keep = depth;
  if (depth % 100000 == 0) printf("depth %d\n", depth);
  return descend(depth + 1) + keep;
}

int main(void) {
  printf("recursing\n");
  return descend(1);
}
