/* An EE program loads the IRX SPU2 tone module and lets the IOP run for half
   a second of VBlanks; the SPU2's output (and its WAV dump) holds the tone. */
#include <libgraph.h>
#include <sifrpc.h>
#include <velquor_guest.h>

int main(void) {
  printf("loaded %d\n", sceSifLoadModule("host0:iop_spu2_tone.irx", 0, 0) >= 1);
  for (int i = 0; i < 30; ++i) sceGsSyncV(0);
  printf("done\n");
  return 0;
}
