// Guest memory of the Emotion Engine side: RDRAM, scratchpad, VU memories,
// GS local memory, the TLB, the hardware-register file and the GS privileged
// registers. Its parts are members with their own headers: the EE timers
// (ee_timers.h), the DMA controller (dma_controller.h), the GIF paths with
// their arbiter (gif_paths.h) and the code regions (code_regions.h); the
// entry points below forward to them.
//
// PS2Runtime derives from PS2Memory as its first base, so a runtime pointer
// and its memory pointer are the same address; keep this class free of
// virtual functions.
//
// Threading: every load, store, translation and TLB change runs on the game
// thread. The debugger may call readHwRegister from the main thread. The
// micro-memory counters and CSR are touched atomically; the pending DMAC
// cause list has its own mutex.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/int_types.h"
#include "runtime/memory/code_regions.h"
#include "runtime/memory/dma_controller.h"
#include "runtime/memory/ee_timers.h"
#include "runtime/memory/gif_paths.h"
#include "runtime/memory/guest_pointers.h"

constexpr u32 PS2_RAM_SIZE = 0x2000000;        // 32 MiB RDRAM
constexpr u32 PS2_RAM_MASK = 0x1FFFFFF;
constexpr u32 PS2_SCRATCHPAD_BASE = 0x70000000;
constexpr u32 PS2_SCRATCHPAD_SIZE = 0x4000;    // 16 KiB
constexpr u32 PS2_SPARE_BLOCK_SIZE = 0x200000;  // 2 MiB
constexpr u32 PS2_GS_LOCAL_MEMORY_SIZE = 0x400000;
constexpr u32 PS2_VU0_MICRO_SIZE = 0x1000;
constexpr u32 PS2_VU0_DATA_SIZE = 0x1000;
constexpr u32 PS2_VU1_MICRO_SIZE = 0x4000;
constexpr u32 PS2_VU1_DATA_SIZE = 0x4000;
constexpr u32 PS2_TLB_ENTRIES = 48;
constexpr u32 PS2_REGISTER_PAGE_BASE = 0x10000000;
constexpr u32 PS2_REGISTER_PAGE_WORDS = 16384;
constexpr u32 PS2_REGISTER_BITMAP_WORDS = 256;
constexpr u32 PS2_GS_PRIV_BASE = 0x12000000;
constexpr u32 PS2_GS_PRIV_END = 0x12001FFF;
constexpr u32 PS2_GS_PRIV_SLOTS = 20;
constexpr u32 PS2_GS_CSR_SLOT = 15;
constexpr u32 PS2_VIF_BLOCK_WORDS = 23;
constexpr u32 PS2_VIF_RESERVED_BYTES = 280;
constexpr u64 PS2_EE_CLOCK_HZ = 294912000;

// Hardware register addresses with behaviour.
constexpr u32 PS2_REG_INTC_STAT = 0x1000F000;
constexpr u32 PS2_REG_INTC_MASK = 0x1000F010;
constexpr u32 PS2_REG_D_CTRL = 0x1000E000;
constexpr u32 PS2_REG_D_STAT = 0x1000E010;
constexpr u32 PS2_REG_GIF_CTRL = 0x10003000;
constexpr u32 PS2_REG_GIF_MODE = 0x10003010;
constexpr u32 PS2_REG_GIF_STAT = 0x10003020;
constexpr u32 PS2_REG_IPU_CMD = 0x10002000;
constexpr u32 PS2_REG_IPU_CTRL = 0x10002010;
constexpr u32 PS2_REG_IPU_BP = 0x10002020;
constexpr u32 PS2_REG_IPU_TOP = 0x10002030;
constexpr u32 PS2_REG_VIF0_FIFO = 0x10004000;
constexpr u32 PS2_REG_VIF1_FIFO = 0x10005000;
constexpr u32 PS2_REG_VIF1_FBRST = 0x10003C10;

struct TlbEntry {
  u32 vpn = 0;       // EntryHi with the low 12 bits cleared
  u32 pfn = 0;       // 20-bit page frame number
  u32 pageMask = 0;  // PageMask & 0x01FFE000
  u8 valid = 0;
};

class PS2Memory;

// Auxiliary per-memory state.
struct PS2MemoryAux {
  PS2Memory* owner = nullptr;
  u8 gifFifoPending = 0;   // GIF_STAT FIFO count must be cleared by the next timer advance
  u8 timerEnableMask = 0;  // bit i while timer i has CUE
};

// Callback of the per-thread memory event sink. Code 0: bring EE time and
// the timers up to date now; code 1: timer or GIF state changed, end the
// current cycle batch.
using MemoryEventCallback = void (*)(void* context, u8 code);

class PS2Memory {
 public:
  PS2Memory();
  ~PS2Memory();
  PS2Memory(const PS2Memory&) = delete;
  PS2Memory& operator=(const PS2Memory&) = delete;

  // Frees and reallocates every memory zeroed; false (nothing allocated,
  // message on stderr) when allocation fails.
  bool initialize(u64 rdramSize = PS2_RAM_SIZE);

  // --- storage --------------------------------------------------------------
  u8* rdram() { return m_rdram; }
  const u8* rdram() const { return m_rdram; }
  u64 rdramSize() const { return m_rdramSize; }
  u8* scratchpad() { return m_scratchpad; }
  const u8* scratchpad() const { return m_scratchpad; }
  u8* spareBlock() { return m_spareBlock.get(); }
  u8* gsLocalMemory() { return m_gsLocalMemory.get(); }
  u8* vu0Micro() { return m_vu0Micro.get(); }
  u8* vu0Data() { return m_vu0Data.get(); }
  u8* vu1Micro() { return m_vu1Micro.get(); }
  u8* vu1Data() { return m_vu1Data.get(); }
  // The 20 GS privileged slots; the GS front end keeps this pointer.
  u64* gsPrivilegedRegisters() { return m_gsPrivileged.data(); }
  u32* vif0Block() { return m_vif0Regs.data(); }
  u32* vif1Block() { return m_vif1Regs.data(); }
  u8* reservedBlock() { return m_vifReserved.data(); }
  std::vector<TlbEntry>& tlb() { return m_tlb; }

  // --- translation ----------------------------------------------------------
  // Physical address, or scratchpad offset for scratchpad addresses (tell
  // them apart with isScratchpadAddress on the guest address). False only on
  // a TLB miss.
  bool translateAddress(u32 addr, u32& out) const;
  // Throws std::runtime_error "TLB miss for address: 0x<hex>".
  u32 translateOrThrow(u32 addr) const;
  static bool isScratchpadAddress(u32 addr);
  bool writeTlbEntry(u32 index, u32 entryHi, u32 pfn, u32 pageMask, bool valid);
  bool readTlbEntry(u32 index, u32& vpn, u32& pfn, u32& pageMask, bool& valid) const;
  int probeTlb(u32 entryHi) const;

  // --- loads and stores -----------------------------------------------------
  // False on misalignment or TLB miss; the out value is written only on
  // success. Unmapped physical addresses read 0 and drop stores (success).
  bool read8(u32 addr, u8& value);
  bool read16(u32 addr, u16& value);
  bool read32(u32 addr, u32& value);
  bool read64(u32 addr, u64& value);
  bool read128(u32 addr, u128& value);
  bool write8(u32 addr, u8 value);
  bool write16(u32 addr, u16 value);
  bool write32(u32 addr, u32 value);
  bool write64(u32 addr, u64 value);
  bool write128(u32 addr, const u128& value);

  // Throwing forms for host code (std::runtime_error with the address).
  u8 read8Checked(u32 addr);
  void write8Checked(u32 addr, u8 value);
  void write32Checked(u32 addr, u32 value);
  void write128Checked(u32 addr, const u128& value);

  // --- hardware registers ---------------------------------------------------
  u32 readHwRegister(u32 physAddr);
  void writeHwRegister(u32 physAddr, u32 value);
  // Plain storage without register behaviour.
  u32 loadRegisterWord(u32 addr) const;
  void storeRegisterWord(u32 addr, u32 value);
  bool hasRegisterWord(u32 addr) const;
  // Slot for a GS privileged address, null for CSR and addresses naming no slot.
  u64* gsPrivilegedSlot(u32 addr);
  void writeGsCsr(u32 byteOffset, u32 value);

  // --- interrupts -----------------------------------------------------------
  void raiseIntc(u32 cause);
  void postPendingInterrupt(u32 cause);
  std::vector<u32> takePendingDmacCauses();
  bool hasPendingDmacCauses() const { return m_pendingFlag.load(std::memory_order_acquire) != 0; }

  // Per host thread. Null values clear the calling thread's sink.
  static void setThreadEventSink(PS2Memory* memory, void* context, MemoryEventCallback callback);
  // Calls the calling thread's sink when it belongs to this memory.
  void signalEvent(u8 code);

  // --- EE timers ------------------------------------------------------------
  // Bit i of the result: timer i reached its compare or overflow event.
  // Inline: with no timer counting and no GIF flag to clear (the usual
  // batch) nothing is due, and the call is skipped.
  u32 advanceTimers(u64 eeCycles) {
    if ((m_aux.gifFifoPending | m_aux.timerEnableMask) == 0) return 0;
    return m_timers.advance(eeCycles);
  }
  // EE cycles until the next enabled timer event; all ones when none.
  u64 cyclesUntilTimerEvent() const { return m_aux.timerEnableMask ? m_timers.cyclesUntilEvent() : ~0ull; }
  void resetTimers() { m_timers.reset(); }
  EeTimer& timer(u32 index) { return m_timers.timer(index); }
  const EeTimer& timer(u32 index) const { return m_timers.timer(index); }
  PS2MemoryAux& auxState() { return m_aux; }
  const PS2MemoryAux& auxState() const { return m_aux; }

  // --- DMA and GIF path feeding (the DMA controller and the GIF paths) ------
  void walkDmaChain(u32 chcrAddress, u32 chcrValue) { m_dma.start(chcrAddress, chcrValue); }
  void flushDmaQueues() { m_dma.flush(); }
  bool runScratchpadDma(u32 channelBase, u32 chcrValue) { return m_dma.runScratchpad(channelBase, chcrValue); }
  DmaController& dma() { return m_dma; }
  const DmaController& dma() const { return m_dma; }
  // GIF packets of paths 1 to 3 (GifPaths::submit); directHl marks a path-2
  // packet sent by DIRECTHL.
  void submitGifPacket(u8 path, const u8* data, u32 size, bool deliverNow, bool directHl) {
    m_gif.submit(path, data, size, deliverNow, directHl);
  }
  void flushGifPath3Queue(bool flush) { m_gif.releaseHeldPath3(flush); }
  GifPaths& gif() { return m_gif; }
  const GifPaths& gif() const { return m_gif; }

  // --- VIF command streams (filled by the VIF interpreters) ----------------
  void runVif0Commands(const u8* data, u32 size);
  void runVif1Commands(const u8* data, u32 size);
  void processVif0Data(u32 rdramOffset, u32 size);
  void processVif1Data(u32 rdramOffset, u32 size);

  // --- code regions and save state -----------------------------------------
  void registerCodeRegion(u32 start, u32 end) { m_codeRegions.add(start, end); }
  void markCodeWritten(u32 addr, u32 len) { m_codeRegions.markWritten(addr, len); }
  bool isInCodeRegion(u32 addr) const { return m_codeRegions.contains(addr); }
  bool hasCodeRegions() const { return !m_codeRegions.empty(); }
  CodeRegions& codeRegions() { return m_codeRegions; }
  const CodeRegions& codeRegions() const { return m_codeRegions; }
  void saveState(std::vector<u8>& out);
  bool loadState(const u8* data, u64 size, u64& offset);

  // --- counters -------------------------------------------------------------
  u64 dmaStartCount() const { return m_dma.startCount(); }
  u64 gifDeliveryCount() const { return m_dma.gifDeliveryCount(); }
  u64 gsPrivilegedWriteCount() const { return m_gsPrivWrites.load(); }
  u64 vifRegisterWriteCount() const { return m_vifRegWrites.load(); }
  u64 vu0MicroWriteCount() const { return m_vu0MicroWrites.load(std::memory_order_acquire); }
  u64 vu1MicroWriteCount() const { return m_vu1MicroWrites.load(std::memory_order_acquire); }
  void noteVu0MicroWrite() { m_vu0MicroWrites.fetch_add(1, std::memory_order_acq_rel); }
  void noteVu1MicroWrite() { m_vu1MicroWrites.fetch_add(1, std::memory_order_acq_rel); }

  // --- members other subsystems bind or drive --------------------------------
  // VU1 microprogram start (start address in bytes, TOP, ITOP) and continue (TOP, ITOP).
  std::function<void(u32, u32, u32)> vu1StartCallback;
  std::function<void(u32, u32)> vu1ContinueCallback;
  // VIF interpreters; runVif0Commands/runVif1Commands forward here until the
  // VIF subsystem provides them. Empty: the bytes are dropped.
  std::function<void(PS2Memory&, const u8*, u32)> vif0CommandRunner;
  std::function<void(PS2Memory&, const u8*, u32)> vif1CommandRunner;

 private:
  struct FreeDeleter {
    void operator()(u8* p) const;
  };
  using Buffer = std::unique_ptr<u8[], FreeDeleter>;

  void freeBuffersOwned();
  void writeDStat(u32 value);
  void writeVif1Register(u32 addr, u32 value);
  u32 readVifRegister(const u32* block, u32 offset, u32 addr) const;
  // Plain memory behind a physical address (RDRAM, VU memories); ptr null
  // when unmapped. microUnit 0/1 names a micro memory, -1 otherwise.
  struct PlainTarget {
    u8* ptr = nullptr;
    int microUnit = -1;
  };
  PlainTarget plainTarget(u32 phys, u32 size);
  // RDRAM behind a fixed-segment address (the common case), else null.
  inline u8* directRdram(u32 addr);
  template <typename T>
  bool loadFast(u32 addr, T& value);
  template <typename T>
  bool storeFast(u32 addr, const T& value);
  template <typename T>
  bool loadPlain(u32 phys, T& value);
  template <typename T>
  bool storePlain(u32 addr, u32 phys, const T& value);
  u64 loadGsPrivileged64(u32 addr);
  void writeRegisterLane(u32 phys, u32 laneMask, u32 shift, u32 value);
  void noteStore(const PlainTarget& t);

  // The scratchpad, then RDRAM, in one allocation: guestPointer finds the
  // scratchpad below any RDRAM pointer.
  Buffer m_scratchpadAndRdram;
  u8* m_scratchpad = nullptr;
  u8* m_rdram = nullptr;
  u64 m_rdramSize = 0;
  Buffer m_spareBlock;
  std::atomic<u64> m_gsPrivWrites{0};
  std::atomic<u64> m_vifRegWrites{0};
  std::atomic<u64> m_vu0MicroWrites{0};
  std::atomic<u64> m_vu1MicroWrites{0};
  std::vector<u32> m_registerPage;
  std::vector<u64> m_registerWritten;
  std::unordered_map<u32, u32> m_registerMap;
  alignas(8) std::array<u64, PS2_GS_PRIV_SLOTS> m_gsPrivileged{};
  Buffer m_gsLocalMemory;
  std::array<u32, PS2_VIF_BLOCK_WORDS> m_vif0Regs{};
  std::array<u32, PS2_VIF_BLOCK_WORDS> m_vif1Regs{};
  std::array<u8, PS2_VIF_RESERVED_BYTES> m_vifReserved{};
  std::vector<TlbEntry> m_tlb;
  Buffer m_vu0Micro;
  Buffer m_vu0Data;
  Buffer m_vu1Micro;
  Buffer m_vu1Data;
  mutable std::mutex m_pendingMutex;
  std::vector<u32> m_pendingCauses;
  std::atomic<u8> m_pendingFlag{0};
  EeTimers m_timers{*this};
  PS2MemoryAux m_aux;
  GifPaths m_gif;
  DmaController m_dma{*this};
  CodeRegions m_codeRegions;

  friend class PS2MemoryStateAccess;
};
