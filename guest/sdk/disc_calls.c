/* Finds a file of the disc and reads it by sectors through the SDK's disc
   calls; prints its record and a checksum of its bytes. */
#include <stdio.h>

#include "libcdvd.h"

static unsigned char sectors[4 * 2048];

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "cdrom0:\\DATA\\A.BIN;1";
  printf("status %d init %d status %d\n", sceCdStatus(), sceCdInit(0), sceCdStatus());
  sceCdlFILE file;
  int found = sceCdSearchFile(&file, name);
  printf("search %d size %u name %s\n", found, file.size, file.name);
  if (!found) return 1;
  unsigned n = (file.size + 2047) / 2048;
  if (n > 4) n = 4;
  int read = sceCdRead(file.lsn, n, sectors, 0);
  unsigned h = 2166136261u;
  for (unsigned k = 0; k < file.size && k < sizeof sectors; ++k) h = (h ^ sectors[k]) * 16777619u;
  printf("read %d checksum %08x error %d\n", read, h, sceCdGetError());
  printf("missing %d error %d\n", sceCdSearchFile(&file, "NOPE.BIN"), sceCdGetError());
  return 0;
}
