// Source-chain transfers of the VIF0, VIF1 and GIF channels. The tag walk
// (decode, the call stack, the caps) is apart from what is done with each
// tag's data: gathered into one buffer, used in place, or queued.
#include "runtime/memory/dma_controller.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/memory/dma_internal.h"
#include "runtime/memory/ps2_memory.h"

using namespace dma;

namespace {

constexpr u32 kTagCap = 65536;
// A chain may reference the same data many times; gathering stops here so a
// malformed chain cannot exhaust host memory (65536 tags of 1 MiB each).
constexpr u64 kGatherCap = u64(64) << 20;

// Appends n bytes from a located range, wrapping to offset 0 at the end.
template <typename Sink>
void copyWrapped(const DmaLocation& loc, u64 n, Sink&& sink) {
  if (!loc.memory || loc.offset >= loc.size) return;
  u32 offset = loc.offset;
  while (n) {
    const u64 chunk = std::min<u64>(n, loc.size - offset);
    sink(loc.memory + offset, size_t(chunk));
    n -= chunk;
    offset = 0;
  }
}

}  // namespace

// The chain registers as the walk advances them.
struct DmaController::ChainWalk {
  u32 tadr, asr0, asr1, asp, madr, tagField;
  u32 tags = 0;
};

namespace {

// One source-chain tag, located, with the data address it names.
struct ChainTag {
  DmaLocation at;  // the tag quadword
  u32 qwc = 0, id = 0, data = 0;
  bool irq = false, ends = false;
};

// Reads the tag at TADR and moves the walk past it: TADR, the call stack,
// MADR and the tag field. False when the tag cannot be located.
template <typename Walk>
bool nextTag(PS2Memory& m, Walk& w, ChainTag& t) {
  t.at = locateDma(m, w.tadr);
  if (!t.at.memory || u64(t.at.offset) + 16 > t.at.size) return false;
  u64 tag;
  std::memcpy(&tag, t.at.memory + t.at.offset, 8);
  ++w.tags;
  w.tagField = u32(tag >> 16) & 0xFFFF;
  t.qwc = u32(tag & 0xFFFF);
  t.id = u32(tag >> 28) & 7;
  t.irq = (tag >> 31) & 1;
  u32 addr = u32(tag >> 32) & 0x7FFFFFFF;
  if (tag >> 63) addr = (addr & 0x3FFF) | PS2_SCRATCHPAD_BASE;
  const u32 next16 = w.tadr + 16;
  t.data = next16;
  t.ends = false;
  switch (t.id) {
    case 0: t.data = addr; w.tadr = next16; t.ends = true; break;            // refe
    case 1: w.tadr = t.data + t.qwc * 16; break;                             // cnt
    case 2: w.tadr = addr; break;                                            // next
    case 3: case 4: t.data = addr; w.tadr = next16; break;                   // ref, refs
    case 5:                                                                  // call
      if (w.asp == 0) { w.asr0 = t.data + t.qwc * 16; w.asp = 1; }
      else if (w.asp == 1) { w.asr1 = t.data + t.qwc * 16; w.asp = 2; }
      w.tadr = addr;
      break;
    case 6:                                                                  // ret
      if (w.asp == 2) { w.tadr = w.asr1; w.asp = 1; }
      else if (w.asp == 1) { w.tadr = w.asr0; w.asp = 0; }
      else t.ends = true;
      break;
    default: t.ends = true; break;                                           // end
  }
  w.madr = t.data + t.qwc * 16;
  return true;
}

// Walks tags until one ends the chain, an IRQ tag with TIE, a tag that
// cannot be located, the tag cap, or visit returning false.
template <typename Walk, typename Visit>
void walkSourceChain(PS2Memory& m, Walk& w, bool tie, bool& capReported, Visit&& visit) {
  for (;;) {
    ChainTag t;
    if (!nextTag(m, w, t) || !visit(t)) return;
    if ((t.irq && tie) || t.ends) return;
    if (w.tags >= kTagCap) {
      if (!capReported)
        std::fprintf(stderr,
                     "PS2Memory: DMA chain walker hit the 65536-tag cap; truncating the chain to guard against a "
                     "self-referential NEXT tag hanging the walker.\n");
      capReported = true;
      return;
    }
  }
}

}  // namespace

// Collects a chain's bytes: into the staging buffer (reused, only grows) or
// into a packet buffer taken from the free list on the first bytes.
class DmaController::Gatherer {
 public:
  Gatherer(DmaController& dma, bool useStaging) : dma_(dma), staging_(useStaging ? dma.staging_.get() : nullptr) {
    if (staging_) {
      staging_->busy = true;
      staging_->size = 0;
    }
  }
  ~Gatherer() {
    if (staging_) staging_->busy = false;
  }
  void operator()(const u8* bytes, size_t n) {
    if (staging_) {
      staging_->append(bytes, n);
      return;
    }
    if (!havePacket_) {
      if (!dma_.freeBuffers.empty()) {
        packet_ = std::move(dma_.freeBuffers.back());
        dma_.freeBuffers.pop_back();
        packet_.clear();
      } else {
        packet_.reserve(4096);
      }
      havePacket_ = true;
    }
    packet_.insert(packet_.end(), bytes, bytes + n);
  }
  // Bytes to run at once (staged), else null.
  const u8* staged(u32& size) const {
    if (!staging_ || staging_->size == 0) return nullptr;
    size = u32(staging_->size);
    return staging_->data.get();
  }
  // Queues a gathered packet on the channel, or returns an empty buffer.
  void queueOn(std::vector<DmaQueueEntry>& queue) {
    if (!havePacket_) return;
    if (!packet_.empty()) queue.push_back({0, 0, 0, std::move(packet_)});
    else if (dma_.freeBuffers.size() < kMaxFreeBuffers) dma_.freeBuffers.push_back(std::move(packet_));
  }

 private:
  DmaController& dma_;
  Staging* staging_;
  std::vector<u8> packet_;
  bool havePacket_ = false;
};

// The written-back registers; STR stays set.
void DmaController::writeBack(DmaChannel& ch, const ChainWalk& w, u32 chcr) {
  ch.set(MADR, w.madr);
  ch.set(QWC, 0);
  ch.set(TADR, w.tadr);
  ch.set(ASR0, w.asr0);
  ch.set(ASR1, w.asr1);
  ch.set(CHCR, chcr);
}

// True when the transfer was delivered and its channel completed.
bool DmaController::walkChain(DmaChannel& ch, u32 value) {
  const u32 b = ch.base();
  const bool vif = b == kVif0 || b == kVif1;
  const bool verbose = dmaVerboseLogs();
  ChainWalk w{ch.get(TADR), ch.get(ASR0), ch.get(ASR1), (value >> 4) & 3, ch.get(MADR), value >> 16};
  const bool useStaging = vif && !verbose && !staging_->busy && queuesEmptyFor(b);
  Gatherer gather(*this, useStaging);
  const u8* inPlace = nullptr;
  u32 inPlaceSize = 0;
  u64 gathered = 0;
  walkSourceChain(memory_, w, value & 0x80, tagCapReported_, [&](const ChainTag& t) {
    // A chain that is one ending tag needs no gathering.
    if (w.tags == 1 && t.ends && !verbose) {
      if (b == kGif) {
        if (t.qwc != 0) gifQueue.push_back({u8(PS2Memory::isScratchpadAddress(t.data)), t.data, t.qwc, {}});
        return false;
      }
      if (t.id == 7 && queuesEmptyFor(b) && u64(t.at.offset) + 16 + u64(t.qwc) * 16 <= t.at.size) {
        inPlace = t.at.memory + t.at.offset + 8;
        inPlaceSize = t.qwc * 16 + 8;
        return false;
      }
    }
    const u64 tagBytes = (vif ? 8 : 0) + u64(t.qwc) * 16;
    if (gathered + tagBytes > kGatherCap) {
      if (!gatherCapReported_) std::fprintf(stderr, "PS2Memory: DMA chain walker gathered 64 MiB; truncating the chain.\n");
      gatherCapReported_ = true;
      return false;
    }
    gathered += tagBytes;
    // A VIF channel also takes the tag's upper half: two VIF codes.
    if (vif) gather(t.at.memory + t.at.offset + 8, 8);
    if (t.qwc) copyWrapped(locateDma(memory_, t.data), u64(t.qwc) * 16, gather);
    return true;
  });
  const u32 chcr = (w.tagField << 16) | ((w.asp & 3) << 4) | (value & 0xFFCF);
  writeBack(ch, w, chcr);

  u32 size = inPlaceSize;
  const u8* bytes = inPlace ? inPlace : gather.staged(size);
  if (!bytes) {
    gather.queueOn(queueOf(b));
    return false;
  }
  if (b == kVif1) memory_.runVif1Commands(bytes, size);
  else memory_.runVif0Commands(bytes, size);
  memory_.gif().flush();
  complete(channelOf(b));
  ch.set(CHCR, chcr & ~kChcrStr);
  ch.set(QWC, 0);
  return true;
}
