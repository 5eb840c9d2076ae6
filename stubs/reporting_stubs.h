// SDK functions the title links but that have no host implementation:
// each reports its call through reportUnimplementedStub under its name.
#pragma once

#include "stubs/hle_support.h"

namespace ps2_stubs {

#define VELQUOR_REPORTING_STUBS(X)                                                                           \
  X(sceSetBrokenLink) X(sceSetPtm) X(sceRpcFreePacket) X(sceRpcGetFPacket) X(sceRpcGetFPacket2)             \
  X(sceDeci2Open) X(sceDeci2Close) X(sceDeci2ReqSend) X(sceDeci2Poll) X(sceDeci2ExRecv) X(sceDeci2ExSend)   \
  X(sceDeci2ExReqSend) X(sceDeci2ExLock) X(sceDeci2ExUnLock) X(sceTtyHandler) X(sceTtyWrite) X(sceTtyRead) \
  X(sceTtyInit)

#define VELQUOR_REPORTING_DECLARE(name) void name(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
VELQUOR_REPORTING_STUBS(VELQUOR_REPORTING_DECLARE)
#undef VELQUOR_REPORTING_DECLARE

}  // namespace ps2_stubs
