// Host bodies of the guest C library: allocator entries, memory and string
// functions, a few math routines, rand/srand, fflush, and the host stream
// table that save states carry.
#pragma once

#include <vector>

#include "stubs/hle_support.h"

namespace ps2_stubs {

// Lengths above 32 MiB are clamped; each name logs its first 16 clamps.
u32 clampGuestMemop(u64 length, const char* name);

void _calloc_r(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void _free_r(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void _malloc_r(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void _mbtowc_r(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void malloc(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void free(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void memchr(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void memclr(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void memcmp(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void memcpy(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void memmove(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void memset(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strcat(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strchr(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strcmp(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strcpy(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strlen(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strncmp(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strncpy(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strstr(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void __divdi3(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void __ieee754_rem_pio2f(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void __kernel_cosf(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void __kernel_sinf(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void atan(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void cos(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sin(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void floor(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fabs(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void srand(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void rand(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fflush(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

// SetupHeap for guest programs under the minimal runner (no kernel):
// a0 heap start, a1 size (negative: up to the heap limit); v0 = the end.
void guestProgramSetupHeap(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The libc block of the kernel/stub state. Entries whose host path lies
// outside the configured host, CD and card roots are refused on load.
void saveLibcState(std::vector<u8>& out);
bool loadLibcState(const u8* data, u64 size, u64& cursor);
// Test hook: number of open host streams in the table.
size_t libcOpenStreamCount();

}  // namespace ps2_stubs
