// Entry points whose bodies belong to the DMA controller, the VIF
// interpreters and the code-region/save-state code. Until those land they
// keep the memory usable: DMA kicks do nothing (channels still read idle),
// VIF streams go to the installed runners, code regions are only recorded.
#include "runtime/memory/ps2_memory.h"

void PS2Memory::walkDmaChain(u32, u32) { m_dmaStarts.fetch_add(1); }
void PS2Memory::flushDmaQueues() {}
bool PS2Memory::runScratchpadDma(u32, u32) { return false; }
void PS2Memory::submitGifPacket(u8, const u8* data, u32 size, bool, bool) {
  if (gifSink && data && size) gifSink(data, size);
}
void PS2Memory::flushGifPath3Queue(bool) {}

void PS2Memory::runVif0Commands(const u8* data, u32 size) {
  if (vif0CommandRunner) vif0CommandRunner(*this, data, size);
}
void PS2Memory::runVif1Commands(const u8* data, u32 size) {
  if (vif1CommandRunner) vif1CommandRunner(*this, data, size);
}

void PS2Memory::processVif0Data(u32 rdramOffset, u32 size) {
  if (size == 0 || rdramOffset >= PS2_RAM_SIZE || !m_rdram) return;
  if (size > PS2_RAM_SIZE - rdramOffset) size = PS2_RAM_SIZE - rdramOffset;
  runVif0Commands(m_rdram.get() + rdramOffset, size);
}
void PS2Memory::processVif1Data(u32 rdramOffset, u32 size) {
  if (size == 0 || rdramOffset >= PS2_RAM_SIZE || !m_rdram) return;
  if (size > PS2_RAM_SIZE - rdramOffset) size = PS2_RAM_SIZE - rdramOffset;
  runVif1Commands(m_rdram.get() + rdramOffset, size);
}

void PS2Memory::registerCodeRegion(u32 start, u32 end) {
  if (end <= start || end - start > PS2_RAM_SIZE) return;
  for (const CodeRegion& r : codeRegions)
    if (r.start == start && r.end == end) return;
  CodeRegion region;
  region.start = start;
  region.end = end;
  region.modifiedBits.assign((u64(end) - start + 3) / 4, false);
  codeRegions.push_back(std::move(region));
}

void PS2Memory::markCodeWritten(u32 addr, u32 len) {
  for (CodeRegion& r : codeRegions) {
    const u64 lo = addr, hi = u64(addr) + len;
    if (hi <= r.start || lo >= r.end) continue;
    const u64 first = (lo > r.start ? lo : r.start) - r.start;
    const u64 last = (hi < r.end ? hi : r.end) - r.start;
    for (u64 w = first / 4; w < (last + 3) / 4 && w < r.modifiedBits.size(); ++w) r.modifiedBits[w] = true;
  }
}

bool PS2Memory::isInCodeRegion(u32 addr) const {
  for (const CodeRegion& r : codeRegions)
    if (addr >= r.start && addr < r.end) return true;
  return false;
}

void PS2Memory::saveState(std::vector<u8>&) {}
bool PS2Memory::loadState(const u8*, u64, u64&) { return false; }
