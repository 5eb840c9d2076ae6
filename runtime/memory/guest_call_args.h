// Argument and result registers of a guest call as the host bodies of guest
// functions read and set them (the SDK stand-ins and libpad's entries).
#pragma once

#include "runtime/memory/r5900_context.h"

namespace ps2_stubs {

inline u32 arg32(const R5900Context* ctx, u32 gpr) { return ctx->gpr[gpr].w[0]; }
inline u64 arg64(const R5900Context* ctx, u32 gpr) { return ctx->gpr[gpr].d[0]; }

// A 32-bit result fills all of v0: sign-extended low half, zero upper half.
inline void setReturn32(R5900Context* ctx, s32 value) {
  ctx->gpr[GPR_V0].sd[0] = value;
  ctx->gpr[GPR_V0].d[1] = 0;
}
inline void setReturnU32(R5900Context* ctx, u32 value) { setReturn32(ctx, static_cast<s32>(value)); }
inline void setReturn64(R5900Context* ctx, u64 value) {
  ctx->gpr[GPR_V0].d[0] = value;
  ctx->gpr[GPR_V0].d[1] = 0;
}
// Functions that return their first argument copy all of a0.
inline void returnFirstArgument(R5900Context* ctx) { ctx->gpr[GPR_V0] = ctx->gpr[GPR_A0]; }

}  // namespace ps2_stubs
