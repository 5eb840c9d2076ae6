/* Calls cdvdman the way a disc driver module does: status queries, a file
   search and read of the disc, reads that fit and one that does not, the
   cdvd event flag and a completion callback. stdio prints verbatim, so each
   check prints one of two fixed texts. */
typedef struct {
  unsigned lsn, size;
  char name[16];
  unsigned char flags, pad[7];
} CdFile;

int printf(const char *text, ...);
int PollEventFlag(int flag, unsigned bits, int mode, unsigned *result);
int sceCdInit(int mode);
int sceCdRead(unsigned lsn, unsigned sectors, void *buffer, void *mode);
int sceCdSeek(unsigned lsn);
int sceCdGetError(void);
int sceCdSearchFile(CdFile *file, const char *name);
int sceCdGetDiskType(void);
int sceCdDiskReady(int mode);
int sceCdStatus(void);
void *sceCdCallback(void (*function)(int reason));
int sceCdMultiFunction(int code, void *p);

static void check(int ok, const char *pass, const char *fail) { printf(ok ? pass : fail); }

static void finished(int reason) {
  printf(reason == 1 ? "callback: read" : reason == 4 ? "callback: seek" : "callback: other");
}

static int same(const unsigned char *a, const char *b, int n) {
  for (int k = 0; k < n; ++k)
    if (a[k] != (unsigned char)b[k]) return 0;
  return 1;
}

int _start(int argc, char **argv) {
  check(sceCdInit(1) == 1, "cdvd: init", "cdvd: init failed");
  check(sceCdGetDiskType() == 0x14 && sceCdDiskReady(0) == 2 && sceCdStatus() == 10, "cdvd: disc ready",
        "cdvd: wrong status");
  int flag = sceCdMultiFunction(-11, 0);
  unsigned bits = 0;
  check(PollEventFlag(flag, 0x29, 0, &bits) == 0 && bits == 0x29, "cdvd: flag 0x29", "cdvd: flag wrong");

  CdFile file;
  check(sceCdSearchFile(&file, "cdrom0:\\SYSTEM.CNF;1") == 1 && same((unsigned char *)file.name, "SYSTEM.CNF", 11),
        "cdvd: found SYSTEM.CNF", "cdvd: no SYSTEM.CNF");
  sceCdCallback(finished);
  unsigned char *edge = (unsigned char *)0x1FF000;
  check(sceCdRead(file.lsn, 2, edge, 0) == 1 && same(edge, "BOOT2 = cdrom0:", 15), "cdvd: read 2 at the edge",
        "cdvd: read failed");
  check(sceCdRead(file.lsn, 3, edge, 0) == 0 && sceCdGetError() == 0x30, "cdvd: 3 do not fit", "cdvd: 3 fitted");
  check(sceCdSeek(file.lsn) == 1 && sceCdGetError() == 0, "cdvd: seek", "cdvd: seek failed");
  printf("start: done");
  return 0;
}
