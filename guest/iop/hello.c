/* A resident IRX: prints through stdio, checks sysclib and its own data. */
int printf(const char *format, ...);
unsigned strlen(const char *text);
void *memcpy(void *to, const void *from, unsigned n);

static const char message[] = "hello from an IRX";
static char copy[32];
static int calls;

int _start(int argc, char **argv) {
  memcpy(copy, message, sizeof message);
  printf(copy);
  ++calls;
  if (strlen(copy) != sizeof message - 1 || calls != 1) return 1;
  return argc == 0 ? 0 : 2;
}
