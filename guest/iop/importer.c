/* An IRX that calls the exporter module's library through its imports. */
int printf(const char *format, ...);
int mylib_scale(int x);
int mylib_total(void);

int _start(int argc, char **argv) {
  const int a = mylib_scale(7);
  const int b = mylib_scale(5);
  /* stdio prints its format as it stands, so the trace names the outcome */
  printf(a == 21 && b == 15 && mylib_total() == 12 ? "importer: library answered" : "importer: no answer");
  return 1; /* done: not resident */
}
