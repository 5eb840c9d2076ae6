// The memory block of the IOP state: registers, register store, heap list,
// the SPU2's own block, then RAM, the defined map and the scratchpad. Loading
// parses everything into temporaries and commits only after the last field.
#include <algorithm>

#include "iop/emu/iop_memory.h"
#include "iop/emu/iop_state_io.h"

namespace halx::iop {
namespace {

constexpr uint32_t kMemoryStateVersion = 1;
constexpr size_t kRegisterPageABytes = 0x3000;
constexpr size_t kRegisterPageBBytes = 0x1000;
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
  std::vector<uint8_t> spu;
  spu2_.saveState(spu);
  w.u32(static_cast<uint32_t>(spu.size()));
  w.bytes(spu.data(), spu.size());
  w.bytes(ram_.get(), kIopRamBytes);
  w.bytes(defined_.get(), kIopRamBytes);
  w.bytes(scratchpad_.data(), scratchpad_.size());
}

bool IopMemory::loadState(const uint8_t* data, size_t size, size_t& cursor) {
  StateReader r(data, size, cursor);
  if (r.u32() != kMemoryStateVersion || !r.ok()) return false;
  const uint32_t heapTop = r.u32();
  const uint32_t status = r.u32();
  const uint32_t mask = r.u32();
  const uint32_t control = r.u32();
  const uint8_t pending = r.u8();
  IopDmaCompletion completion;
  completion.interruptLine = r.u32();
  completion.delayCycles = r.u64();
  std::vector<uint32_t> pageA(registerPageA_.size()), pageB(registerPageB_.size());
  for (uint32_t& v : pageA) v = r.u32();
  for (uint32_t& v : pageB) v = r.u32();
  std::unordered_map<uint32_t, uint32_t> map;
  const uint32_t mapCount = r.count(kIopRegisterMapLimit);
  for (uint32_t i = 0; i < mapCount && r.ok(); ++i) {
    const uint32_t address = r.u32();
    map[address] = r.u32();
  }
  std::vector<IopAllocation> allocations;
  const uint32_t allocationCount = r.count(kIopRegisterMapLimit);
  for (uint32_t i = 0; i < allocationCount && r.ok(); ++i) {
    IopAllocation e;
    e.start = r.u32();
    e.size = r.u32();
    allocations.push_back(e);
  }
  const uint32_t spuBytes = r.u32();
  if (!r.ok() || r.remaining() < spuBytes || r.remaining() - spuBytes < kTailBytes) return false;
  // The list must keep the allocator's invariants or later allocations misbehave.
  uint64_t previousEnd = kIopHeapStart;
  for (const IopAllocation& e : allocations) {
    if (e.start < previousEnd || e.size == 0 || e.size > kIopHeapEnd - std::min(e.start, kIopHeapEnd)) return false;
    previousEnd = static_cast<uint64_t>(e.start) + e.size;
  }
  // The SPU2 loads last among the fallible steps; after it nothing can fail.
  size_t consumed = 0;
  const uint8_t* spu = r.here();
  if (!spu2_.loadState(spu, spuBytes, consumed) || consumed != spuBytes) return false;
  r.skip(spuBytes);
  r.bytes(ram_.get(), kIopRamBytes);
  r.bytes(defined_.get(), kIopRamBytes);
  r.bytes(scratchpad_.data(), scratchpad_.size());
  registerPageA_ = std::move(pageA);
  registerPageB_ = std::move(pageB);
  registerMap_ = std::move(map);
  registerMapWarned_ = false;
  allocations_ = std::move(allocations);
  heapTop_ = heapTop;
  interruptStatus_ = status;
  interruptMask_ = mask;
  interruptControl_ = control & 1;
  dmaCompletionPending_ = pending != 0;
  dmaCompletion_ = completion;
  codePages_.fill(0);
  ++codeGeneration_;
  cursor = r.position();
  return true;
}

}  // namespace halx::iop
