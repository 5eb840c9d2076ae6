/* The GIF DMA path (path 3) through the SDK's libdma. */
#include "title.h"

void gif_dma_chain(void* chain) {
  static sceDmaChan* gif;
  if (!gif) gif = sceDmaGetChan(SCE_DMA_GIF);
  sceDmaSync(gif, 0, 0);
  sceDmaSend(gif, chain);
  sceDmaSync(gif, 0, 0);
}
