// Guest-to-guest copies of the SIF layers: byte-wise under the checked
// guest address rule (addresses outside every EE window do not map, so
// nothing lands at RDRAM offset 0), stopping at the first byte whose source
// or destination does not map, and clamped to 1 MiB with a capped line.
#pragma once

#include <cstddef>

#include "platform/int_types.h"

namespace ps2_stubs {

constexpr u32 kSifCopyClamp = 0x100000;

// Bytes copied (or zeroed) before the first unmapped one.
u32 clampRpcCopy(u8* rdram, u32 destination, u32 source, u32 size);
u32 clampRpcZeroFill(u8* rdram, u32 destination, u32 size);

// The 1 MiB clamp with its line (at most 8 per process, shared by every
// clamped copy); the size to copy.
u32 clampSifCopySize(u32 size, u32 destination, u32 source);

// Leading bytes of the range that map.
size_t mappedGuestLength(u8* rdram, u32 address, size_t length);

// Unclamped forms: copy out of / into guest memory, stopping likewise.
size_t readGuestChecked(u8* rdram, u32 address, u8* out, size_t length);
size_t writeGuestChecked(u8* rdram, u32 address, const u8* in, size_t length);

}  // namespace ps2_stubs
