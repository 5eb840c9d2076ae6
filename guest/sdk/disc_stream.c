/* Streams a file of the disc with blocking stream reads of 16 sectors
   (each parks until the stream clock has buffered them) and prints the
   sectors delivered and a checksum of the file's bytes. */
#include <stdio.h>

#include "libcdvd.h"

static unsigned char ring[16 * 2048];

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "cdrom0:\\DATA\\S.BIN;1";
  sceCdInit(0);
  sceCdlFILE file;
  if (!sceCdSearchFile(&file, name)) return 1;
  sceCdRMode mode = {0, 0, 0, 0};
  printf("init %d start %d\n", sceCdStInit(64, 4, 0x100000), sceCdStStart(file.lsn, &mode));
  unsigned h = 2166136261u, total = 0, reads = 0, error = 0;
  for (;;) {
    int got = sceCdStRead(16, ring, SCECdStreamBlocking, &error);
    if (got <= 0 || error) break;
    for (unsigned k = 0; k < (unsigned)got * 2048 && total * 2048 + k < file.size; ++k) h = (h ^ ring[k]) * 16777619u;
    total += got;
    ++reads;
  }
  printf("stream %u sectors in %u reads checksum %08x error %u\n", total, reads, h, error);
  printf("stop %d stat %d\n", sceCdStStop(), sceCdStStat());
  return 0;
}
