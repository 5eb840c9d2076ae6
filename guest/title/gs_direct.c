/* Graphics library calls done in guest code with plain stores to the GS
   privileged registers and GIF DMA chains, the way the library does them on
   the console. They stand in until the host bodies are bound by name; the
   title calls them by the library's names either way. */
#include "title.h"

/* Drives the GS display registers and the GIF DMA channel directly, and blocks until each transfer
   it starts has ended. sceGsResetGraph stores the scan mode that sceGsSetDefDBuff later copies
   into both display halves, so the reset comes first. sceGsSwapDBuff then shows one buffer and
   sends the drawing setup for the other. Textures take their own route: sceGsSetDefLoadImage packs
   a request, which sceGsExecLoadImage turns into a DMA chain. */
#define GS_PMODE ((volatile uint64_t*)0x12000000)
#define GS_SMODE2 ((volatile uint64_t*)0x12000020)
#define GS_DISPFB1 ((volatile uint64_t*)0x12000070)
#define GS_DISPLAY1 ((volatile uint64_t*)0x12000080)
#define GS_DISPFB2 ((volatile uint64_t*)0x12000090)
#define GS_DISPLAY2 ((volatile uint64_t*)0x120000A0)
#define GS_BGCOLOR ((volatile uint64_t*)0x120000E0)

#define D2_CHCR ((volatile uint32_t*)0x1000A000)
#define D2_MADR ((volatile uint32_t*)0x1000A010)
#define D2_QWC ((volatile uint32_t*)0x1000A020)
#define D2_TADR ((volatile uint32_t*)0x1000A030)
#define D_CTRL ((volatile uint32_t*)0x1000E000)

#define CHCR_FROM_MEMORY 0x1
#define CHCR_CHAIN (1 << 2)
/* Starts the channel when written and reads back as 1 until the transfer ends, so it doubles as
   the busy flag. */
#define CHCR_STR (1 << 8)

/* Count in the low bits, id from bit 28, address in the upper word: DMA_TAG(6, DMA_CNT, 0) gives
   0x10000006. */
#define DMA_TAG(qwc, id, addr) ((uint64_t)(qwc) | ((uint64_t)(id) << 28) | ((uint64_t)(uint32_t)(addr) << 32))
#define DMA_CNT 1
#define DMA_REF 3
#define DMA_END 7

static int interlace_flag = 1, field_mode = 1;

static void wait_gif_dma(void) {
  while (*D2_CHCR & CHCR_STR) {
  }
}

/* QWC is zeroed so that the channel begins by fetching the tag at TADR. The second wait lets the
   caller reuse the chain's memory on return. */
void gif_dma_chain(const void* chain) {
  wait_gif_dma();
  *D2_QWC = 0;
  *D2_TADR = (uint32_t)(uintptr_t)chain;
  *D2_CHCR = CHCR_FROM_MEMORY | CHCR_CHAIN | CHCR_STR;
  wait_gif_dma();
}

static void gif_dma_normal(const void* data, uint32_t qwords) {
  wait_gif_dma();
  *D2_MADR = (uint32_t)(uintptr_t)data;
  *D2_QWC = qwords;
  *D2_CHCR = CHCR_FROM_MEMORY | CHCR_STR;
  wait_gif_dma();
}

void packet_qword(struct Packet* p, uint64_t lo, uint64_t hi) {
  /* A full packet drops the quadword without telling the caller, so capacity must cover the whole
     chain. */
  if (p->qwords >= p->capacity) return;
  p->base[p->qwords * 2] = lo;
  p->base[p->qwords * 2 + 1] = hi;
  ++p->qwords;
}

void packet_ad(struct Packet* p, uint32_t reg, uint64_t value) { packet_qword(p, value, reg); }

int sceGsSyncPath(int mode, int timeout) {
  (void)timeout;
  /* A nonzero mode polls without blocking: 2 while the GIF channel is busy, 0 when idle. */
  if (mode != 0) return (*D2_CHCR & CHCR_STR) ? 2 : 0;
  wait_gif_dma();
  return 0;
}

int sceGsResetGraph(int mode, int interlace, int omode, int ffmode) {
  (void)omode;
  if (mode != 0) return 0;
  interlace_flag = interlace & 1;
  field_mode = ffmode & 1;
  *D_CTRL = 1;
  *GS_PMODE = 0x8005;
  *GS_SMODE2 = (uint64_t)(field_mode << 1 | interlace_flag);
  *GS_DISPFB1 = 0x1400;
  *GS_DISPLAY1 = 0x1BF27F00000000ull;
  *GS_DISPFB2 = 0x1400;
  *GS_DISPLAY2 = 0x1BF27F00000000ull;
  *GS_BGCOLOR = 0;
  return 0;
}

static void build_draw_env(sceGsDrawEnv1* e, int w, int h, int fbp, int fbw, int psm, int zbp, int zpsm, int ztest) {
  e->frame1 = (uint64_t)(fbp & 0x1FF) | ((uint64_t)(fbw & 0x3F) << 16) | ((uint64_t)(psm & 0x3F) << 24);
  e->frame1addr = GS_FRAME_1;
  /* Bit 32 masks depth writes, so ztest 0 leaves the Z buffer untouched. */
  e->zbuf1 = (uint64_t)(zbp & 0x1FF) | ((uint64_t)(zpsm & 0xF) << 24) | ((uint64_t)((ztest & 3) == 0) << 32);
  e->zbuf1addr = GS_ZBUF_1;
  /* Centres the window on 2048 in 1/16 pixel units: w = 640 gives (2048 - 320) * 16 = 27648. */
  e->xyoffset1 = (uint64_t)(((2048 - (w >> 1)) * 16) & 0xFFFF) | ((uint64_t)(((2048 - (h >> 1)) * 16) & 0xFFFF) << 32);
  e->xyoffset1addr = GS_XYOFFSET_1;
  e->scissor1 = (uint64_t)((w - 1) & 0x7FF) << 16 | (uint64_t)((h - 1) & 0x7FF) << 48;
  e->scissor1addr = GS_SCISSOR_1;
  e->prmodecont = 1;
  e->prmodecontaddr = GS_PRMODECONT;
  e->colclamp = 1;
  e->colclampaddr = GS_COLCLAMP;
  e->dthe = 0;
  e->dtheaddr = GS_DTHE;
  /* ztest 0 and 1 both give 0x30000, where every pixel passes; they differ in the depth write mask
     above. */
  e->test1 = (ztest & 3) == 0 ? 0x30000 : (0x10000 | (uint64_t)(ztest & 3) << 17);
  e->test1addr = GS_TEST_1;
}

/* Draws a window-sized sprite with depth 0. The depth test is forced to pass first, and the
   caller's test is put back last for the drawing that follows. */
static void build_clear(sceGsClear* c, int w, int h, uint32_t rgba, uint64_t test) {
  const uint64_t x0 = ((2048 - (w >> 1)) * 16) & 0xFFFF, y0 = ((2048 - (h >> 1)) * 16) & 0xFFFF;
  const uint64_t x1 = ((2048 - (w >> 1) + w) * 16) & 0xFFFF, y1 = ((2048 - (h >> 1) + h) * 16) & 0xFFFF;
  c->pairs[0] = 0x30000, c->pairs[1] = GS_TEST_1;
  c->pairs[2] = 6, c->pairs[3] = GS_PRIM;
  c->pairs[4] = rgba, c->pairs[5] = GS_RGBAQ;
  c->pairs[6] = x0 | y0 << 16, c->pairs[7] = GS_XYZ2;
  c->pairs[8] = x1 | y1 << 16, c->pairs[9] = GS_XYZ2;
  c->pairs[10] = test, c->pairs[11] = GS_TEST_1;
}

int sceGsSetDefDBuff(sceGsDBuff* db, int psm, int w, int h, int ztest, int zpsm, int clear) {
  if (w == 0) w = 640;
  if (h == 0) h = 448;
  int fbw = (w + 63) / 64;
  if (fbw < 1) fbw = 1;
  /* A page is 64 lines tall in 16-bit formats and 32 otherwise. 640x448 in 32-bit takes 10 * 14 =
     140 pages, so buffer 1 starts at page 140 and Z at 280. */
  const int ph = (psm & 2) ? (h + 63) / 64 : (h + 31) / 32;
  const int fbp1 = fbw * ph;
  const int zbp = fbw * ph * 2;
  const uint64_t smode2 = (uint64_t)(field_mode << 1 | interlace_flag);
  const uint64_t dispfb0 = (uint64_t)(psm & 0x1F) << 15 | (uint64_t)(fbw & 0x3F) << 9;
  const uint64_t dispfb1 = dispfb0 | (uint64_t)(fbp1 & 0x1FF);
  const uint64_t display = 0x2027C | (uint64_t)((w - 1) & 0xFFF) << 32 | (uint64_t)((h - 1) & 0x7FF) << 44;
  for (int i = 0; i < 2; ++i) {
    db->disp[i].pmode = 0x8007;
    db->disp[i].smode2 = smode2;
    /* Crossed on purpose: entry 0 shows buffer 1 while draw0 renders into page 0. */
    db->disp[i].dispfb = i == 0 ? dispfb1 : dispfb0;
    db->disp[i].display = display;
    db->disp[i].bgcolor = 0;
  }
  /* The low 15 bits count register pairs: 8 for the draw environment, plus 6 when clearing. */
  const uint64_t tag = clear ? 0x100000000000800Eull : 0x1000000000008008ull;
  db->giftag0[0] = db->giftag1[0] = tag;
  db->giftag0[1] = db->giftag1[1] = 0xE;
  build_draw_env(&db->draw0, w, h, 0, fbw, psm, zbp, zpsm, ztest);
  build_draw_env(&db->draw1, w, h, fbp1, fbw, psm, zbp, zpsm, ztest);
  for (int i = 0; i < 12; ++i) db->clear0.pairs[i] = db->clear1.pairs[i] = 0;
  if (clear) {
    build_clear(&db->clear0, w, h, 0, db->draw0.test1);
    build_clear(&db->clear1, w, h, 0, db->draw1.test1);
  }
  return 0;
}

int sceGsSwapDBuff(sceGsDBuff* db, int field) {
  const int f = field & 1;
  const sceGsDispEnv* d = &db->disp[f];
  *GS_PMODE = d->pmode;
  *GS_SMODE2 = d->smode2;
  *GS_DISPLAY1 = d->display;
  *GS_DISPLAY2 = d->display;
  *GS_BGCOLOR = d->bgcolor;
  *GS_DISPFB1 = d->dispfb;
  *GS_DISPFB2 = d->dispfb;
  /* GIF tag, draw environment and clear of the buffer drawn next. */
  const uint64_t* tag = f ? db->giftag1 : db->giftag0;
  /* Adds one for the tag itself, 15 quadwords with a clear. The environment and clear must follow
     the tag directly in memory. */
  gif_dma_normal(tag, (uint32_t)(tag[0] & 0x7FFF) + 1);
  return f ^ 1;
}

int sceGsSetDefLoadImage(sceGsLoadImage* lp, int dbp, int dbw, int dpsm, int x, int y, int w, int h) {
  lp->x = (uint16_t)x, lp->y = (uint16_t)y, lp->w = (uint16_t)w, lp->h = (uint16_t)h;
  lp->dest = (uint32_t)(dbp & 0xFFFF) | (uint32_t)(dbw & 0xFF) << 16 | (uint32_t)dpsm << 24;
  return 0;
}

static uint64_t load_chain[2 * 12] __attribute__((aligned(16)));

int sceGsExecLoadImage(sceGsLoadImage* lp, const void* src) {
  const uint32_t dpsm = lp->dest >> 24, w = lp->w, h = lp->h;
  uint32_t rowBytes = dpsm == 2 || dpsm == 10 ? w * 2 : dpsm == 19 ? w : dpsm == 20 ? (w + 1) / 2 : w * 4;
  if (rowBytes == 0) return -1;
  uint32_t dbw = (lp->dest >> 16) & 0xFF;
  if (dbw == 0) dbw = (w + 63) / 64 ? (w + 63) / 64 : 1;
  const uint32_t qwords = (h * rowBytes + 15) / 16;
  /* The image tag's count has 15 bits, so larger uploads are refused: 640x448 at 4 bytes needs
     71680 quadwords. */
  if (qwords == 0 || qwords > 0x7FFF) return -1;
  struct Packet p = {load_chain, 0, 12};
  /* The 6 quadwords sent inline are the GIF tag, four register writes and the image tag; the next
     DMA tag must come right after them. */
  packet_qword(&p, DMA_TAG(6, DMA_CNT, 0), 0);
  packet_qword(&p, GIF_TAG(4, 0, 0, 0, GIF_PACKED, 1), GIF_AD);
  packet_ad(&p, GS_BITBLTBUF,
            (uint64_t)(lp->dest & 0x3FFF) << 32 | (uint64_t)(dbw & 0x3F) << 48 | (uint64_t)(dpsm & 0x3F) << 56);
  packet_ad(&p, GS_TRXPOS, (uint64_t)(lp->x & 0x7FF) << 32 | (uint64_t)(lp->y & 0x7FF) << 48);
  packet_ad(&p, GS_TRXREG, (uint64_t)w | (uint64_t)h << 32);
  packet_ad(&p, GS_TRXDIR, 0);
  packet_qword(&p, GIF_TAG(qwords, 1, 0, 0, GIF_IMAGE, 0), 0);
  /* Pixels are read in place from src, which must stay valid until the chain ends. */
  packet_qword(&p, DMA_TAG(qwords, DMA_REF, src), 0);
  packet_qword(&p, DMA_TAG(0, DMA_END, 0), 0);
  gif_dma_chain(load_chain);
  return 0;
}
