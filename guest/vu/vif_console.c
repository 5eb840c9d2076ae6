/* VIF and EFU results as the console gives them: VIF0 UNPACK of every
   format into VU0 memory, V2's z and w on both VIFs, VIF registers that read
   back what the codes set (VPS while an UNPACK waits for its data), and the
   EFU's arctangent and its zero and negative edges. Everything goes through
   the FIFOs, each 128-bit store a buffer of its own. */
#include <kernel.h>
#include <velquor_guest.h>

#include "vu1_transform_code.h"

#define VIF0_FIFO 0x10004000u
#define VIF1_FIFO 0x10005000u
#define VIF0_REGS 0x10003800u
#define VIF1_REGS 0x10003C00u
#define VU0_DATA 0x11004000u
#define VU1_DATA 0x1100C000u

#define VIF_NOP 0x00
#define VIF_STCYCL 0x01
#define VIF_STMOD 0x05
#define VIF_FLUSH 0x11
#define VIF_MSCAL 0x14
#define VIF_STMASK 0x20
#define VIF_STROW 0x30
#define VIF_STCOL 0x31
#define VIF_MPG 0x4A
#define VIF_UNPACK 0x60
#define UNPACK_MASKED 0x10

static uint32_t stream[1024] __attribute__((aligned(16)));
static uint32_t words;

static void put(uint32_t w) { stream[words++] = w; }
static void code(uint32_t cmd, uint32_t num, uint32_t imm) { put(cmd << 24 | (num & 0xFF) << 16 | (imm & 0xFFFF)); }
static void send(uint32_t fifo) {
  while (words % 4) code(VIF_NOP, 0, 0);
  for (uint32_t k = 0; k < words; k += 4)
    __asm__ volatile("lq $8,0(%0)\n\tsq $8,0(%1)" : : "r"(&stream[k]), "r"(fifo) : "$8", "memory");
  words = 0;
}
static uint32_t rd(uint32_t addr) { return *(volatile uint32_t*)addr; }
static void wr(uint32_t addr, uint32_t v) { *(volatile uint32_t*)addr = v; }
static void printQuad(uint32_t at) { printf("%08x.%08x.%08x.%08x", rd(at + 12), rd(at + 8), rd(at + 4), rd(at)); }

/* Payload bytes of one element: vn 0..3, vl 0..3 (32, 16, 8 bits, 5:5:5:1). */
static uint32_t elementBytes(uint32_t vn, uint32_t vl) {
  if (vl == 3) return 2;
  return (vn + 1) * (vl == 0 ? 4 : vl == 1 ? 2 : 1);
}

static const char* const kFormats[16] = {"s-32", "s-16", "s-8", "",      "v2-32", "v2-16", "v2-8", "",
                                          "v3-32", "v3-16", "v3-8", "", "v4-32", "v4-16", "v4-8", "v4-5"};

/* One element of every format at quadword 1 + format; V3's w is write
   protected by the mask (the format carries none). */
static void vif0Formats(void) {
  code(VIF_STCYCL, 0, 0x0101);
  code(VIF_STMOD, 0, 0);
  code(VIF_STMASK, 0, 0);
  put(0xC0);
  for (uint32_t f = 0; f < 16; ++f) {
    if (!kFormats[f][0]) continue;
    const uint32_t vn = f >> 2, vl = f & 3;
    for (uint32_t k = 0; k < 4; ++k) wr(VU0_DATA + 16 * (1 + f) + 4 * k, 0xEEEEEEEE);
    code(VIF_UNPACK | (vn == 2 ? UNPACK_MASKED : 0) | vn << 2 | vl, 1, 1 + f);
    const uint32_t bytes = elementBytes(vn, vl);
    uint32_t w = 0;
    for (uint32_t b = 0; b < ((bytes + 3) & ~3u); ++b) {
      w |= (uint32_t)(uint8_t)(0x83 + 0x25 * b + 0x11 * f) << (8 * (b & 3));
      if ((b & 3) == 3) put(w), w = 0;
    }
  }
  send(VIF0_FIFO);
  for (uint32_t f = 0; f < 16; ++f) {
    if (!kFormats[f][0]) continue;
    printf("vif0 %s ", kFormats[f]);
    printQuad(VU0_DATA + 16 * (1 + f));
    printf("\n");
  }
}

/* V2-16 on VIF1: z and w repeat x and y. */
static void vif1V2(void) {
  code(VIF_STCYCL, 0, 0x0101);
  code(VIF_STMOD, 0, 0);
  code(VIF_UNPACK | 1 << 2 | 1, 1, 0x40);
  put(0x8001FFFE);
  send(VIF1_FIFO);
  printf("vif1 v2-16 ");
  printQuad(VU1_DATA + 16 * 0x40);
  printf("\n");
}

/* What STROW, STCOL, STMASK, STMOD and STCYCL set reads back. */
static void registers(const char* name, uint32_t fifo, uint32_t regs) {
  code(VIF_STROW, 0, 0);
  put(0x11111111), put(0x22222222), put(0x33333333), put(0x44444444);
  code(VIF_STCOL, 0, 0);
  put(0x55555555), put(0x66666666), put(0x77777777), put(0x88888888);
  code(VIF_STMASK, 0, 0);
  put(0xA5A5F00F);
  code(VIF_NOP, 0, 0);
  code(VIF_NOP, 0, 0); /* STCYCL ends the last quadword: it is the last code */
  code(VIF_STMOD, 0, 2);
  code(VIF_STCYCL, 0, 0x0204);
  send(fifo);
  printf("%s row=%08x.%08x.%08x.%08x col=%08x.%08x.%08x.%08x mask=%08x mode=%x cycle=%04x code=%08x\n", name,
         rd(regs + 0x100), rd(regs + 0x110), rd(regs + 0x120), rd(regs + 0x130), rd(regs + 0x140),
         rd(regs + 0x150), rd(regs + 0x160), rd(regs + 0x170), rd(regs + 0x70), rd(regs + 0x50), rd(regs + 0x40),
         rd(regs + 0x80));
  code(VIF_STMOD, 0, 0);
  code(VIF_STCYCL, 0, 0x0101);
  send(fifo);
}

/* An UNPACK S-8 of four elements that has its code but not its data. */
static void waiting(void) {
  code(VIF_NOP, 0, 0);
  code(VIF_NOP, 0, 0);
  code(VIF_NOP, 0, 0);
  code(VIF_UNPACK | 2, 4, 0);
  send(VIF0_FIFO);
  const uint32_t stat = rd(VIF0_REGS), num = rd(VIF0_REGS + 0x60), unpack = rd(VIF0_REGS + 0x80);
  put(0x04030201);
  send(VIF0_FIFO);
  printf("vps waiting=%x num=%u code=%08x then vps=%x num=%u\n", stat & 3, num, unpack, rd(VIF0_REGS) & 3,
         rd(VIF0_REGS + 0x60));
}

static const uint32_t kEfuInputs[11][4] = {
    {0x40400000}, {0xDEADBEEF}, {0}, {0x80000000}, {0}, {0xC0800000}, {0xC1100000},
    {0, 0x80000000, 0, 0}, {0, 0, 0x80000000, 0}, {0x3F800000, 0x3F800000}, {0x3F800000}};
static const char* const kEfuNames[11] = {"eatan(3)", "eatan(deadbeef)", "ercpr(0)", "ercpr(-0)", "ersqrt(0)",
                                          "ersqrt(-4)", "esqrt(-9)", "erleng(0)", "ersadd(0)", "eatanxy(1,1)",
                                          "eatan(1)"};

static void efu(void) {
  while (words % 2 != 1) code(VIF_NOP, 0, 0); /* MPG data on a doubleword */
  code(VIF_MPG, VU1_EFU_PAIRS, 0);
  for (uint32_t k = 0; k < 2 * VU1_EFU_PAIRS; ++k) put(vu1_efu_code[k]);
  code(VIF_UNPACK | 3 << 2, 11, 0);
  for (uint32_t n = 0; n < 11; ++n)
    for (uint32_t k = 0; k < 4; ++k) put(kEfuInputs[n][k]);
  code(VIF_MSCAL, 0, 0);
  code(VIF_FLUSH, 0, 0);
  send(VIF1_FIFO);
  printf("efu");
  for (uint32_t n = 0; n < 11; ++n) printf(" %s=%08x", kEfuNames[n], rd(VU1_DATA + 16 * (16 + n)));
  printf("\n");
}

int main(void) {
  vif0Formats();
  vif1V2();
  registers("vif0", VIF0_FIFO, VIF0_REGS);
  registers("vif1", VIF1_FIFO, VIF1_REGS);
  waiting();
  efu();
  return 0;
}
