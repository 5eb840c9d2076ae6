/* Packet building and the GIF DMA path (path 3) through the SDK's libdma. */
#include "title.h"

void packet_qword(struct Packet* p, uint64_t lo, uint64_t hi) {
  if (p->qwords >= p->capacity) return;
  p->base[p->qwords * 2] = lo;
  p->base[p->qwords * 2 + 1] = hi;
  ++p->qwords;
}

void packet_ad(struct Packet* p, uint32_t reg, uint64_t value) { packet_qword(p, value, reg); }

void gif_dma_chain(const void* chain) {
  static sceDmaChan* gif;
  if (!gif) gif = sceDmaGetChan(SCE_DMA_GIF);
  sceDmaSync(gif, 0, 0);
  sceDmaSend(gif, chain);
  sceDmaSync(gif, 0, 0);
}
