/* An EE program loads the IRX SPU2 module, which writes SPU2 registers and
   starts a DMA of samples, then waits VBlanks until the run is stopped. */
#include <libgraph.h>
#include <sifrpc.h>
#include <velquor_guest.h>

int main(void) {
  printf("loaded %d\n", sceSifLoadModule("host0:iop_spu2.irx", 0, 0) >= 1);
  for (;;) sceGsSyncV(0);
}
