/* An EE program loads the IRX threads module from its own folder and lets
   the emulated IOP run for a while of VBlanks: the module's threads,
   semaphore, event flag, vblank wait and timer print their fixed trace. */
#include <libgraph.h>
#include <sifrpc.h>
#include <velquor_guest.h>

int main(void) {
  const int id = sceSifLoadModule("host0:iop_threads.irx", 0, 0);
  printf("loaded %d\n", id >= 1);
  for (int i = 0; i < 10; ++i) sceGsSyncV(0);
  printf("done\n");
  return 0;
}
