/* Square roots as the compiler emits them inline (__builtin_sqrtf, and
   sqrtf at -O2), several live at once, so a root that read the wrong
   register shows in the chain. Operands are squares of small integers or
   exact binary fractions: the roots are exact on the console and in IEEE,
   so the guest and the native build print the same words. */
#include "../tests/guest_test.h"

static unsigned bits(float f) {
  unsigned u;
  memcpy(&u, &f, 4);
  return u;
}

NOINLINE static float hypot3(float x, float y, float z) {
  const float a = __builtin_sqrtf(x * x);
  const float b = __builtin_sqrtf(y * y);
  const float c = __builtin_sqrtf(z * z);
  return a * 4.0f + b * 2.0f + c;
}

int main(void) {
  float chain = 0.0f, product = 1.0f;
  unsigned hash = 0;
  for (int i = 1; i <= 40; ++i) {
    const float x = (float)(int)opaque(i), y = (float)(int)opaque(i + 3);
    const float rx = __builtin_sqrtf(x * x), ry = __builtin_sqrtf(y * y);  // both live
    chain += rx * ry - __builtin_sqrtf(x * x * 4.0f);
    product = __builtin_sqrtf(product * 0.25f) * 2.0f;
    hash = hash * 31u + bits(rx) + bits(ry) * 3u;
  }
  printf("chain %08x product %08x hash %08x\n", bits(chain), bits(product), hash);
  printf("hypot3 %08x %08x\n", bits(hypot3((float)(int)opaque(3), (float)(int)opaque(5), (float)(int)opaque(7))),
         bits(hypot3(0.5f, 0.25f, 0.125f)));
  return 0;
}
