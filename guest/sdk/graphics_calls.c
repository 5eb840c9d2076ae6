/* Graphics, DMA, GIF packet and VU0 calls from guest code; the records
   and chains they build are printed for the test to check. */
#include <stdio.h>

#include "gif_packet.h"
#include "libdma.h"
#include "libgraph.h"
#include "libvu0.h"

static sceGsDBuff db;
/* DMA tags and their data are laid out in 16-byte units, hence the alignment. */
static uint32_t chain[64] __attribute__((aligned(16)));

/* Shows a float's exact bit pattern, which a rounded decimal would hide. */
static unsigned bits(float f) {
  union {
    float f;
    unsigned u;
  } v;
  v.f = f;
  return v.u;
}

int main(void) {
  printf("SetDefDBuff %d\n", sceGsSetDefDBuff(&db, 0, 640, 448, 1, 0, 1));
  printf("disp0 dispfb %llx display %llx\n", (unsigned long long)db.disp[0].dispfb, (unsigned long long)db.disp[0].display);
  printf("disp1 dispfb %llx giftag %llx\n", (unsigned long long)db.disp[1].dispfb, (unsigned long long)db.giftag0[0]);
  printf("draw1 frame %llx zbuf %llx\n", (unsigned long long)db.draw1.pairs[0].data, (unsigned long long)db.draw1.pairs[1].data);
  printf("zbufaddr %d\n", sceGszbufaddr(0, 0, 640, 448));
  /* The machine's DMA channels are numbered 0 to 9, so 12 asks for one that does not exist. */
  printf("chan %x %x %x\n", (unsigned)(unsigned long)sceDmaGetChan(SCE_DMA_VIF1), (unsigned)(unsigned long)sceDmaGetChan(SCE_DMA_GIF),
         (unsigned)(unsigned long)sceDmaGetChan(12));

  sceGifPacket pk;
  sceGifPkInit(&pk, chain);
  /* This opens the tag that the two register writes follow; the chain's first word is read only
     after sceGifPkTerminate has ended it. */
  sceGifPkCnt(&pk, 0, 0, 0);
  sceGifPkAddGsAD(&pk, 0x4C, 0x123456789ULL);
  sceGifPkAddGsAD(&pk, 0x4E, 0x42);
  uint32_t* end = sceGifPkTerminate(&pk);
  printf("chain tag %08x words %d open %d\n", chain[0], (int)(end - chain), pk.openDmaTag != 0);

  sceVu0FMATRIX m;
  sceVu0FVECTOR v = {1, 2, 3, 1}, out;
  sceVu0UnitMatrix(m);
  /* The fourth row is the translation, scaled by the vector's w of 1: x becomes 1 + 10 = 11, which
     bits prints as 41300000. */
  m[3][0] = 10;
  sceVu0ApplyMatrix(out, m, v);
  sceVu0IVECTOR iv;
  sceVu0FTOI0Vector(iv, out);
  printf("vu0 %d %d %d %d x=%08x\n", iv[0], iv[1], iv[2], iv[3], bits(out[0]));
  return 0;
}
