/* Overlay module: its code reaches the main program only through the
   function pointer it is given (a JALR through the dispatcher). */
typedef int (*report_fn)(const char* format, ...);

static const char kLine[] = "overlay step %d value %d\n";

__attribute__((noinline)) static int mix(int a, int b) {
  int r = 0;
  for (int k = 0; k < b; ++k) r = r * 5 + (a ^ k);
  return r;
}

__attribute__((section(".text.overlay_entry"))) int overlay_entry(int seed, report_fn report) {
  int total = 0;
  for (int step = 0; step < 4; ++step) {
    int v = mix(seed + step, 6 + step);
    report(kLine, step, v);
    total += v;
  }
  return total;
}
