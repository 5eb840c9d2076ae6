/* VU1 draws a turning fan of triangles for 120 frames: the microprogram is
   uploaded once by a VIF1 MPG; each frame UNPACKs a rotation matrix and two
   vertex batches into the double buffer and MSCALs the transform, which
   XGKICKs the triangles to the GS. One VIF1 DMA transfer per frame. Nothing
   is cleared, so the last picture holds every frame's work; it then stays
   on screen for HOLD VBlanks, where a frame dump of it cannot race a swap. */
#include <kernel.h>
#include <libdma.h>
#include <libgraph.h>
#include <velquor_guest.h>

#include "vu1_transform_code.h"

#define FRAMES 120
#define HOLD 40
#define BATCH 24 /* vertices per batch: 8 triangles */

#define VIF_NOP 0x00
#define VIF_STCYCL 0x01
#define VIF_OFFSET 0x02
#define VIF_BASE 0x03
#define VIF_STMOD 0x05
#define VIF_MSCAL 0x14
#define VIF_FLUSH 0x11
#define VIF_STROW 0x30
#define VIF_MPG 0x4A
#define VIF_DIRECT 0x50
#define VIF_UNPACK_V3_32 0x68
#define VIF_UNPACK_V4_32 0x6C
#define UNPACK_TOPS 0x8000 /* address relative to the double buffer's TOPS */

#define GS_RGBAQ 0x01
#define PRIM_TRIANGLE 3

static uint32_t stream[4096] __attribute__((aligned(16)));
static uint32_t words;
static sceGsDBuff dbuff;

static void put(uint32_t w) { stream[words++] = w; }
static void code(uint32_t cmd, uint32_t num, uint32_t imm) { put(cmd << 24 | (num & 0xFF) << 16 | (imm & 0xFFFF)); }
static uint32_t bits(float f) {
  union {
    float f;
    uint32_t u;
  } v = {f};
  return v.u;
}
/* Single-precision sine of x in [-2pi, 2pi] (the guest has no double
   arithmetic); exactness is not the point, only that the picture turns. */
static float fsin(float x) {
  const float pi = 3.14159265f;
  while (x > pi) x -= 2 * pi;
  while (x < -pi) x += 2 * pi;
  const float x2 = x * x;
  return x * (1 - x2 / 6 * (1 - x2 / 20 * (1 - x2 / 42 * (1 - x2 / 72))));
}
static float fcos(float x) { return fsin(x + 1.57079633f); }

/* Pads with NOPs until the next word is at a multiple of `align` words. */
static void align_to(uint32_t align, uint32_t at) {
  while (words % align != at) code(VIF_NOP, 0, 0);
}

static void upload_program(void) {
  align_to(2, 1); /* MPG data starts on a doubleword */
  code(VIF_MPG, VU1_TRANSFORM_PAIRS, 0);
  for (unsigned k = 0; k < 2 * VU1_TRANSFORM_PAIRS; ++k) put(vu1_transform_code[k]);
  code(VIF_STCYCL, 0, 0x0101);
  code(VIF_STROW, 0, 0);
  put(0);
  put(0);
  put(0);
  put(bits(1.0f)); /* ROW supplies w = 1 for the V3 vertices */
  code(VIF_BASE, 0, 0x100);
  code(VIF_OFFSET, 0, 0x80);
}

/* Column-major: turn by `angle`, scale, centre on the drawing offset. */
static void matrix(float angle, float scale) {
  const float c = fcos(angle) * scale, s = fsin(angle) * scale;
  const float m[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 2048, 2048, 0, 1};
  code(VIF_STMOD, 0, 0);
  code(VIF_UNPACK_V4_32, 4, 0);
  for (int k = 0; k < 16; ++k) put(bits(m[k]));
}

static void colour(uint32_t rgba) {
  align_to(4, 3); /* DIRECT data starts on a quadword */
  code(VIF_DIRECT, 0, 2);
  put(0x8001); /* GIF tag: NLOOP 1, EOP, one register: A+D */
  put(0x10000000u);
  put(0x0E);
  put(0);
  put(rgba);
  put(0x3F800000); /* Q = 1 */
  put(GS_RGBAQ);
  put(0);
}

/* Count and GIF tag, then the fan's triangles around the origin. */
static void batch(int first, float radius) {
  const uint64_t tag = BATCH | 1ull << 15 | 1ull << 46 | (uint64_t)PRIM_TRIANGLE << 47 | 1ull << 60;
  code(VIF_STMOD, 0, 0);
  code(VIF_UNPACK_V4_32, 2, UNPACK_TOPS);
  put(BATCH);
  put(0);
  put(0);
  put(0);
  put((uint32_t)tag);
  put((uint32_t)(tag >> 32));
  put(0x5); /* XYZ2 */
  put(0);
  code(VIF_STMOD, 0, 1);
  code(VIF_UNPACK_V3_32, BATCH, UNPACK_TOPS | 2);
  for (int t = 0; t < BATCH / 3; ++t) {
    const float a0 = (float)(first + 2 * t) * 0.3926991f, a1 = a0 + 0.3926991f;
    const float v[9] = {0, 0, 1, radius * fcos(a0), radius * fsin(a0), 1,
                        radius * fcos(a1), radius * fsin(a1), 1};
    for (int k = 0; k < 9; ++k) put(bits(v[k]));
  }
  code(VIF_MSCAL, 0, 0);
}

static void send(void) {
  align_to(4, 0);
  __asm__ __volatile__("" ::: "memory");
  sceDmaChan* vif1 = sceDmaGetChan(SCE_DMA_VIF1);
  sceDmaSendN(vif1, stream, (int)(words / 4));
  sceDmaSync(vif1, 0, 0);
  words = 0;
}

int main(void) {
  sceDmaReset(1);
  sceGsResetGraph(0, 1, 2, 1);
  sceGsSetDefDBuff(&dbuff, 0, 640, 448, 0, 0, 0);
  upload_program();
  int field = sceGsSwapDBuff(&dbuff, 0) ^ 1;
  for (int frame = 0; frame < FRAMES; ++frame) {
    matrix((float)frame * 0.05f, 1.0f);
    const uint32_t shade = (uint32_t)frame * 2;
    colour(0x80008020u | (0xFF - shade) << 8 | shade);
    batch(0, 200.0f - (float)frame);
    colour(0x800080FFu | shade << 8);
    batch(1, 140.0f - (float)frame);
    code(VIF_FLUSH, 0, 0);
    send();
    sceGsSyncV(0);
    field = sceGsSwapDBuff(&dbuff, field ^ 1) ^ 1;
  }
  for (int k = 0; k < HOLD; ++k) sceGsSyncV(0);
  printf("vu1 transform: %d frames\n", FRAMES);
  return 0;
}
