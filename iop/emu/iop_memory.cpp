// IOP bus decode: RAM, scratchpad, SPU2, the interrupt registers and the
// register store, with the SPU2 DMA start on the two channel control words.
#include "iop/emu/iop_memory.h"

#include <algorithm>

#include "iop/iop_host.h"

namespace halx::iop {
namespace {

constexpr uint32_t kScratchpadStart = 0x1F800000;
constexpr uint32_t kScratchpadEnd = 0x1F8003FF;
constexpr uint32_t kSpu2Start = 0x1F900000;
constexpr uint32_t kSpu2End = 0x1F9FFFFF;
constexpr uint32_t kRegisterPageAStart = 0x1F801000;
constexpr uint32_t kRegisterPageAEnd = 0x1F803FFF;
constexpr uint32_t kRegisterPageBStart = 0x1D000000;
constexpr uint32_t kRegisterPageBEnd = 0x1D000FFF;
constexpr uint32_t kIStat = 0x1F801070;
constexpr uint32_t kIMask = 0x1F801074;
constexpr uint32_t kICtrl = 0x1F801078;
constexpr uint32_t kSpu2DmaCore0 = 0x1F8010C8;
constexpr uint32_t kSpu2DmaCore1 = 0x1F801508;

bool isScratchpad(uint32_t a) { return a >= kScratchpadStart && a <= kScratchpadEnd; }
bool isSpu2(uint32_t a) { return a >= kSpu2Start && a <= kSpu2End; }

}  // namespace

// The page vectors hold words: 0x3000 bytes make 3072 and 0x1000 bytes make 1024. host may be
// null, since it is used just for a warning and tested there. RAM and its defined bytes are
// allocated unset and filled by reset.
IopMemory::IopMemory(IopHost* host)
    : host_(host),
      ram_(new uint8_t[kIopRamBytes]),
      defined_(new uint8_t[kIopRamBytes]),
      registerPageA_(3072),
      registerPageB_(1024) {
  // reset increments this counter, so it needs a value first; a new memory ends up at generation
  // 2.
  codeGeneration_ = 1;
  reset();
}

void IopMemory::reset() {
  std::memset(ram_.get(), 0, kIopRamBytes);
  std::memset(defined_.get(), 0, kIopRamBytes);
  scratchpad_.fill(0);
  codePages_.fill(0);
  std::fill(registerPageA_.begin(), registerPageA_.end(), 0);
  std::fill(registerPageB_.begin(), registerPageB_.end(), 0);
  registerMap_.clear();
  registerMapWarned_ = false;
  allocations_.clear();
  // Incremented, not set back to a fixed value: blocks compiled from the old contents would
  // otherwise match again.
  ++codeGeneration_;
  heapTop_ = kIopHeapStart;
  interruptStatus_ = 0;
  interruptMask_ = 0;
  interruptControl_ = 1;
  dmaCompletion_ = {};
  dmaCompletionPending_ = 0;
  spu2_.reset();
}

uint8_t IopMemory::read8(uint32_t address) {
  const uint32_t a = address & kIopAddressMask;
  return a < kIopRamBytes ? ram_[a] : read8Register(a);
}

uint16_t IopMemory::read16(uint32_t address) {
  const uint32_t a = address & kIopAddressMask;
  // An SPU2 register is 16 bits wide and is read once as a whole; two byte reads would access it
  // twice. An odd address is rounded down.
  if (isSpu2(a)) return spu2_.readRegister(a & ~1u);
  return static_cast<uint16_t>(read8(a) | (read8(a + 1) << 8));
}

uint32_t IopMemory::read32(uint32_t address) {
  const uint32_t a = address & kIopAddressMask;
  // Unaligned reads go byte by byte, so each byte is decoded by its own address. With 0x11223344
  // and 0x55667788 in a row, reading at offset 2 gives 0x77881122.
  if (a & 3) {
    return read8(a) | (read8(a + 1) << 8) | (read8(a + 2) << 16) | (static_cast<uint32_t>(read8(a + 3)) << 24);
  }
  return a + 3 < kIopRamBytes ? ramWord(a) : read32Slow(a);
}

void IopMemory::write8(uint32_t address, uint8_t value) {
  const uint32_t a = address & kIopAddressMask;
  if (a < kIopRamBytes) {
    storeRamByte(a, value);
  } else {
    write8Register(a, value);
  }
}

void IopMemory::write16(uint32_t address, uint16_t value) {
  const uint32_t a = address & kIopAddressMask;
  // One register write for the whole half; split into bytes, the SPU2 would see two writes, the
  // first with a half-updated value.
  if (isSpu2(a)) {
    spu2_.writeRegister(a & ~1u, value);
    return;
  }
  write8(a, static_cast<uint8_t>(value));
  write8(a + 1, static_cast<uint8_t>(value >> 8));
}

void IopMemory::write32(uint32_t address, uint32_t value) {
  const uint32_t a = address & kIopAddressMask;
  if (a & 3) {
    for (uint32_t i = 0; i < 4; ++i) write8(a + i, static_cast<uint8_t>(value >> (8 * i)));
    return;
  }
  if (a <= kIopRamBytes - 4) {
    storeRamWord(a, value);
  } else {
    write32Slow(a, value);
  }
}

uint8_t IopMemory::read8Register(uint32_t a) {
  if (isScratchpad(a)) return scratchpad_[a - kScratchpadStart];
  if (isSpu2(a)) {
    const uint16_t half = spu2_.readRegister(a & ~1u);
    return static_cast<uint8_t>((a & 1) ? half >> 8 : half);
  }
  // The remaining registers are words, so a byte is cut out of its aligned word.
  return static_cast<uint8_t>(read32Slow(a & ~3u) >> (8 * (a & 3)));
}

void IopMemory::write8Register(uint32_t a, uint8_t value) {
  if (isScratchpad(a)) {
    scratchpad_[a - kScratchpadStart] = value;
    return;
  }
  if (isSpu2(a)) {
    const uint16_t half = spu2_.readRegister(a & ~1u);
    const uint16_t merged = (a & 1) ? static_cast<uint16_t>((half & 0x00FF) | (value << 8))
                                    : static_cast<uint16_t>((half & 0xFF00) | value);
    spu2_.writeRegister(a & ~1u, merged);
    return;
  }
  const uint32_t word = a & ~3u;
  const uint32_t shift = 8 * (a & 3);
  // Merging with the current word also works for the status register, where writing means AND:
  // bits of the other bytes meet themselves and stay. With status 0x205, writing byte 0x04 merges
  // to 0x204 and clears bit 0 alone. Going through write32Register also lets a byte write that
  // carries bit 24 start a DMA.
  const uint32_t merged = (read32Slow(word) & ~(0xFFu << shift)) | (static_cast<uint32_t>(value) << shift);
  write32Register(word, merged);
}

// a is word-aligned and outside RAM.
uint32_t IopMemory::read32Slow(uint32_t a) {
  if (isScratchpad(a)) {
    uint32_t v;
    std::memcpy(&v, &scratchpad_[a - kScratchpadStart], 4);
    return v;
  }
  if (isSpu2(a)) return spu2_.readRegister(a) | (static_cast<uint32_t>(spu2_.readRegister(a + 2)) << 16);
  if (a == kIStat) return interruptStatus_;
  if (a == kIMask) return interruptMask_;
  if (a == kICtrl) return interruptControl_;
  return readRegisterWord(a);
}

void IopMemory::write32Slow(uint32_t a, uint32_t value) {
  if (isScratchpad(a)) {
    std::memcpy(&scratchpad_[a - kScratchpadStart], &value, 4);
    return;
  }
  if (isSpu2(a)) {
    // Low half first, then the high half at the next register, the same order as in read32Slow.
    spu2_.writeRegister(a, static_cast<uint16_t>(value));
    spu2_.writeRegister(a + 2, static_cast<uint16_t>(value >> 16));
    return;
  }
  write32Register(a, value);
}

uint32_t IopMemory::readRegisterWord(uint32_t a) const {
  // The two common pages are indexed directly, so 0x1F8010C8 is word 50 of page A. Other addresses
  // go to the map, where one never written reads as 0 without gaining an entry.
  if (!(a & 3) && a >= kRegisterPageAStart && a <= kRegisterPageAEnd) return registerPageA_[(a - kRegisterPageAStart) / 4];
  if (!(a & 3) && a >= kRegisterPageBStart && a <= kRegisterPageBEnd) return registerPageB_[(a - kRegisterPageBStart) / 4];
  const auto it = registerMap_.find(a);
  return it == registerMap_.end() ? 0 : it->second;
}

void IopMemory::writeRegisterWord(uint32_t a, uint32_t value) {
  if (!(a & 3) && a >= kRegisterPageAStart && a <= kRegisterPageAEnd) {
    registerPageA_[(a - kRegisterPageAStart) / 4] = value;
    return;
  }
  if (!(a & 3) && a >= kRegisterPageBStart && a <= kRegisterPageBEnd) {
    registerPageB_[(a - kRegisterPageBStart) / 4] = value;
    return;
  }
  // The map is bounded like its state block so every saved state loads again.
  const auto it = registerMap_.find(a);
  // An address already in the map can still be updated when the map is full; just new ones are
  // dropped, with one warning until the next reset.
  if (it != registerMap_.end()) {
    it->second = value;
  } else if (registerMap_.size() < kIopRegisterMapLimit) {
    registerMap_.emplace(a, value);
  } else if (!registerMapWarned_) {
    registerMapWarned_ = true;
    if (host_) host_->log(kIopLogWarning, "[IOP] register store full; writes to further addresses are dropped");
  }
}

void IopMemory::write32Register(uint32_t a, uint32_t value) {
  if (a == kIStat) {
    interruptStatus_ &= value;  // a 0 bit acknowledges
    return;
  }
  if (a == kIMask) {
    interruptMask_ = value;
    return;
  }
  if (a == kICtrl) {
    interruptControl_ = value & 1;
    return;
  }
  // Stored before the DMA check, so startSpu2Dma afterwards replaces the word with one whose start
  // bit is clear. Block count and address are read at that moment and must be written before the
  // control word.
  writeRegisterWord(a, value);
  if ((a == kSpu2DmaCore0 || a == kSpu2DmaCore1) && (value & (1u << 24))) startSpu2Dma(a, value);
}

// The channel completes at once; its interrupt is due after the transfer's time.
void IopMemory::startSpu2Dma(uint32_t controlAddress, uint32_t value) {
  // With the start bit cleared, a program polling the control word sees the channel idle at once,
  // and a later byte write that merges with this word does not start it again.
  writeRegisterWord(controlAddress, value & ~(1u << 24));
  const uint32_t blockCount = readRegisterWord(controlAddress - 4);
  // A zero in either half counts as 1. A count word of 0x00100010 means 16 blocks of 16 words: 256
  // words or 1024 bytes.
  const uint64_t blocks = (blockCount >> 16) ? (blockCount >> 16) : 1;
  const uint64_t blockWords = (blockCount & 0xFFFF) ? (blockCount & 0xFFFF) : 1;
  const uint64_t words = blocks * blockWords;
  const uint32_t address = readRegisterWord(controlAddress - 8);
  // The product is kept in 64 bits because the largest count times 4 exceeds 32; the result is
  // then capped at the size of RAM.
  const uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(words * 4, kIopRamBytes));
  const uint32_t core = controlAddress == kSpu2DmaCore0 ? 0 : 1;
  const bool accepted = spu2_.dmaWrite(core, ram_.get(), kIopRamBytes, address, bytes, value & 1);
  // For those 256 words the delay is 256 * 768 = 196608 when the SPU2 accepts the transfer and 512
  // when it does not. The minimums keep a tiny transfer from completing with almost no delay.
  const uint64_t delay = accepted ? std::max<uint64_t>((bytes / 4) * 768ull, 768) : std::max<uint64_t>(words * 2, 64);
  // There is one completion slot for both cores, so a new start replaces one that has not been
  // taken.
  dmaCompletion_ = {core == 0 ? 36u : 40u, delay};
  dmaCompletionPending_ = 1;
}

// Hands out a completion once; on false, out is left as it was.
bool IopMemory::takeDmaCompletion(IopDmaCompletion& out) {
  if (!dmaCompletionPending_) return false;
  dmaCompletionPending_ = 0;
  out = dmaCompletion_;
  return true;
}

// Works on RAM alone and copies all or nothing. A null destination is accepted when length is 0.
bool IopMemory::readBlock(uint32_t address, void* destination, uint32_t length) const {
  const uint32_t a = address & kIopAddressMask;
  if ((!destination && length > 0) || !rangeInRam(a, length)) return false;
  if (length) std::memcpy(destination, ram_.get() + a, length);
  return true;
}

bool IopMemory::writeBlock(uint32_t address, const void* source, uint32_t length) {
  const uint32_t a = address & kIopAddressMask;
  if ((!source && length > 0) || !rangeInRam(a, length)) return false;
  if (length) {
    std::memcpy(ram_.get() + a, source, length);
    // Block writes bypass write8 and write32, so they must mark the bytes defined and drop stale
    // compiled code themselves.
    std::memset(defined_.get() + a, 1, length);
  }
  invalidateRange(a, length);
  return true;
}

bool IopMemory::zeroBlock(uint32_t address, uint32_t length) {
  const uint32_t a = address & kIopAddressMask;
  if (!rangeInRam(a, length)) return false;
  std::memset(ram_.get() + a, 0, length);
  // Cleared bytes count as defined, unlike the zeros left by reset.
  std::memset(defined_.get() + a, 1, length);
  invalidateRange(a, length);
  return true;
}

std::string IopMemory::readCString(uint32_t address, uint32_t maxLength) {
  std::string out;
  for (uint32_t i = 0; i < maxLength; ++i) {
    const uint8_t c = read8(address + i);
    if (!c) break;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

bool IopMemory::isRangeDefined(uint32_t address, uint32_t length) const {
  const uint32_t a = address & kIopAddressMask;
  if (!rangeInRam(a, length)) return false;
  const uint8_t* d = defined_.get() + a;
  // An empty range within RAM counts as defined.
  return std::all_of(d, d + length, [](uint8_t b) { return b != 0; });
}

// end is exclusive and a page is 256 bytes. A block from 0x10F0 to 0x1104 marks pages 0x10 and
// 0x11, bits 16 and 17 of the first word. Addresses must already be masked; a start past RAM is
// ignored.
void IopMemory::markCodePages(uint32_t start, uint32_t end) {
  if (start >= kIopRamBytes || end <= start) return;
  const uint32_t last = (std::min(end, kIopRamBytes) - 1) >> 8;
  for (uint32_t page = start >> 8; page <= last; ++page) codePages_[page >> 6] |= 1ull << (page & 63);
}

void IopMemory::invalidateRange(uint32_t address, uint32_t length) {
  if (length == 0 || address >= kIopRamBytes) return;
  // Clamping the length first keeps address + length from wrapping.
  length = std::min(length, kIopRamBytes - address);
  const uint32_t last = (address + length - 1) >> 8;
  for (uint32_t page = address >> 8; page <= last; ++page) {
    if ((codePages_[page >> 6] >> (page & 63)) & 1) {
      // One marked page drops all compiled code, not just that page's, so the search can stop at
      // the first hit.
      invalidateCompiledCode();
      return;
    }
  }
}

void IopMemory::invalidateCompiledCode() {
  // With the bitmap empty, further writes to these pages cost no new generation until something is
  // compiled there again. Blocks from the old generation stop matching without their table slots
  // being visited.
  codePages_.fill(0);
  ++codeGeneration_;
}

}  // namespace halx::iop
