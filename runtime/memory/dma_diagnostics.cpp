// Diagnostics of the DMA controller, off the transfer path.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/env_flags.h"
#include "runtime/memory/dma_internal.h"

bool dmaVerboseLogs() { return platform::verboseLogsEnabled(); }

// The first ten VIF1 starts and every 120th: the 64 bytes at VIF1_TADR.
void traceVif1ChainHead(PS2Memory& m) {
  static std::atomic<u32> heads{0};
  const u32 n = heads.fetch_add(1) + 1;
  if (n > 10 && n % 120 != 0) return;
  const u32 tadr = m.loadRegisterWord(dma::kVif1 + dma::TADR);
  u32 phys = 0;
  if (!m.translateAddress(tadr, phys)) {
    std::fprintf(stderr, "[vif1:head] n=%u translate failed tadr=0x%08x\n", n, tadr);
    return;
  }
  const DmaLocation at = locateDma(m, tadr);
  if (!at.memory || phys >= at.size || at.size - phys < 64) {
    std::fprintf(stderr, "[vif1:head] n=%u invalid tadr=0x%08x phys=0x%08x\n", n, tadr, phys);
    return;
  }
  std::fprintf(stderr, "[vif1:head] n=%u tadr=0x%08x", n, tadr);
  for (u32 i = 0; i < 64; ++i) std::fprintf(stderr, " %02x", at.memory[phys + i]);
  std::fprintf(stderr, "\n");
}
