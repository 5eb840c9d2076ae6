/* Saves, lists and loads a card file through the SDK's card calls and
   prints every result. "save N" writes generation N, "load" reads back. */
#include <stdio.h>
#include <string.h>

#include "libmc.h"

/* Drives the card through calls that only start an operation; result() then waits for it and
   fetches its outcome, so each call needs its result() before the next one. With "save N" the
   program writes /SAVE/DATA first; in either case it then lists the folder and loads the file.
   save() and load() share this buffer. */
static unsigned char data[3000];
static sceMcTblGetDir table[8];

static unsigned fnv1a(const unsigned char* p, int n) {
  unsigned h = 2166136261u;
  for (int k = 0; k < n; ++k) h = (h ^ p[k]) * 16777619u;
  return h;
}

/* The last call's result, or -1000 when nothing was pending. */
static int result(void) {
  int cmd = 0, res = 0;
  return sceMcSync(0, &cmd, &res) == 1 ? res : -1000;
}

static void list(const char* pattern) {
  /* The limit of 8 is the length of table and must not exceed it. */
  sceMcGetDir(0, 0, pattern, 0, 8, table);
  int n = result();
  printf("list %s -> %d:", pattern, n);
  /* A negative result prints no entries, only the number. */
  for (int i = 0; i < n; ++i) printf(" %s/%u/%x", (const char*)table[i].entryName, table[i].fileSizeByte, table[i].attrFile);
  printf("\n");
}

static void load(void) {
  sceMcOpen(0, 0, "/SAVE/DATA", SCE_MC_RDONLY);
  int fd = result();
  /* Clears what save() left here, so a failed read shows generation 0 and not the bytes just
     written. */
  memset(data, 0, sizeof data);
  sceMcRead(fd, data, sizeof data);
  int n = result();
  sceMcClose(fd);
  printf("load %d checksum %08x generation %d close %d\n", n, fnv1a(data, n), data[0], result());
}

static void save(int generation) {
  sceMcMkdir(0, 0, "/SAVE");
  printf("mkdir %d\n", result());
  /* Generation 2 gives 2, 9, 16 and so on, modulo 256; load() prints byte 0 as the generation. */
  for (int k = 0; k < (int)sizeof data; ++k) data[k] = (unsigned char)(k == 0 ? generation : k * 7 + generation);
  sceMcOpen(0, 0, "/SAVE/DATA", SCE_MC_WRONLY | SCE_MC_CREAT | SCE_MC_TRUNC);
  int fd = result();
  sceMcWrite(fd, data, sizeof data);
  int written = result();
  sceMcClose(fd);
  printf("save %d checksum %08x close %d\n", written, fnv1a(data, sizeof data), result());
}

int main(int argc, char** argv) {
  int cmd = 0, res = 0;
  printf("sync %d\n", sceMcSync(0, &cmd, &res));
  sceMcInit();
  int type = 0, free = 0, format = 0;
  sceMcGetInfo(0, 0, &type, &free, &format);
  printf("info %d %d/%d/%d\n", result(), type, free, format);
  /* Only the first character counts, so generations run from 0 to 9. */
  if (argc > 2 && strcmp(argv[1], "save") == 0) save(argv[2][0] - '0');
  list("/SAVE/*");
  load();
  sceMcDelete(0, 0, "/SAVE");
  printf("delete-folder %d hidden %d\n", result(), (sceMcOpen(0, 0, "/.backups/x", SCE_MC_RDONLY), result()));
  return 0;
}
