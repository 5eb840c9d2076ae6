// The SDK file calls (sceOpen, sceClose, sceLseek, sceRead, sceWrite,
// sceIoctl) over the runtime's guest file table, and the capture of VAG
// samples read through them.
#pragma once

#include <vector>

#include "stubs/hle_support.h"

namespace ps2_stubs {

void fioOpen(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioClose(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioLseek(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioRead(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioWrite(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

void sceOpen(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceClose(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceLseek(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceRead(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceWrite(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceIoctl(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

void saveFioState(std::vector<u8>& out);
bool loadFioState(const u8* data, u64 size, u64& cursor);
// Test hooks: the number of live captures and the bytes of one.
size_t fioCaptureCount();
void clearFioCaptures();

}  // namespace ps2_stubs
