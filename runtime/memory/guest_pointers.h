// Host pointers for guest addresses without the TLB, for the host code (SDK
// emulation, kernel) that reaches guest memory through the RDRAM pointer
// translated code passes. The scratchpad lies directly below RDRAM in the
// same allocation (PS2Memory::initialize), so that pointer finds it too:
// rdram must be a PS2Memory's RDRAM, or null (every rule then gives null).
//
// One rule, three choices: how the address's segment maps to RDRAM, whether
// the access must fit wholly in its memory, and its alignment. Scratchpad
// addresses (0x70000000.. and 0xF0000000.., 16 KiB) go to the scratchpad
// under every rule.
#pragma once

#include "platform/int_types.h"

enum class GuestSegments : u8 {
  // KUSEG below 0x20000000, the uncached mirror and KSEG0/1 with the segment
  // stripped, wrapped in 32 MiB; any other address is RDRAM offset 0.
  Wrapping,
  // As the TLB-less translation: KUSEG as it is, the uncached mirror
  // & 0x01FFFFFF, KSEG0/1 & 0x1FFFFFFF; other segments are refused.
  Translated,
  // KUSEG as it is, the uncached mirror and KSEG0/1 & 0x1FFFFFFF; other
  // segments are refused.
  Strict,
  // Every address & 0x1FFFFFFF.
  Stripped,
};

struct GuestAccess {
  GuestSegments segments = GuestSegments::Wrapping;
  bool fit = false;    // [addr, addr + size) must lie in the scratchpad or in RDRAM
  u32 alignment = 1;   // a power of two
};

// Null when rdram is null, addr is misaligned, the segment is refused, the
// offset is beyond 32 MiB, or (with fit) the bytes do not fit.
u8* guestSpanPointer(u8* rdram, u32 addr, u32 size, GuestAccess access);

// The rules host code uses.
// One byte, never null for a non-null rdram (unmapped addresses read offset 0).
inline u8* guestPointer(u8* rdram, u32 addr) { return guestSpanPointer(rdram, addr, 0, {}); }
// A buffer of `size` bytes with the wrapping segment rule, wholly inside one memory.
inline u8* guestBytes(u8* rdram, u32 addr, u32 size) {
  return guestSpanPointer(rdram, addr, size, {GuestSegments::Wrapping, true, 1});
}
// For host code that writes: the translation's segments, no wrap, no offset-0 fallback.
inline u8* guestPointerChecked(u8* rdram, u32 addr, u32 size) {
  return guestSpanPointer(rdram, addr, size, {GuestSegments::Translated, true, 1});
}
// A kernel record: 4-aligned, strict segments, wholly inside one memory.
inline u8* guestRecordPointer(u8* rdram, u32 addr, u32 size) {
  return guestSpanPointer(rdram, addr, size, {GuestSegments::Strict, true, 4});
}
// A result word the kernel writes back: the segment stripped, wholly inside one memory.
inline u8* guestResultPointer(u8* rdram, u32 addr, u32 size) {
  return guestSpanPointer(rdram, addr, size, {GuestSegments::Stripped, true, 1});
}

// Bytes from a guest address to the end of its memory under the wrapping
// rule (the scratchpad or RDRAM); addresses it folds to offset 0 count the
// whole RDRAM.
u32 guestBytesLeft(u32 addr);

// Little-endian word; each byte wraps inside 32 MiB on its own.
u32 readGuestU32(const u8* rdram, u32 addr);
