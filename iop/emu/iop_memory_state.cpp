// The memory block of the IOP state: registers, register store, heap list,
// the SPU2's own block, then RAM, the defined map and the scratchpad. Loading
// parses everything into temporaries and commits only after the last field.
#include <algorithm>

#include "iop/emu/iop_memory.h"
#include "iop/emu/iop_state_io.h"

namespace halx::iop {
namespace {

// Writes the memory as one flat run of fields and reads it back in two stages. saveState and
// parseState must agree on the order and width of each field, because the stream carries no field
// names. parseState fills a StagedState and checks it, and commitState then copies it into the
// live object. loadState joins the two and moves the caller's cursor only when both succeed.
constexpr uint32_t kMemoryStateVersion = 1;
constexpr size_t kRegisterPageABytes = 0x3000;
constexpr size_t kRegisterPageBBytes = 0x1000;
// RAM and its defined map take 2 MiB each and the scratchpad 1 KiB, 0x400400 bytes together.
constexpr size_t kTailBytes = kIopRamBytes * 2 + 0x400;

}  // namespace

void IopMemory::saveState(std::vector<uint8_t>& out) {
  StateWriter w(out);
  w.u32(kMemoryStateVersion);
  w.u32(heapTop_);
  w.u32(interruptStatus_);
  w.u32(interruptMask_);
  w.u32(interruptControl_);
  w.u8(dmaCompletionPending_ ? 1 : 0);
  w.u32(dmaCompletion_.interruptLine);
  w.u64(dmaCompletion_.delayCycles);
  for (uint32_t v : registerPageA_) w.u32(v);
  for (uint32_t v : registerPageB_) w.u32(v);
  w.u32(static_cast<uint32_t>(registerMap_.size()));
  for (const auto& [address, value] : registerMap_) {
    w.u32(address);
    w.u32(value);
  }
  w.u32(static_cast<uint32_t>(allocations_.size()));
  for (const IopAllocation& e : allocations_) {
    w.u32(e.start);
    w.u32(e.size);
  }
  // The SPU2 writes into its own buffer first because its length has to stand before its bytes.
  std::vector<uint8_t> spu;
  spu2_.saveState(spu);
  w.u32(static_cast<uint32_t>(spu.size()));
  w.bytes(spu.data(), spu.size());
  w.bytes(ram_.get(), kIopRamBytes);
  w.bytes(defined_.get(), kIopRamBytes);
  w.bytes(scratchpad_.data(), scratchpad_.size());
}

bool IopMemory::loadState(const uint8_t* data, size_t size, size_t& cursor) {
  StagedState staged;
  size_t next = cursor;
  if (!parseState(data, size, next, staged) || !commitState(staged)) return false;
  cursor = next;
  return true;
}

bool IopMemory::parseState(const uint8_t* data, size_t size, size_t& cursor, StagedState& s) const {
  StateReader r(data, size, cursor);
  s = {};
  if (r.u32() != kMemoryStateVersion || !r.ok()) return false;
  s.heapTop = r.u32();
  s.status = r.u32();
  s.mask = r.u32();
  s.control = r.u32();
  s.pending = r.u8();
  s.completion.interruptLine = r.u32();
  s.completion.delayCycles = r.u64();
  // The stream holds no count for the two register pages; their lengths come from this object's
  // own vectors.
  s.pageA.resize(registerPageA_.size());
  s.pageB.resize(registerPageB_.size());
  for (uint32_t& v : s.pageA) v = r.u32();
  for (uint32_t& v : s.pageB) v = r.u32();
  const uint32_t mapCount = r.count(kIopRegisterMapLimit);
  for (uint32_t i = 0; i < mapCount && r.ok(); ++i) {
    const uint32_t address = r.u32();
    s.map[address] = r.u32();
  }
  const uint32_t allocationCount = r.count(kIopRegisterMapLimit);
  for (uint32_t i = 0; i < allocationCount && r.ok(); ++i) {
    IopAllocation e;
    e.start = r.u32();
    e.size = r.u32();
    s.allocations.push_back(e);
  }
  s.spu2Bytes = r.u32();
  // The SPU2 length is compared first so that the subtraction after it cannot wrap. The tail must
  // fit as well, which is why the skips below need no further check.
  if (!r.ok() || r.remaining() < s.spu2Bytes || r.remaining() - s.spu2Bytes < kTailBytes) return false;
  // The list must keep the allocator's invariants or later allocations misbehave.
  uint64_t previousEnd = kIopHeapStart;
  for (const IopAllocation& e : s.allocations) {
    // Each entry must start at or after the end of the one before, which enforces order and rules
    // out overlap. The min turns a start beyond the heap into zero room, so an entry at 0x1F0010
    // is refused for any size.
    if (e.start < previousEnd || e.size == 0 || e.size > kIopHeapEnd - std::min(e.start, kIopHeapEnd)) return false;
    previousEnd = static_cast<uint64_t>(e.start) + e.size;
  }
  s.spu2 = r.here();
  r.skip(s.spu2Bytes);
  s.tail = r.here();
  r.skip(kTailBytes);
  cursor = r.position();
  return true;
}

bool IopMemory::commitState(const StagedState& s) {
  size_t consumed = 0;
  // This is the only step that can refuse, so it runs before any other member is touched. A block
  // that the SPU2 reads only in part counts as refused too.
  if (!spu2_.loadState(s.spu2, s.spu2Bytes, consumed) || consumed != s.spu2Bytes) return false;
  std::memcpy(ram_.get(), s.tail, kIopRamBytes);
  std::memcpy(defined_.get(), s.tail + kIopRamBytes, kIopRamBytes);
  std::memcpy(scratchpad_.data(), s.tail + 2 * kIopRamBytes, scratchpad_.size());
  registerPageA_ = s.pageA;
  registerPageB_ = s.pageB;
  registerMap_ = s.map;
  registerMapWarned_ = false;
  allocations_ = s.allocations;
  heapTop_ = s.heapTop;
  interruptStatus_ = s.status;
  interruptMask_ = s.mask;
  // Only bit 0 of the saved control word is kept.
  interruptControl_ = s.control & 1;
  dmaCompletionPending_ = s.pending != 0;
  dmaCompletion_ = s.completion;
  // The RAM under any compiled code has just been replaced. Clearing the bitmap and raising the
  // generation makes existing entries stale; the generation is not part of the state, so it moves
  // on from this object's own value.
  codePages_.fill(0);
  ++codeGeneration_;
  return true;
}

}  // namespace halx::iop
