/*
 * Turns a guest address into a host pointer by arithmetic on the RDRAM pointer, without needing a
 * PS2Memory object. guestSpanPointer checks alignment, tries the scratchpad, and otherwise asks
 * rdramOffset for an offset under the caller's segment rule; its bounds check then rejects refused
 * and too-large offsets alike. guestBytesLeft measures under the wrapping rule, while readGuestU32
 * masks each byte address itself and so reads RDRAM only.
 */
#include "runtime/memory/guest_pointers.h"

#include "runtime/memory/ps2_memory.h"

namespace {

constexpr u64 kNoOffset = ~0ull;

bool isKseg01(u32 addr) { return addr >= 0x80000000u && addr <= 0xBFFFFFFFu; }
bool isUncachedMirror(u32 addr) { return addr >= 0x20000000u && addr <= 0x3FFFFFFFu; }

// RDRAM offset of a non-scratchpad address, kNoOffset when refused.
u64 rdramOffset(u32 addr, GuestSegments segments) {
  switch (segments) {
    case GuestSegments::Wrapping: {
      u32 o = 0;
      if (addr < 0x20000000u) o = addr;
      else if (isUncachedMirror(addr) || isKseg01(addr)) o = addr & 0x1FFFFFFFu;
      return o & PS2_RAM_MASK;
    }
    case GuestSegments::Translated:
      if (addr < 0x20000000u) return addr;
      // Folds the mirror into 32 MiB: 0x22000010 becomes 0x10 here, while Strict makes it
      // 0x02000010, which the bounds check refuses.
      if (isUncachedMirror(addr)) return addr & 0x01FFFFFFu;
      return isKseg01(addr) ? addr & 0x1FFFFFFFu : kNoOffset;
    case GuestSegments::Strict:
      if (addr < 0x20000000u) return addr;
      return isUncachedMirror(addr) || isKseg01(addr) ? addr & 0x1FFFFFFFu : kNoOffset;
    case GuestSegments::Stripped: return addr & 0x1FFFFFFFu;
  }
  return kNoOffset;
}

}  // namespace

u8* guestSpanPointer(u8* rdram, u32 addr, u32 size, GuestAccess access) {
  if (!rdram || (addr & (access.alignment - 1)) != 0) return nullptr;
  if (PS2Memory::isScratchpadAddress(addr)) {
    const u32 off = addr & (PS2_SCRATCHPAD_SIZE - 1);
    if (access.fit && u64(off) + size > PS2_SCRATCHPAD_SIZE) return nullptr;
    return rdram - PS2_SCRATCHPAD_SIZE + off;
  }
  const u64 o = rdramOffset(addr, access.segments);
  // The first test is needed even with fit: kNoOffset + 4 wraps round to 3 and would pass the
  // second.
  if (o >= PS2_RAM_SIZE || (access.fit && o + size > PS2_RAM_SIZE)) return nullptr;
  return rdram + o;
}

u32 guestBytesLeft(u32 addr) {
  if (PS2Memory::isScratchpadAddress(addr)) return PS2_SCRATCHPAD_SIZE - (addr & (PS2_SCRATCHPAD_SIZE - 1));
  return u32(PS2_RAM_SIZE - rdramOffset(addr, GuestSegments::Wrapping));
}

u32 readGuestU32(const u8* rdram, u32 addr) {
  u32 v = 0;
  for (u32 i = 0; i < 4; ++i) v |= u32(rdram[(addr + i) & PS2_RAM_MASK]) << (8 * i);
  return v;
}
