/* Rewrites three card files over and over, each generation in one open,
   write and close; every file carries its generation and a checksum of its
   bytes, so a reader can tell whole contents from torn ones. "rewrite N"
   writes generations 1 to N (0: without end), "list" prints the folder. */
#include <stdio.h>
#include <string.h>

#include "libmc.h"

enum { kFiles = 3, kBytes = 6000 };

static unsigned char data[kBytes];
static sceMcTblGetDir table[16];

static int result(void) {
  int cmd = 0, res = 0;
  return sceMcSync(0, &cmd, &res) == 1 ? res : -1000;
}

static unsigned fnv1a(const unsigned char* p, int n) {
  unsigned h = 2166136261u;
  for (int k = 0; k < n; ++k) h = (h ^ p[k]) * 16777619u;
  return h;
}

/* Bytes 0-3 the generation, 4 the file, then a pattern, the last four the checksum. */
static void fill(unsigned generation, int file) {
  memcpy(data, &generation, 4);
  data[4] = (unsigned char)file;
  for (int k = 5; k < kBytes - 4; ++k) data[k] = (unsigned char)(k * 31 + generation * 7 + file);
  unsigned sum = fnv1a(data, kBytes - 4);
  memcpy(data + kBytes - 4, &sum, 4);
}

static void rewrite(unsigned generations) {
  char name[32];
  sceMcMkdir(0, 0, "/SAVE");
  result();
  for (unsigned g = 1; generations == 0 || g <= generations; ++g) {
    for (int f = 0; f < kFiles; ++f) {
      fill(g, f);
      sprintf(name, "/SAVE/FILE%d", f);
      sceMcOpen(0, 0, name, SCE_MC_WRONLY | SCE_MC_CREAT | SCE_MC_TRUNC);
      int fd = result();
      sceMcWrite(fd, data, kBytes);
      int written = result();
      sceMcClose(fd);
      if (fd < 0 || written != kBytes || result() != 0) {
        printf("generation %u file %d failed: fd %d written %d\n", g, f, fd, written);
        return;
      }
    }
  }
  printf("rewrote %u generations\n", generations);
}

static void list(void) {
  sceMcGetDir(0, 0, "/SAVE/*", 0, 16, table);
  int n = result();
  printf("list %d:", n);
  for (int i = 0; i < n; ++i) printf(" %s/%u", (const char*)table[i].entryName, table[i].fileSizeByte);
  printf("\n");
}

int main(int argc, char** argv) {
  sceMcInit();
  if (argc > 2 && strcmp(argv[1], "rewrite") == 0) {
    unsigned n = 0;
    for (const char* p = argv[2]; *p >= '0' && *p <= '9'; ++p) n = n * 10 + (unsigned)(*p - '0');
    rewrite(n);
  }
  list();
  return 0;
}
