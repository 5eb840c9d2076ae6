/* An EE program loads the IRX disc driver from its own folder, which is the
   disc: the driver's cdvdman calls read the virtual disc built from that
   folder, and its callbacks arrive as the EE's VBlanks run the IOP. */
#include <libgraph.h>
#include <sifrpc.h>
#include <velquor_guest.h>

int main(void) {
  const int id = sceSifLoadModule("host0:iop_cdvd.irx", 0, 0);
  printf("loaded %d\n", id >= 1);
  for (int i = 0; i < 4; ++i) sceGsSyncV(0);
  printf("done\n");
  return 0;
}
