/* Reads a file of the host root through the SDK's file calls and prints
   its size and checksum; then tries paths that would leave the root. */
#include <stdio.h>
#include <string.h>

#include "sifdev.h"

/* The running hash goes in and out through h, so hashing a file in chunks gives the same value as
   hashing it whole. */
static unsigned fnv1a(unsigned h, const unsigned char* p, int n) {
  for (int k = 0; k < n; ++k) h = (h ^ p[k]) * 16777619u;
  return h;
}

int main(int argc, char** argv) {
  char path[128];
  strcpy(path, "host0:");
  strcat(path, argc > 1 ? argv[1] : "data.bin");
  int fd = sceOpen(path, SCE_RDONLY);
  printf("open %s -> %d\n", path, fd);
  if (fd < 0) return 1;
  int size = sceLseek(fd, 0, SCE_SEEK_END);
  /* The rewind is needed for the loop below as well: the size query left the position at the end
     of the file. */
  printf("size %d rewind %d bad-whence %d\n", size, sceLseek(fd, 0, SCE_SEEK_SET), sceLseek(fd, 0, 3));
  static unsigned char buffer[100];
  unsigned h = 2166136261u;
  int total = 0, n;
  while ((n = sceRead(fd, buffer, sizeof buffer)) > 0) {
    h = fnv1a(h, buffer, n);
    total += n;
  }
  /* n still holds what ended the loop: 0 at the end of the file, a negative value for a failed
     read. */
  printf("read %d checksum %08x last %d close %d again %d\n", total, h, n, sceClose(fd), sceClose(fd));

  /* The last path only climbs back out of a, so it stays within the root, unlike those before it. */
  static const char* escapes[] = {"host0:../outside.txt", "host0:sub/../../outside.txt", "host0:/../outside.txt",
                                  "host0:..\\outside.txt", "C:/outside.txt", "host0:a/../inside.txt"};
  for (unsigned k = 0; k < sizeof escapes / sizeof escapes[0]; ++k)
    printf("escape %s -> %d\n", escapes[k], sceOpen(escapes[k], SCE_WRONLY | SCE_CREAT | SCE_TRUNC));

  fd = sceOpen("host0:written.txt", SCE_WRONLY | SCE_CREAT | SCE_TRUNC);
  printf("write %d", sceWrite(fd, "guest wrote this\n", 17));
  printf(" close %d\n", sceClose(fd));
  fd = sceOpen("rom0:ROMVER", SCE_RDONLY);
  char romver[32];
  n = sceRead(fd, romver, sizeof romver - 1);
  /* The read leaves one byte free for this terminator; a failed read gives an empty string. */
  romver[n > 0 ? n : 0] = 0;
  printf("ROMVER %s (%d) write-open %d\n", romver, n, sceOpen("rom0:ROMVER", SCE_RDWR));
  sceClose(fd);
  return 0;
}
