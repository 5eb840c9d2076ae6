/* Opens port 0 in analog mode (with the argument "pressure" also in
   pressure mode), reads it once per VBlank and prints each change of the
   frame with the VBlank count, until VBlank 90. Before that it shows the
   state sequence of a command and that buffers which do not fit in guest
   memory are refused untouched. */
#include <kernel.h>
#include <libpad.h>
#include <velquor_guest.h>

#define LAST_VBLANK 90

static unsigned char dmaBuffer[256] __attribute__((aligned(64)));
static unsigned char frame[32] __attribute__((aligned(16)));
static unsigned char shown[32];
static volatile int vblanks;
static int vsyncSema;

static int onVBlank(int cause, void* arg) {
  ++vblanks;
  iSignalSema(vsyncSema);
  return 0;
}

static void printFrame(int vblank) {
  printf("vblank %d:", vblank);
  for (int i = 0; i < 32; ++i) printf(" %02X", frame[i]);
  printf("\n");
}

/* Buffers whose 32 bytes run past the end of RDRAM or of the scratchpad. */
static void checkRefusedBuffers(void) {
  unsigned char* ends[2] = {(unsigned char*)0x1FFFFF0, (unsigned char*)0x70003FF0};
  for (int k = 0; k < 2; ++k) {
    ends[k][0] = 0xAB;
    int r = scePadRead(0, 0, ends[k]);
    printf("read at 0x%x: %d, untouched %d\n", (unsigned)(unsigned long)ends[k], r, ends[k][0] == 0xAB);
  }
}

int main(int argc, char** argv) {
  int pressure = argc > 1 && strcmp(argv[1], "pressure") == 0;
  struct SemaParam sp = {0, 1, 0, 0, 0, 0};
  vsyncSema = CreateSema(&sp);

  scePadInit(0);
  if (scePadPortOpen(0, 0, dmaBuffer) != 1) {
    printf("open failed\n");
    return 1;
  }
  int before = scePadGetState(0, 0);
  scePadSetMainMode(0, 0, 1, 3);
  int first = scePadGetState(0, 0);
  int second = scePadGetState(0, 0);
  printf("states %d %d %d\n", before, first, second);
  if (pressure) {
    scePadEnterPressMode(0, 0);
    scePadGetState(0, 0);
  }
  checkRefusedBuffers();

  int handler = AddIntcHandler(INTC_VBLANK_S, onVBlank, 0, 0);
  EnableIntc(INTC_VBLANK_S);
  memset(shown, 0xEE, sizeof shown);
  while (vblanks < LAST_VBLANK) {
    WaitSema(vsyncSema);
    int now = vblanks;
    if (scePadRead(0, 0, frame) != 1) {
      printf("read failed at vblank %d\n", now);
      return 1;
    }
    if (memcmp(frame, shown, sizeof frame) != 0) {
      memcpy(shown, frame, sizeof frame);
      printFrame(now);
    }
  }
  DisableIntc(INTC_VBLANK_S);
  RemoveIntcHandler(INTC_VBLANK_S, handler);
  scePadPortClose(0, 0);
  scePadEnd();
  return 0;
}
