/* The SDK's graphics library: display and draw environments, double
   buffering and VSync. Records keep the library's layout. */
#ifndef VELQUOR_LIBGRAPH_H
#define VELQUOR_LIBGRAPH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint64_t pmode, smode2, dispfb, display, bgcolor;
} sceGsDispEnv;

typedef struct {
  uint64_t data, reg;
} sceGsAdPair;

typedef struct {
  sceGsAdPair pairs[8]; /* FRAME_1 ZBUF_1 XYOFFSET_1 SCISSOR_1 PRMODECONT COLCLAMP DTHE TEST_1 */
} sceGsDrawEnv1;

typedef struct {
  sceGsAdPair pairs[6];
} sceGsClear;

typedef struct {
  sceGsDispEnv disp[2];
  uint64_t giftag0[2];
  sceGsDrawEnv1 draw0;
  sceGsClear clear0;
  uint64_t giftag1[2];
  sceGsDrawEnv1 draw1;
  sceGsClear clear1;
} __attribute__((aligned(16))) sceGsDBuff;

int sceGsResetGraph(int mode, int interlace, int omode, int ffmode);
int sceGsSetDefDBuff(sceGsDBuff* db, int psm, int w, int h, int ztest, int zpsm, int clear);
int sceGsSwapDBuff(sceGsDBuff* db, int field);
int sceGsSyncV(int mode);
int sceGszbufaddr(int psm, int unused, int w, int h);

#ifdef __cplusplus
}
#endif

#endif
