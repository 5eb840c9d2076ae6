// Host bodies of the SDK pad library (libpad): two port records, slot 0
// only. Arguments come from a0..a3, results go to v0; guest buffers that do
// not lie wholly in RDRAM or the scratchpad refuse the call untouched.
#pragma once

#include "runtime/memory/ps2_memory.h"
#include "runtime/memory/r5900_context.h"

class PS2Runtime;

namespace ps2_stubs {

// scePadInit, scePadEnd and scePadReset share this body.
void scePadInit(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadPortOpen(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadPortClose(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadGetDmaStr(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadGetFrameCount(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadRead(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadGetState(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadStateIntToStr(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadSetReqState(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadGetReqState(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadInfoAct(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadInfoMode(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadSetMainMode(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadSetActDirect(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadSetActAlign(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadGetButtonMask(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadSetButtonInfo(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadInfoPressMode(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadEnterPressMode(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadExitPressMode(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadGetModVersion(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
