/* A resident IRX that exports a library, "mylib", for other modules: a
   scaling call that also keeps a running total, and the total. */
int printf(const char *format, ...);
int RegisterLibraryEntries(void *table);

extern char mylib_exports[];
static int total;

void mylib_unused(void) {}
int mylib_scale(int x) {
  total += x;
  return x * 3;
}
int mylib_total(void) { return total; }

int _start(int argc, char **argv) {
  const int r = RegisterLibraryEntries(mylib_exports);
  printf(r == 0 ? "exporter: registered" : "exporter: refused");
  return r == 0 ? 0 : 1; /* stays resident once registered */
}
