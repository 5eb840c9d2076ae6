/* Holds the machine in the states a save state has to carry and changes
   memory every VBlank until the host stops it: a second thread blocked on a
   semaphore, a file open for reading, an active overlay called each frame,
   and a VBlank interrupt handler that paces the main thread. */
#include <kernel.h>
#include <velquor_guest.h>

#include "sifdev.h"

extern const unsigned char overlay_image[];
extern const unsigned char overlay_image_end[];
#define OVERLAY_BASE ((unsigned char*)0x00800000)

typedef int (*report_fn)(const char*, ...);
typedef int (*entry_fn)(int seed, report_fn report);

static int workSema;
static int vblankSema;
static int fd;
static volatile unsigned mixed[64];
static char waiterStack[0x1000] __attribute__((aligned(16)));

static int quiet(const char* format, ...) {
  (void)format;
  return 0;
}

static int onVBlank(int cause, void* arg) {
  (void)cause;
  (void)arg;
  iSignalSema(vblankSema);
  return 0;
}

/* Wakes every few frames and folds the next bytes of the file in. */
static void waiter(void* arg) {
  (void)arg;
  for (;;) {
    WaitSema(workSema);
    unsigned char bytes[24];
    int n = sceRead(fd, bytes, sizeof bytes);
    if (n <= 0) {
      sceLseek(fd, 0, SCE_SEEK_SET);
      continue;
    }
    for (int k = 0; k < n; ++k) mixed[k & 63] = mixed[k & 63] * 31u + bytes[k];
  }
}

static int createSema(int initial) {
  struct SemaParam p;
  memset(&p, 0, sizeof p);
  p.initCount = initial;
  p.maxCount = 1;
  return CreateSema(&p);
}

int main(int argc, char** argv) {
  memcpy(OVERLAY_BASE, overlay_image, (size_t)(overlay_image_end - overlay_image));
  FlushCache(0);
  entry_fn entry = (entry_fn)(OVERLAY_BASE + 0x80);

  fd = sceOpen(argc > 1 ? argv[1] : "host0:guest_machine_state.elf", SCE_RDONLY);
  printf("open %d\n", fd >= 0);
  workSema = createSema(0);
  vblankSema = createSema(0);

  struct ThreadParam t;
  memset(&t, 0, sizeof t);
  t.entry = waiter;
  t.stack = waiterStack;
  t.stackSize = sizeof waiterStack;
  t.initPriority = 40;
  StartThread(CreateThread(&t), 0);

  AddIntcHandler(INTC_VBLANK_S, onVBlank, 0, 0);
  EnableIntc(INTC_VBLANK_S);
  for (unsigned frame = 0;; ++frame) {
    WaitSema(vblankSema);
    mixed[frame & 63] += (unsigned)entry((int)frame, quiet);
    if (frame % 5 == 0) SignalSema(workSema);
  }
  return 0;
}
