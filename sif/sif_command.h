// The SIF command layer and SIF DMA: IOP-to-EE command packets delivered as
// guest callbacks, the register and handler maps, EE-to-IOP DMA and the
// IOP-to-EE copy, the IOP heap, and their state block. Host bodies take
// (guest memory base, context, runtime) and answer in v0.
#pragma once

#include <cstddef>
#include <vector>

#include "runtime/memory/r5900_context.h"

class PS2Runtime;

namespace ps2_stubs {

struct SifCommandState;

// One IOP-to-EE packet of 16..112 bytes; true when its handler was queued.
bool dispatchSifCommand(u8* rdram, PS2Runtime* runtime, u32 commandId, const void* packet, u64 packetSize);
// Every byte of the range maps: the scratchpad, below 0x40000000, or KSEG0/1.
bool validateGuestRange(u8* rdram, u32 address, u64 length);
// Empties the maps and buffers, then stores the default registers; the
// caller holds the command lock.
void resetSifCommandState(SifCommandState& state);

// The third block of the kernel sequence; maps written in key order.
void saveSifCommandState(SifCommandState& state, std::vector<u8>& out);
// False, with nothing changed, when the block does not parse whole.
bool loadSifCommandState(SifCommandState& state, const u8* data, size_t size, size_t& position);

using SifBody = void (*)(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

void sceSifAddCmdHandler(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifRemoveCmdHandler(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifInitCmd(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifExitCmd(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifGetDataTable(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSetCmdBuffer(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSetSysCmdBuffer(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifGetReg(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSetReg(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifGetSreg(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSetSreg(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSendCmd(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifGetIopAddr(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
// The command interrupt handler never runs here (packets arrive as guest
// callbacks): a call is reported under its name.
void sceSifCmdIntrHdlr(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Fixed answers for SDK routines whose work this system does elsewhere.
void stubReturnZero(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void stubReturnOne(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSetIopAddr(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifAllocIopHeap(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifAllocSysMemory(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifFreeIopHeap(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifRebootIop(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifDmaStat(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSetDma(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifGetOtherData(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
