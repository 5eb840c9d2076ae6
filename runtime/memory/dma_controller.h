// DMA controller: normal and source-chain transfers of the VIF0, VIF1 and GIF
// channels, the two scratchpad channels, the delivery queues and GIF path 3.
// Transfers take no time: data is gathered or queued at once and delivered
// when the queues are flushed. Game thread only.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/int_types.h"
#include "savestate/state_bytes.h"

class PS2Memory;

// Microseconds spent in flushes while VELQUOR_PROFILE is set, over every
// memory of the process; the profile report exchanges it with 0.
extern std::atomic<u64> dmaProfileMicros;

// One queued DMA transfer: either bytes (data non-empty) or an address range
// read at flush time.
struct DmaQueueEntry {
  u8 inScratchpad = 0;
  u32 address = 0;
  u32 qwc = 0;
  std::vector<u8> data;
};

// Channel register bases and the offsets of a channel's registers.
namespace dma {
constexpr u32 kVif0 = 0x10008000;
constexpr u32 kVif1 = 0x10009000;
constexpr u32 kGif = 0x1000A000;
constexpr u32 kFromScratchpad = 0x1000D000;
constexpr u32 kToScratchpad = 0x1000D400;
enum Register : u32 { CHCR = 0x00, MADR = 0x10, QWC = 0x20, TADR = 0x30, ASR0 = 0x40, ASR1 = 0x50, SADR = 0x80 };
constexpr u32 kChcrStr = 0x100;
}  // namespace dma

// A channel's registers in the register file, by name.
class DmaChannel {
 public:
  DmaChannel(PS2Memory& memory, u32 base) : memory_(memory), base_(base) {}
  u32 base() const { return base_; }
  u32 get(dma::Register r) const;
  void set(dma::Register r, u32 value);

 private:
  PS2Memory& memory_;
  u32 base_;
};

class DmaController {
 public:
  explicit DmaController(PS2Memory& memory);
  ~DmaController();
  DmaController(const DmaController&) = delete;
  DmaController& operator=(const DmaController&) = delete;

  // Empty queues and zero counters.
  void reset();
  // A CHCR store with STR set.
  void start(u32 chcrAddress, u32 chcrValue);
  // Delivers the three queues and completes their channels.
  void flush();
  // True when the transfer was a scratchpad transfer and is done.
  bool runScratchpad(u32 channelBase, u32 chcrValue);

  u64 startCount() const { return starts_.load(); }
  u64 gifDeliveryCount() const { return gifDeliveries_.load(); }

  // The queues of the memory's state body; load fills a fresh controller
  // (nothing of this one changes), adopt takes it over.
  void saveQueues(savestate::ByteWriter& out) const;
  bool loadQueues(savestate::ByteReader& in);
  void adoptQueues(DmaController& loaded);
  void saveCounters(savestate::ByteWriter& out) const;
  void setCounters(u64 starts, u64 gifDeliveries);

  std::vector<DmaQueueEntry> gifQueue;
  std::vector<DmaQueueEntry> vif0Queue;
  std::vector<DmaQueueEntry> vif1Queue;
  std::vector<std::vector<u8>> freeBuffers;  // at most 8

 private:
  struct Staging;
  struct ChainWalk;
  class Gatherer;

  std::vector<DmaQueueEntry>& queueOf(u32 base);
  bool queuesEmptyFor(u32 base) const;
  bool walkChain(DmaChannel& channel, u32 value);
  void writeBack(DmaChannel& channel, const ChainWalk& walk, u32 chcr);
  void complete(u32 channel);
  void noteGifFifo(const std::vector<DmaQueueEntry>& gif);
  void deliverGif(DmaQueueEntry& entry);
  bool runVifQueue(std::vector<DmaQueueEntry>& source, bool vif1);
  void recycle(std::vector<u8>& bytes);

  PS2Memory& memory_;
  std::unique_ptr<Staging> staging_;
  std::atomic<u64> starts_{0};
  std::atomic<u64> gifDeliveries_{0};
  bool tagCapReported_ = false;
  bool gatherCapReported_ = false;
};
