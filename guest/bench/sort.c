/* Sorts 1 Mi pseudo-random ints with an iterative quicksort plus insertion
   sort for short runs. */
#include "../tests/guest_test.h"
#include "bench_scale.h"

#define COUNT (1u << 20)
static int values[COUNT];

static void insertion(int* a, int lo, int hi) {
  for (int i = lo + 1; i <= hi; ++i) {
    int v = a[i], j = i - 1;
    while (j >= lo && a[j] > v) {
      a[j + 1] = a[j];
      --j;
    }
    a[j + 1] = v;
  }
}

/* The larger part is pushed and the smaller one sorted next, so each pending pair at least halves
   the current range: about 20 pairs for 1 Mi values, well within the 128 slots. */
static void quicksort(int* a, int n) {
  int stack[128];
  int top = 0;
  stack[top++] = 0;
  stack[top++] = n - 1;
  while (top > 0) {
    int hi = stack[--top], lo = stack[--top];
    /* Runs of up to 17 values are left to insertion(). */
    while (hi - lo > 16) {
      int mid = lo + (hi - lo) / 2;
      int p = a[mid], i = lo, j = hi;
      /* Both scans stop at values equal to p, which keeps them inside the range. Afterwards lo..j
         holds nothing above p and i..hi nothing below it. */
      while (i <= j) {
        while (a[i] < p) ++i;
        while (a[j] > p) --j;
        if (i <= j) {
          int t = a[i];
          a[i] = a[j];
          a[j] = t;
          ++i;
          --j;
        }
      }
      if (j - lo < hi - i) {
        stack[top++] = i;
        stack[top++] = hi;
        hi = j;
      } else {
        stack[top++] = lo;
        stack[top++] = j;
        lo = i;
      }
    }
    insertion(a, lo, hi);
  }
}

int main(int argc, char** argv) {
  const int scale = benchScale(argc, argv);
  unsigned seed = 99;
  unsigned long long h = 0;
  int sorted = 1;
  for (int s = 0; s < scale; ++s) {
    for (unsigned i = 0; i < COUNT; ++i) {
      /* seed carries over between passes, so each pass sorts new values, negative ones among them. */
      seed = seed * 1103515245u + 12345u;
      values[i] = (int)(seed >> 1) - 0x20000000;
    }
    quicksort(values, COUNT);
    for (unsigned i = 0; i < COUNT; ++i) {
      h = h * 31 + (unsigned)values[i];
      if (i && values[i - 1] > values[i]) sorted = 0;
    }
  }
  printf("sort %d %llx\n", sorted, h);
  return 0;
}
