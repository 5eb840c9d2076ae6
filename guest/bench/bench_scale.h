/* The benchmarks' work multiplier: argv[1] as a decimal count, 1 when it is
   absent or not a positive number. Two runs of different scales give the
   steady-state time (their difference leaves start-up out). */
#ifndef BENCH_SCALE_H
#define BENCH_SCALE_H

static inline int benchScale(int argc, char** argv) {
  if (argc < 2) return 1;
  int n = 0;
  for (const char* p = argv[1]; *p; ++p) {
    if (*p < '0' || *p > '9' || n > 100000) return 1;
    n = n * 10 + (*p - '0');
  }
  return n > 0 ? n : 1;
}

#endif
