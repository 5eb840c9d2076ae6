// The SDK's GIF packet builder: DMA chains of GIF packets written into
// guest memory through a 16-byte record (current, base, open DMA tag,
// open GIF tag). Nothing is sent here; the title kicks the chain later.
#pragma once

#include "stubs/hle_support.h"

namespace ps2_stubs {

void sceGifPkInit(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkReset(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkTerminate(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkCnt(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkRef(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkEnd(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkReserve(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkOpenGifTag(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkCloseGifTag(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkAddGsAD(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
