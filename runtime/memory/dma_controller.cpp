// Starts, flushes and completion of the DMA channels, the scratchpad
// transfers and the queues' part of the memory's state body.
#include "runtime/memory/dma_controller.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/env_flags.h"
#include "runtime/memory/dma_internal.h"
#include "runtime/memory/ps2_memory.h"
#include "savestate/state_bytes.h"

using namespace dma;

// Turns CHCR stores into finished transfers. start() either copies scratchpad data at once, walks
// a source chain, or queues an address range, and then usually calls flush(). flush() drains the
// GIF queue, then VIF0, then VIF1, and only afterwards marks the channels that had entries as
// complete. Delivery works on queues swapped into locals, so a transfer queued during a delivery
// lands in the emptied member queue and not in the vector being iterated. The last part writes the
// queues and counters to a save state and reads them back in the same order.
std::atomic<u64> dmaProfileMicros{0};

namespace {

// Adds a flush's time to the profile total, also when it ends by an exception.
struct FlushTimer {
  // Must stay declared before start, whose initializer reads it; with profiling off the clock is
  // never read.
  bool on = platform::profileEnabled();
  std::chrono::steady_clock::time_point start = on ? std::chrono::steady_clock::now()
                                                   : std::chrono::steady_clock::time_point{};
  ~FlushTimer() {
    if (on)
      dmaProfileMicros.fetch_add(u64(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count()));
  }
};

}  // namespace

u32 DmaChannel::get(Register r) const { return memory_.loadRegisterWord(base_ + r); }
void DmaChannel::set(Register r, u32 value) { memory_.storeRegisterWord(base_ + r, value); }

DmaController::DmaController(PS2Memory& memory) : memory_(memory), staging_(std::make_unique<Staging>()) {}
// Defined here because Staging is only complete in this source's includes, and unique_ptr needs
// the full type to delete it.
DmaController::~DmaController() = default;

// Also gives up the recycled buffers; the staging buffer and the cap-report flags keep their
// state.
void DmaController::reset() {
  gifQueue.clear();
  vif0Queue.clear();
  vif1Queue.clear();
  freeBuffers.clear();
  starts_.store(0);
  gifDeliveries_.store(0);
}

std::vector<DmaQueueEntry>& DmaController::queueOf(u32 base) {
  // Any base other than the two VIFs yields the GIF queue, so start() filters out foreign channels
  // before it gets here.
  return base == kVif0 ? vif0Queue : (base == kVif1 ? vif1Queue : gifQueue);
}

// Nothing queued that a VIF transfer on this channel would have to follow.
bool DmaController::queuesEmptyFor(u32 base) const {
  // A VIF0 transfer may ignore vif1Queue because flush() runs VIF0 before VIF1 anyway.
  return gifQueue.empty() && vif0Queue.empty() && (base == kVif0 || vif1Queue.empty());
}

void DmaController::start(u32 chcrAddress, u32 value) {
  // A D_CTRL missing from the register file counts as enabled; once present, its bit 0 decides.
  const bool enabled =
      !memory_.hasRegisterWord(PS2_REG_D_CTRL) || (memory_.loadRegisterWord(PS2_REG_D_CTRL) & 1);
  if (dmaVerboseLogs() && chcrAddress == kVif1) traceVif1ChainHead(memory_);
  if (!enabled) return;
  DmaChannel ch(memory_, chcrAddress & 0xFFFFFF00);
  const u32 b = ch.base();
  const u32 madr = ch.get(MADR);
  const u32 qwc = ch.get(QWC);
  starts_.fetch_add(1);
  if (runScratchpad(b, value)) return;
  if (b != kVif0 && b != kVif1 && b != kGif) return;
  if (b != kVif0 && !memory_.gsLocalMemory()) return;
  // Bits 2-3 of CHCR hold the mode: 0x104 gives 1, a chain, while 0x100 gives 0, a normal
  // transfer. A false result from walkChain falls through to the last check, which is how a GIF
  // chain without a sink stays queued.
  if (((value >> 2) & 3) == 1) {
    if (walkChain(ch, value)) {
      if (!gifQueue.empty() || !vif0Queue.empty() || !vif1Queue.empty()) flush();
      return;
    }
  } else if (qwc != 0) {
    // Only the range is stored; the bytes are read at flush time. A QWC of 0 queues nothing.
    queueOf(b).push_back({u8(PS2Memory::isScratchpadAddress(madr)), madr, qwc, {}});
  }
  // Without a GS to take it, GIF data stays queued.
  if (b != kGif || memory_.gif().connected()) flush();
}

// Sets the channel's D_STAT bit (with the summary bit 31) and posts its cause.
void DmaController::complete(u32 channel) {
  u32 stat = memory_.loadRegisterWord(PS2_REG_D_STAT) | (1u << channel);
  // The low ten bits are causes and bits 16-25 their masks. With 0x00020000 stored, completing
  // channel 1 gives 0x80020002; without the mask bit, bit 31 stays clear.
  if ((stat & 0x3FF) & ((stat >> 16) & 0x3FF)) stat |= 0x80000000u;
  else stat &= ~0x80000000u;
  memory_.storeRegisterWord(PS2_REG_D_STAT, stat);
  memory_.postPendingInterrupt(channel);
}

void DmaController::recycle(std::vector<u8>& bytes) {
  if (freeBuffers.size() < kMaxFreeBuffers) {
    // clear() keeps the capacity, which is what makes the buffer worth keeping. Past the limit the
    // bytes stay with their entry and are freed with it.
    bytes.clear();
    freeBuffers.push_back(std::move(bytes));
  }
}

void DmaController::flush() {
  FlushTimer timer;
  std::vector<DmaQueueEntry> gif;
  gif.swap(gifQueue);
  // Has to precede delivery, since deliverGif moves an entry's bytes to the free list and the
  // count would then fall back to qwc.
  if (!gif.empty()) noteGifFifo(gif);
  for (DmaQueueEntry& e : gif) deliverGif(e);
  const bool hadGif = !gif.empty();
  const bool hadVif0 = runVifQueue(vif0Queue, false);
  const bool hadVif1 = runVifQueue(vif1Queue, true);
  memory_.gif().flush();
  const struct {
    bool had;
    u32 base;
  } done[] = {{hadGif, kGif}, {hadVif0, kVif0}, {hadVif1, kVif1}};
  // A channel completes once per flush however many entries it had, and also when an entry was
  // skipped for a zero QWC or a failed translation.
  for (const auto& d : done) {
    if (!d.had) continue;
    DmaChannel ch(memory_, d.base);
    complete(channelOf(d.base));
    ch.set(CHCR, ch.get(CHCR) & ~kChcrStr);
    ch.set(QWC, 0);
  }
}

// GIF_STAT's FIFO count shows the queued quadwords (at most 16) until the
// next timer advance.
void DmaController::noteGifFifo(const std::vector<DmaQueueEntry>& gif) {
  u64 n = 0;
  for (const DmaQueueEntry& e : gif) n += e.data.empty() ? e.qwc : e.data.size() / 16;
  n = std::min<u64>(n, 16);
  if (!n) return;
  memory_.storeRegisterWord(PS2_REG_GIF_STAT,
                            (memory_.loadRegisterWord(PS2_REG_GIF_STAT) & 0xE0FFFFFFu) | u32(n << 24));
  memory_.auxState().gifFifoPending = 1;
  memory_.signalEvent(1);
}

// One GIF queue entry as path-3 packets, split at the end of its memory.
void DmaController::deliverGif(DmaQueueEntry& e) {
  GifPaths& paths = memory_.gif();
  if (!e.data.empty()) {
    paths.path3Active = 1;
    gifDeliveries_.fetch_add(1);
    if (e.data.size() >= 16) paths.queuePath3(e.data.data(), u32(e.data.size()));
    recycle(e.data);
    return;
  }
  if (e.qwc == 0) return;
  u32 phys = 0;
  if (!memory_.translateAddress(e.address, phys)) return;
  u8* mem = e.inScratchpad ? memory_.scratchpad() : memory_.rdram();
  const u32 memSize = e.inScratchpad ? PS2_SCRATCHPAD_SIZE : PS2_RAM_SIZE;
  if (!mem) return;
  // Widened before multiplying because qwc comes from the register unmasked: 0x10000000 quadwords
  // times 16 would be 0 in 32 bits.
  u64 remaining = u64(e.qwc) * 16;
  u32 offset = phys;
  while (remaining > 15) {
    // Wraps to the start of the same memory. For 32 bytes beginning 16 before the end, the first
    // piece takes 16 and the second reads from offset 0; each piece counts as one delivery.
    if (offset >= memSize) offset = 0;
    const u32 chunk = u32(std::min<u64>(remaining, memSize - offset));
    if (chunk == 0) break;
    paths.path3Active = 1;
    gifDeliveries_.fetch_add(1);
    if (chunk >= 16) paths.queuePath3(mem + offset, chunk);
    offset += chunk;
    remaining -= chunk;
  }
}

// True when the queue held entries.
bool DmaController::runVifQueue(std::vector<DmaQueueEntry>& source, bool vif1) {
  std::vector<DmaQueueEntry> entries;
  entries.swap(source);
  for (DmaQueueEntry& e : entries) {
    if (!e.data.empty()) {
      if (vif1) memory_.runVif1Commands(e.data.data(), u32(e.data.size()));
      else memory_.runVif0Commands(e.data.data(), u32(e.data.size()));
      recycle(e.data);
      continue;
    }
    if (e.qwc == 0) continue;
    u32 phys = 0;
    if (!memory_.translateAddress(e.address, phys)) continue;
    u64 remaining = u64(e.qwc) * 16;
    if (e.inScratchpad) {
      // The mask keeps the offset below the size, so a chunk is never 0 and the loop ends.
      u32 offset = phys & (PS2_SCRATCHPAD_SIZE - 1);
      while (remaining) {
        const u32 chunk = u32(std::min<u64>(remaining, PS2_SCRATCHPAD_SIZE - offset));
        if (vif1) memory_.runVif1Commands(memory_.scratchpad() + offset, chunk);
        else memory_.runVif0Commands(memory_.scratchpad() + offset, chunk);
        remaining -= chunk;
        offset = 0;
      }
    } else {
      u32 offset = phys & PS2_RAM_MASK;
      while (remaining) {
        const u32 chunk = u32(std::min<u64>(remaining, PS2_RAM_SIZE - offset));
        if (vif1) memory_.processVif1Data(offset, chunk);
        else memory_.processVif0Data(offset, chunk);
        remaining -= chunk;
        offset = 0;
      }
    }
  }
  // Counts entries, not delivered bytes, so a queue whose entries were all skipped still completes
  // its channel.
  return !entries.empty();
}

bool DmaController::runScratchpad(u32 b, u32 value) {
  // Takes mode 0 only. All checks come before the first copy, so a false return leaves memory and
  // registers unchanged.
  if ((b != kFromScratchpad && b != kToScratchpad) || ((value >> 2) & 3) != 0) return false;
  DmaChannel ch(memory_, b);
  const u32 madr = ch.get(MADR);
  const u32 n = (ch.get(QWC) & 0xFFFF) * 16;
  u8* rdram = memory_.rdram();
  u8* scratchpad = memory_.scratchpad();
  u32 p = 0;
  if (!memory_.translateAddress(madr & 0x7FFFFFF0, p)) return false;
  // Testing p first keeps PS2_RAM_SIZE - p from underflowing. The RDRAM side must fit as a whole;
  // only the scratchpad side wraps.
  if (p > PS2_RAM_SIZE || n > PS2_RAM_SIZE - p || !rdram || !scratchpad) return false;
  const u32 sadr = ch.get(SADR);
  u32 s = sadr & 0x3FF0;
  for (u32 done = 0; done < n;) {
    const u32 chunk = std::min(n - done, PS2_SCRATCHPAD_SIZE - s);
    if (b == kFromScratchpad) {
      std::memcpy(rdram + p + done, scratchpad + s, chunk);
      // Only this direction writes RDRAM, so only here can registered code be overwritten.
      memory_.markCodeWritten(p + done, chunk);
    } else {
      std::memcpy(scratchpad + s, rdram + p + done, chunk);
    }
    done += chunk;
    s = (s + chunk) & 0x3FFF;
  }
  // The registers end up just past the transfer: SADR 0x3F00 with 0x300 bytes wraps to 0x0200, and
  // MADR 0x6000 becomes 0x6300.
  ch.set(MADR, ((madr & 0x7FFFFFF0) + n) & 0x7FFFFFF0);
  ch.set(QWC, 0);
  ch.set(SADR, ((sadr & 0x3FF0) + n) & 0x3FF0);
  ch.set(CHCR, ch.get(CHCR) & ~kChcrStr);
  complete(channelOf(b));
  return true;
}

// --- state -------------------------------------------------------------------

namespace {

void putQueue(savestate::ByteWriter& o, const std::vector<DmaQueueEntry>& q) {
  o.put<u32>(u32(q.size()));
  for (const DmaQueueEntry& e : q) {
    o.put<u8>(e.inScratchpad ? 1 : 0);
    o.put<u32>(e.address);
    o.put<u32>(e.qwc);
    o.blob(e.data);
  }
}

bool getQueue(savestate::ByteReader& in, std::vector<DmaQueueEntry>& q) {
  const u32 n = in.get<u32>();
  // Refuses an implausible count before any entry is built. On a later failure q can hold partly
  // read entries, so the caller has to discard it.
  if (!in.ok() || n > 4096) return false;
  for (u32 i = 0; i < n && in.ok(); ++i) {
    DmaQueueEntry e;
    e.inScratchpad = in.strictFlag();
    e.address = in.get<u32>();
    e.qwc = in.get<u32>();
    in.blob(e.data, 0x2000000);
    q.push_back(std::move(e));
  }
  return in.ok();
}

}  // namespace

void DmaController::saveCounters(savestate::ByteWriter& out) const {
  out.put<u64>(starts_.load());
  out.put<u64>(gifDeliveries_.load());
}

void DmaController::setCounters(u64 starts, u64 gifDeliveries) {
  starts_.store(starts);
  gifDeliveries_.store(gifDeliveries);
}

void DmaController::saveQueues(savestate::ByteWriter& out) const {
  putQueue(out, gifQueue);
  putQueue(out, vif0Queue);
  putQueue(out, vif1Queue);
}

bool DmaController::loadQueues(savestate::ByteReader& in) {
  return getQueue(in, gifQueue) && getQueue(in, vif0Queue) && getQueue(in, vif1Queue);
}

// The free list is not part of the state; it stays.
void DmaController::adoptQueues(DmaController& loaded) {
  // Replaces whatever was queued here. The counters do not move along; setCounters sets them
  // separately.
  gifQueue = std::move(loaded.gifQueue);
  vif0Queue = std::move(loaded.vif0Queue);
  vif1Queue = std::move(loaded.vif1Queue);
}
