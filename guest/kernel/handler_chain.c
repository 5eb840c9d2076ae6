/* Interrupt handler chains as the console runs them: a handler that
   returns a negative value ends its interrupt's chain, zero or positive
   goes on to the next handler; INTC (VBlank) and DMAC (VIF0 transfers)
   alike. Then ReferThreadStatus with no status record writes nothing. */
#include <kernel.h>
#include <libdma.h>
#include <velquor_guest.h>

static volatile char chain[64];
static volatile int length;
static volatile int firsts;
static int returns[4];

static int handler(int n) {
  if (length < (int)sizeof chain - 1) chain[length++] = (char)('1' + n);
  if (n == 0) ++firsts;
  return returns[n];
}
static int h1(int cause, void* arg) { return handler(0); }
static int h2(int cause, void* arg) { return handler(1); }
static int h3(int cause, void* arg) { return handler(2); }
static int h4(int cause, void* arg) { return handler(3); }
static int (*const handlers[4])(int, void*) = {h1, h2, h3, h4};

static void report(const char* what) {
  printf("%s", what);
  for (int k = 0; k < length; ++k) printf(" %c", chain[k]);
  printf("\n");
  length = firsts = 0;
}

/* Three VBlanks through `count` handlers added at the back. */
static void vblankChain(const char* what, int count, const int* values) {
  int ids[4];
  for (int k = 0; k < count; ++k) returns[k] = values[k];
  for (int k = 0; k < count; ++k) ids[k] = AddIntcHandler(INTC_VBLANK_S, handlers[k], 1, 0);
  length = firsts = 0;
  EnableIntc(INTC_VBLANK_S);
  while (firsts < 3) {
  }
  DisableIntc(INTC_VBLANK_S);
  for (int k = 0; k < count; ++k) RemoveIntcHandler(INTC_VBLANK_S, ids[k]);
  report(what);
}

static uint32_t packet[4] __attribute__((aligned(16)));

/* Three VIF0 transfers of one NOP quadword, each ending in a DMAC cause. */
static void dmacChain(const char* what, int count, const int* values) {
  int ids[4];
  for (int k = 0; k < count; ++k) returns[k] = values[k];
  for (int k = 0; k < count; ++k) ids[k] = AddDmacHandler(SCE_DMA_VIF0, handlers[k], 1, 0);
  length = firsts = 0;
  EnableDmac(SCE_DMA_VIF0);
  sceDmaChan* vif0 = sceDmaGetChan(SCE_DMA_VIF0);
  for (int n = 0; n < 3; ++n) {
    sceDmaSendN(vif0, packet, 1);
    sceDmaSync(vif0, 0, 0);
    while (firsts <= n) {
    }
  }
  DisableDmac(SCE_DMA_VIF0);
  for (int k = 0; k < count; ++k) RemoveDmacHandler(SCE_DMA_VIF0, ids[k]);
  report(what);
}

static volatile uint32_t zeroPage; /* 0, unknown to the compiler */

int main(void) {
  const int secondStops[3] = {0, -1, 0};
  const int words[4] = {0x01234567, 0x76543210, (int)0x89ABCDEF, (int)0xDEADBEEF};
  vblankChain("intc", 3, secondStops);
  vblankChain("intc-words", 4, words);
  dmacChain("dmac", 3, secondStops);

  volatile uint32_t* low = (volatile uint32_t*)zeroPage;
  uint32_t before[12];
  for (int k = 0; k < 12; ++k) before[k] = low[k];
  const int answer = ReferThreadStatus(GetThreadId(), 0);
  int same = 1;
  for (int k = 0; k < 12; ++k) same &= low[k] == before[k];
  printf("refer-null %d untouched %d\n", answer, same);
  return 0;
}
