// DMA controller: normal and source-chain transfers of the VIF0, VIF1 and GIF
// channels, the two scratchpad channels, the delivery queues and GIF path 3
// with its MSKPATH3 hold. Transfers take no time: data is gathered or queued
// at once and delivered when the queues are flushed.
#include "runtime/memory/dma_controller.h"

#include "runtime/memory/ps2_memory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

std::atomic<std::uint64_t> dmaProfileMicros{0};

namespace {

constexpr u32 kStrBit = 0x100;
constexpr u32 kVif0 = 0x10008000;
constexpr u32 kVif1 = 0x10009000;
constexpr u32 kGif = 0x1000A000;
constexpr u32 kFromScratchpad = 0x1000D000;
constexpr u32 kToScratchpad = 0x1000D400;
constexpr u32 kTagCap = 65536;
// A chain may reference the same data many times; gathering stops here so a
// malformed chain cannot exhaust host memory (65536 tags of 1 MiB each).
constexpr u64 kGatherCap = u64(64) << 20;
constexpr size_t kMaxFreeBuffers = 8;

bool envFlag(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] != '\0' && v[0] != '0';
}
bool verboseLogs() {
  static const bool on = envFlag("VELQUOR_VERBOSE_LOGS");
  return on;
}
bool profiling() {
  static const bool on = envFlag("VELQUOR_PROFILE");
  return on;
}

std::atomic<bool> g_tagCapReported{false};
std::atomic<bool> g_gatherCapReported{false};

// Per-thread gather buffer for multi-tag VIF chains; it only grows.
struct DmaStagingBuffer {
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
thread_local DmaStagingBuffer t_staging;

u32 channelOf(u32 base) {
  switch (base) {
    case kVif0: return 0;
    case kVif1: return 1;
    case kGif: return 2;
    case kFromScratchpad: return 8;
    default: return 9;
  }
}

}  // namespace

// A guest address as memory and offset; null memory on a TLB miss.
struct DmaLocation {
  u8* memory = nullptr;
  u32 size = 0;
  u32 offset = 0;
};

static DmaLocation locate(PS2Memory& m, u32 addr) {
  DmaLocation loc;
  u32 phys = 0;
  if (!m.translateAddress(addr, phys)) return loc;
  if (PS2Memory::isScratchpadAddress(addr)) {
    loc.memory = m.scratchpad();
    loc.size = PS2_SCRATCHPAD_SIZE;
  } else {
    loc.memory = m.rdram();
    loc.size = PS2_RAM_SIZE;
  }
  loc.offset = phys;
  return loc;
}

// Appends n bytes from a located range, wrapping to offset 0 at the end.
template <typename Sink>
static void copyWrapped(const DmaLocation& loc, u64 n, Sink&& sink) {
  if (!loc.memory || loc.offset >= loc.size) return;
  u32 offset = loc.offset;
  while (n) {
    const u64 chunk = std::min<u64>(n, loc.size - offset);
    sink(loc.memory + offset, size_t(chunk));
    n -= chunk;
    offset = 0;
  }
}

// Sets the channel's D_STAT bit (with the summary bit 31) and posts its cause.
static void completeDmaChannel(PS2Memory& m, u32 channel) {
  u32 stat = m.loadRegisterWord(PS2_REG_D_STAT) | (1u << channel);
  if ((stat & 0x3FF) & ((stat >> 16) & 0x3FF)) stat |= 0x80000000u;
  else stat &= ~0x80000000u;
  m.storeRegisterWord(PS2_REG_D_STAT, stat);
  m.postPendingInterrupt(channel);
}

void PS2Memory::walkDmaChain(u32 chcrAddress, u32 value) {
  const bool enabled = !hasRegisterWord(PS2_REG_D_CTRL) || (loadRegisterWord(PS2_REG_D_CTRL) & 1);
  if (verboseLogs() && chcrAddress == kVif1) {
    static std::atomic<u32> heads{0};
    const u32 n = heads.fetch_add(1) + 1;
    if (n <= 10 || n % 120 == 0) {
      const u32 tadr = loadRegisterWord(kVif1 + 0x30);
      u32 phys = 0;
      if (!translateAddress(tadr, phys)) {
        std::fprintf(stderr, "[vif1:head] n=%u translate failed tadr=0x%08x\n", n, tadr);
      } else {
        const bool spr = isScratchpadAddress(tadr);
        const u8* mem = spr ? scratchpad() : rdram();
        const u32 size = spr ? PS2_SCRATCHPAD_SIZE : PS2_RAM_SIZE;
        if (!mem || phys >= size || size - phys < 64) {
          std::fprintf(stderr, "[vif1:head] n=%u invalid tadr=0x%08x phys=0x%08x\n", n, tadr, phys);
        } else {
          std::fprintf(stderr, "[vif1:head] n=%u tadr=0x%08x", n, tadr);
          for (u32 i = 0; i < 64; ++i) std::fprintf(stderr, " %02x", mem[phys + i]);
          std::fprintf(stderr, "\n");
        }
      }
    }
  }
  if (!enabled) return;
  const u32 b = chcrAddress & 0xFFFFFF00;
  const u32 madr = loadRegisterWord(b + 0x10);
  const u32 qwc = loadRegisterWord(b + 0x20);
  m_dmaStarts.fetch_add(1);
  if (runScratchpadDma(b, value)) return;
  if (b != kVif0 && b != kVif1 && b != kGif) return;
  if (b != kVif0 && !gsLocalMemory()) return;
  std::vector<DmaQueueEntry>& queue = b == kVif0 ? vif0Queue : (b == kVif1 ? vif1Queue : gifQueue);

  if (((value >> 2) & 3) != 1) {
    if (qwc != 0) queue.push_back({u8(isScratchpadAddress(madr)), madr, qwc, {}});
  } else {
    u32 tadr = loadRegisterWord(b + 0x30);
    u32 asr0 = loadRegisterWord(b + 0x40), asr1 = loadRegisterWord(b + 0x50);
    u32 asp = (value >> 4) & 3;
    const bool tie = value & 0x80;
    const bool vif = b == kVif0 || b == kVif1;
    DmaStagingBuffer& staging = t_staging;
    const bool useStaging = vif && !verboseLogs() && !staging.busy && gifQueue.empty() && vif0Queue.empty() &&
                            (b == kVif0 || vif1Queue.empty());
    if (useStaging) {
      staging.busy = true;
      staging.size = 0;
    }
    std::vector<u8> packet;
    bool havePacket = false;
    auto append = [&](const u8* bytes, size_t n) {
      if (useStaging) {
        staging.append(bytes, n);
        return;
      }
      if (!havePacket) {
        if (!freeBuffers.empty()) {
          packet = std::move(freeBuffers.back());
          freeBuffers.pop_back();
          packet.clear();
        } else {
          packet.reserve(4096);
        }
        havePacket = true;
      }
      packet.insert(packet.end(), bytes, bytes + n);
    };
    u32 tags = 0;
    u64 gathered = 0;
    u32 madrOut = madr;
    u32 tagField = value >> 16;
    const u8* inPlace = nullptr;
    u32 inPlaceSize = 0;
    for (;;) {
      const DmaLocation at = locate(*this, tadr);
      if (!at.memory || u64(at.offset) + 16 > at.size) break;
      u64 tag;
      std::memcpy(&tag, at.memory + at.offset, 8);
      ++tags;
      tagField = u32(tag >> 16) & 0xFFFF;
      const u32 tagQwc = u32(tag & 0xFFFF), id = u32(tag >> 28) & 7;
      const bool irq = (tag >> 31) & 1;
      u32 addr = u32(tag >> 32) & 0x7FFFFFFF;
      if (tag >> 63) addr = (addr & 0x3FFF) | PS2_SCRATCHPAD_BASE;
      const u32 next16 = tadr + 16;
      u32 data = next16;
      bool ends = false;
      switch (id) {
        case 0: data = addr; tadr = next16; ends = true; break;
        case 1: tadr = data + tagQwc * 16; break;
        case 2: tadr = addr; break;
        case 3: case 4: data = addr; tadr = next16; break;
        case 5:
          if (asp == 0) { asr0 = data + tagQwc * 16; asp = 1; }
          else if (asp == 1) { asr1 = data + tagQwc * 16; asp = 2; }
          tadr = addr;
          break;
        case 6:
          if (asp == 2) { tadr = asr1; asp = 1; }
          else if (asp == 1) { tadr = asr0; asp = 0; }
          else ends = true;
          break;
        default: ends = true; break;
      }
      madrOut = data + tagQwc * 16;
      const bool stagingEmpty = !useStaging || staging.size == 0;
      if (tags == 1 && ends && !verboseLogs() && !havePacket && stagingEmpty) {
        if (b == kGif) {
          if (tagQwc != 0) gifQueue.push_back({u8(isScratchpadAddress(data)), data, tagQwc, {}});
          break;
        }
        if (id == 7 && gifQueue.empty() && vif0Queue.empty() && (b == kVif0 || vif1Queue.empty()) &&
            u64(at.offset) + 16 + u64(tagQwc) * 16 <= at.size) {
          inPlace = at.memory + at.offset + 8;
          inPlaceSize = tagQwc * 16 + 8;
          break;
        }
      }
      const u64 tagBytes = (vif ? 8 : 0) + u64(tagQwc) * 16;
      if (gathered + tagBytes > kGatherCap) {
        if (!g_gatherCapReported.exchange(true))
          std::fprintf(stderr, "PS2Memory: DMA chain walker gathered 64 MiB; truncating the chain.\n");
        break;
      }
      gathered += tagBytes;
      if (vif) append(at.memory + at.offset + 8, 8);
      if (tagQwc) copyWrapped(locate(*this, data), u64(tagQwc) * 16, append);
      if ((irq && tie) || ends) break;
      if (tags >= kTagCap) {
        if (!g_tagCapReported.exchange(true))
          std::fprintf(stderr,
                       "PS2Memory: DMA chain walker hit the 65536-tag cap; truncating the chain to guard against a "
                       "self-referential NEXT tag hanging the walker.\n");
        break;
      }
    }
    storeRegisterWord(b + 0x10, madrOut);
    storeRegisterWord(b + 0x20, 0);
    storeRegisterWord(b + 0x30, tadr);
    storeRegisterWord(b + 0x40, asr0);
    storeRegisterWord(b + 0x50, asr1);
    const u32 chcr = (tagField << 16) | ((asp & 3) << 4) | (value & 0xFFCF);
    storeRegisterWord(b, chcr);
    const bool staged = useStaging && staging.size >= 1 && staging.size <= 0xFFFFFFFFull;
    if (inPlace || staged) {
      const u8* bytes = inPlace ? inPlace : staging.data.get();
      const u32 size = inPlace ? inPlaceSize : u32(staging.size);
      if (b == kVif1) runVif1Commands(bytes, size);
      else runVif0Commands(bytes, size);
      m_gif.flush();
      completeDmaChannel(*this, channelOf(b));
      storeRegisterWord(b, chcr & ~kStrBit);
      storeRegisterWord(b + 0x20, 0);
      if (useStaging) staging.busy = false;
      if (!gifQueue.empty() || !vif0Queue.empty() || !vif1Queue.empty()) flushDmaQueues();
      return;
    }
    if (havePacket) {
      if (!packet.empty()) queue.push_back({0, 0, 0, std::move(packet)});
      else if (freeBuffers.size() < kMaxFreeBuffers) freeBuffers.push_back(std::move(packet));
    }
    if (useStaging) staging.busy = false;
  }
  if (b != kGif || m_gif.connected()) flushDmaQueues();
}

void PS2Memory::flushDmaQueues() {
  struct Timer {
    bool on = profiling();
    std::chrono::steady_clock::time_point start = on ? std::chrono::steady_clock::now()
                                                     : std::chrono::steady_clock::time_point{};
    ~Timer() {
      if (on)
        dmaProfileMicros.fetch_add(u64(std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::steady_clock::now() - start).count()));
    }
  } timer;

  if (!gifQueue.empty()) {
    u64 n = 0;
    for (const DmaQueueEntry& e : gifQueue) n += e.data.empty() ? e.qwc : e.data.size() / 16;
    n = std::min<u64>(n, 16);
    if (n) {
      storeRegisterWord(PS2_REG_GIF_STAT, (loadRegisterWord(PS2_REG_GIF_STAT) & 0xE0FFFFFFu) | u32(n << 24));
      m_aux.gifFifoPending = 1;
      signalEvent(1);
    }
  }
  auto recycle = [this](std::vector<u8>& bytes) {
    if (freeBuffers.size() < kMaxFreeBuffers) {
      bytes.clear();
      freeBuffers.push_back(std::move(bytes));
    }
  };

  std::vector<DmaQueueEntry> gif;
  gif.swap(gifQueue);
  for (DmaQueueEntry& e : gif) {
    if (!e.data.empty()) {
      m_gif.path3Active = 1;
      m_gifDeliveries.fetch_add(1);
      if (e.data.size() >= 16) m_gif.queuePath3(e.data.data(), u32(e.data.size()));
      recycle(e.data);
      continue;
    }
    if (e.qwc == 0) continue;
    u32 phys = 0;
    if (!translateAddress(e.address, phys)) continue;
    u8* mem = e.inScratchpad ? scratchpad() : rdram();
    const u32 memSize = e.inScratchpad ? PS2_SCRATCHPAD_SIZE : PS2_RAM_SIZE;
    if (!mem) continue;
    u64 remaining = u64(e.qwc) * 16;
    u32 offset = phys;
    while (remaining > 15) {
      if (offset >= memSize) offset = 0;
      const u32 chunk = u32(std::min<u64>(remaining, memSize - offset));
      if (chunk == 0) break;
      m_gif.path3Active = 1;
      m_gifDeliveries.fetch_add(1);
      if (chunk >= 16) m_gif.queuePath3(mem + offset, chunk);
      offset += chunk;
      remaining -= chunk;
    }
  }

  auto runVifQueue = [&](std::vector<DmaQueueEntry>& source, bool vif1) {
    std::vector<DmaQueueEntry> entries;
    entries.swap(source);
    for (DmaQueueEntry& e : entries) {
      if (!e.data.empty()) {
        if (vif1) runVif1Commands(e.data.data(), u32(e.data.size()));
        else runVif0Commands(e.data.data(), u32(e.data.size()));
        recycle(e.data);
        continue;
      }
      if (e.qwc == 0) continue;
      u32 phys = 0;
      if (!translateAddress(e.address, phys)) continue;
      u64 remaining = u64(e.qwc) * 16;
      if (e.inScratchpad) {
        u32 offset = phys & (PS2_SCRATCHPAD_SIZE - 1);
        while (remaining) {
          const u32 chunk = u32(std::min<u64>(remaining, PS2_SCRATCHPAD_SIZE - offset));
          if (vif1) runVif1Commands(scratchpad() + offset, chunk);
          else runVif0Commands(scratchpad() + offset, chunk);
          remaining -= chunk;
          offset = 0;
        }
      } else {
        u32 offset = phys & PS2_RAM_MASK;
        while (remaining) {
          const u32 chunk = u32(std::min<u64>(remaining, PS2_RAM_SIZE - offset));
          if (vif1) processVif1Data(offset, chunk);
          else processVif0Data(offset, chunk);
          remaining -= chunk;
          offset = 0;
        }
      }
    }
    return !entries.empty();
  };
  const bool hadGif = !gif.empty();
  const bool hadVif0 = runVifQueue(vif0Queue, false);
  const bool hadVif1 = runVifQueue(vif1Queue, true);
  m_gif.flush();
  const struct {
    bool had;
    u32 channel, base;
  } done[] = {{hadGif, 2, kGif}, {hadVif0, 0, kVif0}, {hadVif1, 1, kVif1}};
  for (const auto& d : done) {
    if (!d.had) continue;
    completeDmaChannel(*this, d.channel);
    storeRegisterWord(d.base, loadRegisterWord(d.base) & ~kStrBit);
    storeRegisterWord(d.base + 0x20, 0);
  }
}

bool PS2Memory::runScratchpadDma(u32 b, u32 value) {
  if ((b != kFromScratchpad && b != kToScratchpad) || ((value >> 2) & 3) != 0) return false;
  const u32 madr = loadRegisterWord(b + 0x10);
  const u32 n = (loadRegisterWord(b + 0x20) & 0xFFFF) * 16;
  u32 p = 0;
  if (!translateAddress(madr & 0x7FFFFFF0, p)) return false;
  if (p > PS2_RAM_SIZE || n > PS2_RAM_SIZE - p || !rdram() || !scratchpad()) return false;
  const u32 sadr = loadRegisterWord(b + 0x80);
  u32 s = sadr & 0x3FF0;
  for (u32 done = 0; done < n;) {
    const u32 chunk = std::min(n - done, PS2_SCRATCHPAD_SIZE - s);
    if (b == kFromScratchpad) {
      std::memcpy(rdram() + p + done, scratchpad() + s, chunk);
      markCodeWritten(p + done, chunk);
    } else {
      std::memcpy(scratchpad() + s, rdram() + p + done, chunk);
    }
    done += chunk;
    s = (s + chunk) & 0x3FFF;
  }
  storeRegisterWord(b + 0x10, ((madr & 0x7FFFFFF0) + n) & 0x7FFFFFF0);
  storeRegisterWord(b + 0x20, 0);
  storeRegisterWord(b + 0x80, ((sadr & 0x3FF0) + n) & 0x3FF0);
  storeRegisterWord(b, loadRegisterWord(b) & ~kStrBit);
  completeDmaChannel(*this, channelOf(b));
  return true;
}
