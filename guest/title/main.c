/* The test title: boots through crt0, sets up double-buffered 640x448
   interlaced display, loads its textures from host files, then runs a main
   thread and a render thread in lock step. The main thread waits for VBlank
   (signalled by an interrupt handler), shows the finished buffer and starts
   the next frame; the render thread draws it. 30 frames a second, one
   status line per second. */
#include <kernel.h>
#include <libpad.h>
#include <velquor_guest.h>

#include "title.h"

#define RENDER_STACK_BYTES 0x4000

static sceGsDBuff dbuff __attribute__((aligned(16)));
static uint8_t render_stack[RENDER_STACK_BYTES] __attribute__((aligned(16)));

static uint8_t pad_dma[256] __attribute__((aligned(64)));
static uint8_t pad_frame[32] __attribute__((aligned(16)));
static uint16_t pad_buttons = 0xFFFF;

static int vsync_sema, go_sema, done_sema;
static volatile uint32_t vblanks;
static volatile uint32_t render_frame;
static volatile uint32_t render_fbp;

static int vblank_handler(int cause, void* arg) {
  (void)cause;
  (void)arg;
  ++vblanks;
  iSignalSema(vsync_sema);
  return 0;
}

static void render_thread(void* arg) {
  (void)arg;
  for (;;) {
    WaitSema(go_sema);
    title_draw_frame(render_frame, render_fbp);
    SignalSema(done_sema);
  }
}

static int make_sema(int init, int max) {
  struct SemaParam sp;
  sp.currentCount = 0;
  sp.maxCount = max;
  sp.initCount = init;
  sp.numWaitThreads = 0;
  sp.attr = 0;
  sp.option = 0;
  return CreateSema(&sp);
}

#define GS_CSR ((volatile uint64_t*)0x12001000)
#define GS_CSR_FIELD 0x2000

/* Port 0 in analog mode; one line whenever its button word changes. */
static void pad_open(void) {
  scePadInit(0);
  scePadPortOpen(0, 0, pad_dma);
  scePadSetMainMode(0, 0, 1, 3);
}

/* The left stick as the title sees it, printed when it changes. */
static void stick_poll(void) {
  static int last_milliradians = 0, last_magnitude = 0;
  float angle = 0.0f;
  uint8_t magnitude = 0;
  title_stick_angle(&angle, &magnitude, pad_frame[7], pad_frame[6]);
  const int milliradians = (int)(angle * 1000.0f + (angle < 0 ? -0.5f : 0.5f));
  if (milliradians == last_milliradians && magnitude == last_magnitude) return;
  last_milliradians = milliradians;
  last_magnitude = magnitude;
  printf("stick angle %d magnitude %u vblank %u\n", milliradians, (unsigned)magnitude, (unsigned)vblanks);
}

static void pad_poll(void) {
  if (scePadRead(0, 0, pad_frame) != 1) return;
  stick_poll();
  uint16_t buttons = (uint16_t)(pad_frame[2] | (pad_frame[3] << 8));
  if (buttons == pad_buttons) return;
  pad_buttons = buttons;
  printf("pad buttons 0x%04x vblank %u\n", (unsigned)buttons, (unsigned)vblanks);
}

/* Next VBlank: drop a signal left from an earlier one, then wait. */
static void wait_vsync(void) {
  while (PollSema(vsync_sema) >= 0) {
  }
  WaitSema(vsync_sema);
}

/* The title flips on odd VBlanks only (FIELD set), 30 frames a second: a
   picture then stays on screen across the whole even VBlank after it, so a
   frame taken at an even VBlank always shows the same frame number. */
static void wait_odd_vsync(void) {
  do {
    wait_vsync();
  } while (!(*GS_CSR & GS_CSR_FIELD));
}

int main(void) {
  sceDmaReset(1);
  sceGsResetGraph(0, SCE_GS_INTERLACE, SCE_GS_NTSC, SCE_GS_FRAME);
  sceGsSetDefDBuff(&dbuff, SCE_GS_PSMCT32, SCENE_WIDTH, SCENE_HEIGHT, 1, 0, 1);
  if (title_load_textures() != 0) return 1;
  title_load_hud();

  vsync_sema = make_sema(0, 1);
  go_sema = make_sema(0, 1);
  done_sema = make_sema(0, 1);
  if (vsync_sema < 0 || go_sema < 0 || done_sema < 0) {
    printf("title: CreateSema failed\n");
    return 1;
  }
  AddIntcHandler(INTC_VBLANK_S, vblank_handler, 0, 0);
  EnableIntc(INTC_VBLANK_S);

  ChangeThreadPriority(GetThreadId(), 1);
  struct ThreadParam tp;
  tp.status = 0;
  tp.entry = render_thread;
  tp.stack = render_stack;
  tp.stackSize = RENDER_STACK_BYTES;
  tp.gpReg = 0;
  tp.initPriority = 2;
  tp.currentPriority = 2;
  tp.attr = 0;
  tp.option = 0;
  const int render = CreateThread(&tp);
  if (render < 0 || StartThread(render, 0) < 0) {
    printf("title: render thread failed\n");
    return 1;
  }
  printf("title: display 640x448 interlaced, textures loaded\n");
  printf("title: iop free %d\n", title_iop_free(0x80000));
  pad_open();

  /* Buffer 0 is drawn first; swap(f) shows the other buffer and draws into f. */
  int field = sceGsSwapDBuff(&dbuff, 0) ^ 1;
  uint32_t frame = 1;
  for (;;) {
    render_frame = frame;
    render_fbp = field ? TITLE_FB1_PAGE : 0;
    SignalSema(go_sema);
    WaitSema(done_sema);
    wait_odd_vsync();
    field = sceGsSwapDBuff(&dbuff, field ^ 1) ^ 1;
    pad_poll();
    if (frame % 30 == 0) printf("frame %u vblank %u\n", (unsigned)frame, (unsigned)vblanks);
    ++frame;
  }
}
