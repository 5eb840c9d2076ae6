/* An EE program loads the IRX scheduling module (argv[1] names it, else
   host0:iop_sched.irx) and asks its RPC server what the module's threads saw:
   each worker's status and wait type right after it was started, what its
   woken and its released wait returned, StartThread on it while it waited,
   what the released waits left behind, and the order in which the threads
   ran. */
#include <sifrpc.h>
#include <string.h>
#include <velquor_guest.h>

static sceSifClientData client;
static unsigned words[32] __attribute__((aligned(64)));

int main(int argc, char **argv) {
  sceSifInitRpc(0);
  const int id = sceSifLoadModule(argc > 1 ? argv[1] : "host0:iop_sched.irx", 0, 0);
  printf("loaded %d\n", id >= 1);
  if (id < 1) return 1;
  sceSifBindRpc(&client, 0x5152, 0);
  memset(words, 0, sizeof words);
  sceSifCallRpc(&client, 1, 0, words, 4, words, sizeof words, 0, 0);
  static const char *const kinds[3] = {"sleep", "sema", "flag"};
  for (int k = 0; k < 3; ++k) {
    const int *r = (const int *)words + 5 * k;
    printf("%s: status %d wait %d woken %d released %d restart %d\n", kinds[k], r[0], r[1], r[2], r[3], r[4]);
  }
  const int *tail = (const int *)words + 15;
  printf("sema count %d then %d, flag bits %d result 0x%x\n", tail[0], tail[1], tail[2], (unsigned)tail[3]);
  printf("order %s\n", (const char *)(words + 19));
  return 0;
}
