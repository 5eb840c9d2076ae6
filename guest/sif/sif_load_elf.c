/* An EE program asks sceSifLoadElf for executables it names on its command
   line; each that cannot be placed gives -1 and the program goes on. */
#include <sifrpc.h>
#include <velquor_guest.h>

int main(int argc, char **argv) {
  t_ExecData exec;
  for (int k = 1; k < argc; ++k) printf("%s %d\n", argv[k], sceSifLoadElf(argv[k], &exec));
  printf("still running\n");
  return 0;
}
