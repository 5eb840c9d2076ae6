/* Finds each file named on the command line on the disc and reads all of it
   by sectors; prints its record and a checksum of its bytes. */
#include <stdio.h>

#include "libcdvd.h"

static unsigned char sectors[16 * 2048];

int main(int argc, char** argv) {
  sceCdInit(0);
  for (int k = 1; k < argc; ++k) {
    sceCdlFILE file;
    if (!sceCdSearchFile(&file, argv[k])) {
      printf("%s missing error %d\n", argv[k], sceCdGetError());
      continue;
    }
    unsigned h = 2166136261u, done = 0, ok = 1;
    for (unsigned lsn = file.lsn; done < file.size; lsn += 16) {
      ok = ok && sceCdRead(lsn, 16, sectors, 0);
      for (unsigned i = 0; i < sizeof sectors && done < file.size; ++i, ++done) h = (h ^ sectors[i]) * 16777619u;
    }
    printf("%s lsn %u size %u read %u checksum %08x\n", file.name, file.lsn, file.size, ok, h);
  }
  return 0;
}
