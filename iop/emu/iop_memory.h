// The IOP's whole address space: 2 MiB of RAM, the 1 KiB scratchpad, the
// hardware-register store, the interrupt registers and the SPU2. The bus never
// faults: addresses without a device read back the last word written there.
//
// Beside the bus it keeps the defined-byte map (SIF transfers ask it), the
// code-page bitmap with its generation counter (compiled code and the stub
// cache trust entries only while the generation holds) and the sysmem heap's
// allocation list. Not thread-safe; the SPU2 locks itself.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/spu2/spu2.h"

namespace halx::iop {

class IopHost;

constexpr uint32_t kIopRamBytes = 0x200000;
constexpr uint32_t kIopAddressMask = 0x1FFFFFFF;
constexpr uint32_t kIopHeapStart = 0x120000;
constexpr uint32_t kIopHeapEnd = 0x1F0000;
constexpr uint32_t kIopHeapBytes = kIopHeapEnd - kIopHeapStart;
constexpr uint32_t kIopRegisterMapLimit = 65536;

struct IopAllocation {
  uint32_t start = 0;
  uint32_t size = 0;
};

struct IopDmaCompletion {
  uint32_t interruptLine = 0;
  uint64_t delayCycles = 0;
};

class IopMemory {
 public:
  // host receives the one warning about a full register map; may be null.
  explicit IopMemory(IopHost* host = nullptr);
  IopMemory(const IopMemory&) = delete;
  IopMemory& operator=(const IopMemory&) = delete;

  uint8_t read8(uint32_t address);
  uint16_t read16(uint32_t address);
  uint32_t read32(uint32_t address);
  void write8(uint32_t address, uint8_t value);
  void write16(uint32_t address, uint16_t value);
  void write32(uint32_t address, uint32_t value);

  bool readBlock(uint32_t address, void* destination, uint32_t length) const;
  bool writeBlock(uint32_t address, const void* source, uint32_t length);
  bool zeroBlock(uint32_t address, uint32_t length);
  std::string readCString(uint32_t address, uint32_t maxLength);
  bool isRangeDefined(uint32_t address, uint32_t length) const;

  // fixedAddress is used unchanged (neither aligned nor masked). 0 on failure.
  uint32_t allocate(uint32_t size, uint32_t alignment, std::optional<uint32_t> fixedAddress = std::nullopt);
  bool free(uint32_t address);
  std::optional<IopAllocation> findAllocation(uint32_t address) const;
  uint32_t largestFreeBlock() const;
  uint32_t totalFreeBytes() const;
  const std::vector<IopAllocation>& allocations() const { return allocations_; }

  void markCodePages(uint32_t start, uint32_t end);
  void invalidateRange(uint32_t address, uint32_t length);
  void invalidateCompiledCode();
  uint64_t codeGeneration() const { return codeGeneration_; }
  const uint64_t* codePages() const { return codePages_.data(); }

  uint32_t interruptStatus() const { return interruptStatus_; }
  uint32_t interruptMask() const { return interruptMask_; }
  uint32_t interruptControl() const { return interruptControl_; }
  void setInterruptMask(uint32_t mask) { interruptMask_ = mask; }
  bool dmaCompletionPending() const { return dmaCompletionPending_ != 0; }
  // Hands the last SPU2 DMA completion to the owner and clears it.
  bool takeDmaCompletion(IopDmaCompletion& out);

  audio::Spu2& spu2() { return spu2_; }

  // A parsed memory block waiting to be committed; the SPU2's bytes stay in
  // the caller's buffer, which must outlive it.
  struct StagedState {
    uint32_t heapTop = 0, status = 0, mask = 0, control = 0;
    uint8_t pending = 0;
    IopDmaCompletion completion;
    std::vector<uint32_t> pageA, pageB;
    std::unordered_map<uint32_t, uint32_t> map;
    std::vector<IopAllocation> allocations;
    const uint8_t* spu2 = nullptr;
    uint32_t spu2Bytes = 0;
    const uint8_t* tail = nullptr;  // RAM, defined map, scratchpad
  };

  void reset();
  void saveState(std::vector<uint8_t>& out);
  bool loadState(const uint8_t* data, size_t size, size_t& cursor);
  // Parsing changes nothing; committing fails (changing nothing) only when
  // the SPU2 refuses its block.
  bool parseState(const uint8_t* data, size_t size, size_t& cursor, StagedState& staged) const;
  bool commitState(const StagedState& staged);

  // Hot-path access for the CPU: aligned RAM words with the bus's effects.
  uint8_t* ram() { return ram_.get(); }
  uint8_t* definedBytes() { return defined_.get(); }
  const uint8_t* ram() const { return ram_.get(); }
  static bool inRam(uint32_t physical, uint32_t bytes) { return physical + bytes - 1 < kIopRamBytes; }
  uint32_t ramWord(uint32_t physical) const {
    uint32_t v;
    std::memcpy(&v, ram_.get() + physical, 4);
    return v;
  }
  void storeRamWord(uint32_t physical, uint32_t value) {
    std::memcpy(ram_.get() + physical, &value, 4);
    std::memset(defined_.get() + physical, 1, 4);
    if (pageHasCode(physical)) invalidateCompiledCode();
  }
  void storeRamByte(uint32_t physical, uint8_t value) {
    ram_[physical] = value;
    defined_[physical] = 1;
    if (pageHasCode(physical)) invalidateCompiledCode();
  }
  bool pageHasCode(uint32_t physical) const {
    const uint32_t page = physical >> 8;
    return (codePages_[page >> 6] >> (page & 63)) & 1;
  }

 private:
  uint8_t read8Register(uint32_t a);
  void write8Register(uint32_t a, uint8_t value);
  uint32_t read32Slow(uint32_t a);
  void write32Slow(uint32_t a, uint32_t value);
  uint32_t readRegisterWord(uint32_t a) const;
  void writeRegisterWord(uint32_t a, uint32_t value);
  void write32Register(uint32_t a, uint32_t value);
  void startSpu2Dma(uint32_t controlAddress, uint32_t value);
  bool rangeInRam(uint32_t a, uint32_t length) const { return a <= kIopRamBytes && length <= kIopRamBytes - a; }
  void insertAllocation(uint32_t address, uint32_t size);
  void refreshHeapTop();

  IopHost* host_;
  std::unique_ptr<uint8_t[]> ram_;
  std::unique_ptr<uint8_t[]> defined_;
  std::array<uint8_t, 0x400> scratchpad_{};
  std::array<uint64_t, 128> codePages_{};
  std::vector<uint32_t> registerPageA_;  // 0x1F801000..0x1F803FFF
  std::vector<uint32_t> registerPageB_;  // 0x1D000000..0x1D000FFF, the SIF registers
  std::unordered_map<uint32_t, uint32_t> registerMap_;
  bool registerMapWarned_ = false;
  std::vector<IopAllocation> allocations_;
  uint64_t codeGeneration_ = 1;
  uint32_t heapTop_ = kIopHeapStart;
  uint32_t interruptStatus_ = 0;
  uint32_t interruptMask_ = 0;
  uint32_t interruptControl_ = 1;
  IopDmaCompletion dmaCompletion_;
  uint8_t dmaCompletionPending_ = 0;
  audio::Spu2 spu2_;
};

}  // namespace halx::iop
