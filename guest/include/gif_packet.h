/* The SDK's GIF packet builder: DMA chains of GIF packets in guest memory. */
#ifndef VELQUOR_GIF_PACKET_H
#define VELQUOR_GIF_PACKET_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Tracks a packet under construction through pointers into a buffer of 32-bit words that the
   caller supplies to sceGifPkInit. The record holds no end pointer or size, so the caller must
   make the buffer large enough for what it adds. */
typedef struct {
  uint32_t* current;
  uint32_t* base;
  uint32_t* openDmaTag;
  uint32_t* openGifTag;
} sceGifPacket;

void sceGifPkInit(sceGifPacket* packet, uint32_t* base);
uint32_t* sceGifPkReset(sceGifPacket* packet);
uint32_t* sceGifPkTerminate(sceGifPacket* packet);
void sceGifPkCnt(sceGifPacket* packet, uint32_t option1, uint32_t option2, uint32_t flag);
void sceGifPkEnd(sceGifPacket* packet, uint32_t option1, uint32_t option2, uint32_t flag);
uint32_t* sceGifPkReserve(sceGifPacket* packet, uint32_t words);
void sceGifPkAddGsAD(sceGifPacket* packet, uint32_t reg, uint64_t value);

#ifdef __cplusplus
}
#endif

#endif
