/* An EE program loads an exporter/importer pair of IRX modules from its own
   folder: the importer, loaded first, finds no library; once the exporter
   has registered it, the importer's calls reach the exporter's code. */
#include <sifrpc.h>
#include <velquor_guest.h>

int main(void) {
  sceSifInitRpc(0);
  const int early = sceSifLoadModule("host0:iop_importer.irx", 0, 0);
  printf("importer first %d\n", early >= 1);
  const int exporter = sceSifLoadModule("host0:iop_exporter.irx", 0, 0);
  printf("exporter %d\n", exporter >= 1);
  const int importer = sceSifLoadModule("host0:iop_importer.irx", 0, 0);
  printf("importer %d\n", importer >= 1);
  return 0;
}
