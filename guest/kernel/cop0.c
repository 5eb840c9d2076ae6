/* COP0 moves and branches the console has beyond the plain registers: the
   performance counter moves (PCCR, PCR0, PCR1; counting stays off, so they
   hold what was stored) and BC0F/BC0T, which branch on CPCOND0: set when
   every DMA channel D_PCR selects has ended (its D_STAT bit set). */
#include <kernel.h>
#include <libdma.h>
#include <velquor_guest.h>

#define D_STAT (*(volatile uint32_t*)0x1000E010)
#define D_PCR (*(volatile uint32_t*)0x1000E020)

static uint32_t counters[3];

static void counterMoves(void) {
  uint32_t pccr, pcr0, pcr1;
  __asm__ volatile("mtps %3,0\n\tmtpc %4,0\n\tmtpc %5,1\n\tmfps %0,0\n\tmfpc %1,0\n\tmfpc %2,1"
                   : "=&r"(pccr), "=&r"(pcr0), "=&r"(pcr1)
                   : "r"(0u), "r"(0x12345u), "r"(0x54321u));
  counters[0] = pccr, counters[1] = pcr0, counters[2] = pcr1;
  printf("counters pccr=%08x pcr0=%08x pcr1=%08x\n", pccr, pcr0, pcr1);
}

/* CPCOND0 through BC0T, checked against BC0F (they must disagree). */
static int cpcond0(void) {
  int t, f;
  __asm__ volatile(".set push\n\t.set noreorder\n\t"
                   "bc0t 1f\n\tli %0,1\n\tli %0,0\n1:\n\t"
                   "bc0f 2f\n\tli %1,1\n\tli %1,0\n2:\n\t.set pop"
                   : "=&r"(t), "=&r"(f));
  if (t == f) printf("bc0f agrees with bc0t\n");
  return t;
}

static uint32_t packet[4] __attribute__((aligned(16)));

int main(void) {
  counterMoves();
  D_PCR = 0;
  const int none = cpcond0();
  D_STAT = 1; /* clears channel 0's bit */
  D_PCR = 1;  /* VIF0 */
  const int pending = cpcond0();
  sceDmaChan* vif0 = sceDmaGetChan(SCE_DMA_VIF0);
  sceDmaSendN(vif0, packet, 1);
  sceDmaSync(vif0, 0, 0);
  const int ended = cpcond0();
  D_STAT = 1;
  const int cleared = cpcond0();
  D_PCR = 0;
  printf("cpcond0 none=%d pending=%d ended=%d cleared=%d\n", none, pending, ended, cleared);
  return 0;
}
