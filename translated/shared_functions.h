// Hand-written pieces every translated module shares: the tiny functions
// that many guest addresses register, the HLE wrapper stub and the COP0
// moves. None of these calls the runtime.
#pragma once

#include "runtime/memory/r5900_context.h"

// Guest "JR ra" with an empty delay slot.
void guestEmptyFunction(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Guest "JR ra" with "v0 = 0" in the delay slot.
void guestReturnZeroFunction(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Stub registered at the guest address of an SDK function the runtime
// implements: pc = ra first, so the caller sees a completed call, then a
// tail call of the host implementation with the same arguments.
template <GuestFunction Impl>
void hleWrapperStub(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  ctx->pc = ctx->gpr[GPR_RA].w[0];
  Impl(rdram, ctx, runtime);
}

// MFC0: the register sign-extended to 64 bits (0 for a reserved number).
u64 cop0Read(const R5900Context* ctx, u32 rd);
// MTC0: the low 32 bits stored with the register's write mask.
void cop0Write(R5900Context* ctx, u32 rd, u32 value);
inline void cop0EnableInterrupts(R5900Context* ctx) { ctx->cop0Status |= STATUS_EIE; }
inline void cop0DisableInterrupts(R5900Context* ctx) { ctx->cop0Status &= ~STATUS_EIE; }
// ERET's register side: pc = ErrorEPC (clearing ERL) or EPC (clearing EXL).
// The caller then calls PS2Runtime::afterEret and returns.
void cop0ReturnFromException(R5900Context* ctx);

// Byte-wise accesses that wrap at the end of the 32 MiB RDRAM block; each
// byte offset is masked on its own.
u16 readRdram16Wrapped(const u8* rdram, u32 offset);
u64 readRdram64Wrapped(const u8* rdram, u32 offset);
u128 readRdram128Wrapped(const u8* rdram, u32 offset);
void writeRdram16Wrapped(u8* rdram, u32 offset, u16 value);
void writeRdram32Wrapped(u8* rdram, u32 offset, u32 value);
void writeRdram64Wrapped(u8* rdram, u32 offset, u64 value);
void writeRdram128Wrapped(u8* rdram, u32 offset, const u128& value);
