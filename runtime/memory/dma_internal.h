// Shared by the DMA controller's sources only.
#pragma once

#include <cstring>
#include <memory>

#include "runtime/memory/dma_controller.h"
#include "runtime/memory/ps2_memory.h"

constexpr size_t kMaxFreeBuffers = 8;

// A guest address as memory and offset; null memory on a TLB miss.
struct DmaLocation {
  u8* memory = nullptr;
  u32 size = 0;
  u32 offset = 0;
};

inline DmaLocation locateDma(PS2Memory& m, u32 addr) {
  DmaLocation loc;
  u32 phys = 0;
  if (!m.translateAddress(addr, phys)) return loc;
  const bool spr = PS2Memory::isScratchpadAddress(addr);
  loc.memory = spr ? m.scratchpad() : m.rdram();
  loc.size = spr ? PS2_SCRATCHPAD_SIZE : PS2_RAM_SIZE;
  loc.offset = phys;
  return loc;
}

// The D_STAT bit and interrupt cause of a channel.
inline u32 channelOf(u32 base) {
  switch (base) {
    case dma::kVif0: return 0;
    case dma::kVif1: return 1;
    case dma::kGif: return 2;
    case dma::kFromScratchpad: return 8;
    default: return 9;
  }
}

// Gather buffer for multi-tag VIF chains; it only grows. Busy while a walk
// gathers into it, so a walk started from inside a delivery gathers into a
// packet buffer instead.
struct DmaController::Staging {
  std::unique_ptr<u8[]> data;
  size_t size = 0;
  size_t capacity = 0;
  bool busy = false;

  void append(const u8* bytes, size_t n) {
    if (size + n > capacity) {
      size_t next = capacity ? capacity : 0x10000;
      while (next < size + n) next *= 2;
      std::unique_ptr<u8[]> grown(new u8[next]());
      if (size) std::memcpy(grown.get(), data.get(), size);
      data = std::move(grown);
      capacity = next;
    }
    std::memcpy(data.get() + size, bytes, n);
    size += n;
  }
};

// VELQUOR_VERBOSE_LOGS, read once per process. While on, chains are never
// used in place or staged, and VIF1 starts print the head of their chain.
bool dmaVerboseLogs();
void traceVif1ChainHead(PS2Memory& memory);
