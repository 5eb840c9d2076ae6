// The title's memory-card library: each host body runs its card entry over
// the process's card store (folders from the I/O path settings at every
// call) and answers v0 = 0; the title collects results through sceMcSync,
// whose v0 is 1 or -1.
#pragma once

#include "stubs/hle_support.h"

namespace storage {
class MemoryCardStore;
}

namespace ps2_stubs {

#define VELQUOR_LIBMC_ENTRIES(X)                                                                    \
  X(sceMcInit) X(mcResetState) X(sceMcGetInfo) X(sceMcOpen) X(sceMcClose) X(sceMcSeek) X(sceMcRead) \
  X(sceMcWrite) X(sceMcFlush) X(sceMcMkdir) X(sceMcChdir) X(sceMcGetDir) X(sceMcSetFileInfo)        \
  X(sceMcDelete) X(sceMcFormat) X(sceMcUnformat) X(sceMcGetEntSpace) X(sceMcRename)

#define VELQUOR_LIBMC_DECLARE(name) void name(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
VELQUOR_LIBMC_ENTRIES(VELQUOR_LIBMC_DECLARE)
#undef VELQUOR_LIBMC_DECLARE
void sceMcSync(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The IOP side's card call (op numbers 0..14) with EE guest addresses over
// `rdram`; -1 for any other op.
s32 memoryCardOp(u8* rdram, s32 op, const u32 (&args)[5]);

// The card store, its folders refreshed from the I/O path settings.
storage::MemoryCardStore& titleCardStore();

}  // namespace ps2_stubs
