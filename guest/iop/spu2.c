/* Writes SPU2 registers through the bus, sends 512 bytes of samples by DMA
   on channel 4 and prints from the completion interrupt's handler. */
int printf(const char *text, ...);
int RegisterIntrHandler(int line, int mode, int (*handler)(void *), void *arg);
int EnableIntr(int line);

#define SPU2_REG(offset) (*(volatile unsigned short *)(0xBF900000 + (offset)))
#define IOP_REG(address) (*(volatile unsigned *)(address))

static short samples[256];

static int onDmaDone(void *arg) {
  printf("spu2: dma done");
  return 1;
}

int _start(int argc, char **argv) {
  for (int i = 0; i < 256; ++i) samples[i] = (short)(i * 64);
  RegisterIntrHandler(36, 1, onDmaDone, 0);
  EnableIntr(36);
  SPU2_REG(0x1A8) = 0;       /* core 0 transfer address, high and low */
  SPU2_REG(0x1AA) = 0x2000;
  IOP_REG(0xBF8010C0) = (unsigned)samples;
  IOP_REG(0xBF8010C4) = (8u << 16) | 16u; /* 8 blocks of 16 words */
  IOP_REG(0xBF8010C8) = 0x01000201;        /* start, from IOP RAM */
  printf("spu2: dma started");
  return 0;
}
