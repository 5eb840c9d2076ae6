/* Integer matrix multiply, 256 x 256, repeated. */
#include "../tests/guest_test.h"
#include "bench_scale.h"

#define N 256
static int a[N][N], b[N][N], c[N][N];

int main(int argc, char** argv) {
  const int reps = 6 * benchScale(argc, argv);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      a[i][j] = (i * 7 + j * 3) % 17 - 8;
      /* The remainder takes the dividend's sign, so b spans -6 to 18; with a within -8 to 8, a sum
         of 256 products stays far inside an int. */
      b[i][j] = (i * 5 - j * 11) % 13 + 6;
    }
  unsigned h = 0;
  for (int rep = 0; rep < reps; ++rep) {
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) {
        int s = 0;
        for (int k = 0; k < N; ++k) s += a[i][k] * b[k][j];
        c[i][j] = s + rep;
      }
    /* The mask wraps the column only while N is a power of two. */
    for (int i = 0; i < N; ++i) h = h * 33 + (unsigned)c[i][(i * 7) & (N - 1)];
  }
  printf("matmul %08x\n", h);
  return 0;
}
