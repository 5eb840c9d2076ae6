/* The SDK's DMA library: channels by id, sends that complete at once.

   A program that builds a packet in ordinary memory and starts the transfer
   by writing a channel register itself needs a compiler barrier between the
   two (__asm__ __volatile__("" ::: "memory")): the compiler may sink plain
   stores past the volatile register write. */
#ifndef VELQUOR_LIBDMA_H
#define VELQUOR_LIBDMA_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sceDmaChan sceDmaChan;

enum { SCE_DMA_VIF0, SCE_DMA_VIF1, SCE_DMA_GIF, SCE_DMA_fromIPU, SCE_DMA_toIPU,
       SCE_DMA_SIF0, SCE_DMA_SIF1, SCE_DMA_SIF2, SCE_DMA_fromSPR, SCE_DMA_toSPR };

sceDmaChan* sceDmaGetChan(int id);
int sceDmaReset(int mode);
int sceDmaSend(sceDmaChan* chan, void* tag);
int sceDmaSendN(sceDmaChan* chan, void* data, int size);
/* mode 0 waits, other modes poll (1: busy). */
int sceDmaSync(sceDmaChan* chan, int mode, int timeout);

#ifdef __cplusplus
}
#endif

#endif
