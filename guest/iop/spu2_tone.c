/* Keys an SPU2 voice on as a sound driver does: four ADPCM blocks of a square
   wave (28 samples high, 28 low, looping) go to sound RAM by DMA on channel
   4; when the transfer's interrupt arrives, voice 0 of core 0 gets its start
   address, pitch (48 kHz), envelope and volumes, the core mixes it dry at
   full master volume, and the key-on starts it. The output is a steady tone
   of 48000 / 56 Hz. */
int printf(const char *text, ...);
int RegisterIntrHandler(int line, int mode, int (*handler)(void *), void *arg);
int EnableIntr(int line);

#define SPU2_REG(offset) (*(volatile unsigned short *)(0xBF900000 + (offset)))
#define IOP_REG(address) (*(volatile unsigned *)(address))

enum { kSoundRam = 0x2000 }; /* halfword address */

static unsigned char blocks[64];

static int keyOn(void *arg) {
  SPU2_REG(0x1C0) = 0; /* voice 0 start address, high and low */
  SPU2_REG(0x1C2) = kSoundRam;
  SPU2_REG(0x004) = 0x1000; /* pitch: one sample per output frame */
  SPU2_REG(0x006) = 0x0F0F; /* envelope: fastest attack, full sustain */
  SPU2_REG(0x008) = 0x1F00;
  SPU2_REG(0x000) = 0x3FFF; /* voice volume, left and right */
  SPU2_REG(0x002) = 0x3FFF;
  SPU2_REG(0x188) = 1; /* voice 0 into the dry mix, left and right */
  SPU2_REG(0x190) = 1;
  SPU2_REG(0x198) = 0x0C00; /* the core mixes its voices' dry output */
  SPU2_REG(0x760) = 0x3FFF; /* master volume, left and right */
  SPU2_REG(0x762) = 0x3FFF;
  SPU2_REG(0x1A0) = 1; /* key on voice 0 */
  printf("spu2 tone: keyed on");
  return 1;
}

int _start(int argc, char **argv) {
  for (int b = 0; b < 4; ++b) {
    unsigned char *block = blocks + 16 * b;
    block[0] = 0; /* shift 0, filter 0: each nibble is a sample of 4096 steps */
    block[1] = b == 0 ? 4 : b == 3 ? 3 : 0; /* loop start; loop end and repeat */
    for (int k = 2; k < 16; ++k) block[k] = b % 2 ? 0xCC : 0x44; /* -4 or +4 */
  }
  RegisterIntrHandler(36, 1, keyOn, 0);
  EnableIntr(36);
  SPU2_REG(0x1A8) = 0; /* core 0 transfer address */
  SPU2_REG(0x1AA) = kSoundRam;
  IOP_REG(0xBF8010C0) = (unsigned)blocks;
  IOP_REG(0xBF8010C4) = (1u << 16) | 16u; /* one block of 16 words */
  IOP_REG(0xBF8010C8) = 0x01000201;        /* start, from IOP RAM */
  return 0;
}
