// IPU set-up (sceIpuInit: the title's own pre-call, then reset, quantiser
// and VQ tables through the IPU registers) and the silent debug print.
#pragma once

#include <vector>

#include "stubs/hle_support.h"

namespace ps2_stubs {

constexpr u32 kIpuPreCallAddress = 0x126428;
constexpr u32 kIpuTableAddress = 0x1721E0;

struct IpuRegisterWrite {
  u32 address = 0;
  u128 value = 0;
  bool quadword = false;
};

// The register writes of the table load, in order, with the table data
// read from guest memory.
std::vector<IpuRegisterWrite> ipuTableSequence(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Performs them and sets v0 = 0 in the given context.
void resetIpuTables(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

void sceIpuInit(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void discardGuestPrintf(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
