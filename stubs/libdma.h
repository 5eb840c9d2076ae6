// libdma: channel lookup, environment record, chain and normal sends that
// run at once through the DMA controller registers, and sceDmaSync's
// one-time busy answer after a send.
#pragma once

#include <vector>

#include "stubs/hle_support.h"

namespace ps2_stubs {

constexpr u32 kDmaChannelBases[10] = {0x10008000, 0x10009000, 0x1000A000, 0x1000B000, 0x1000B400,
                                      0x1000C000, 0x1000C400, 0x1000C800, 0x1000D000, 0x1000D400};

bool isDmaChannelBase(u32 value);
// Register base for a channel id, a base, a register address or the guest
// address of a channel descriptor; 0 when none fits.
u32 findDmaChannel(u8* rdram, u32 id);

void sceDmaGetChan(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaReset(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaPutEnv(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaGetEnv(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaSend(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaSendN(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaSync(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaRecv(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaRecvN(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaRecvI(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaWatch(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaPause(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Shared by the sends: 0, or -1 for a missing runtime or unknown channel.
s32 startDmaTransfer(u8* rdram, R5900Context* ctx, PS2Runtime* runtime, bool normal);

void saveDmaState(std::vector<u8>& out);
bool loadDmaState(const u8* data, u64 size, u64& cursor);
void resetDmaState();  // tests

}  // namespace ps2_stubs
