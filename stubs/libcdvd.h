// The title's disc library (sceCd): each host body runs its disc entry over
// the process's module state (folders and image from the I/O path settings
// at every call) and answers the entry's v0. The stream entries are paced
// by the EE kernel's VBlanks and park blocking readers in it.
#pragma once

#include "stubs/hle_support.h"

namespace storage {
struct CdModuleState;
}

namespace ps2_stubs {

#define VELQUOR_LIBCDVD_ENTRIES(X) \
  X(sceCdSearchFile) X(sceCdRead) X(sceCdInit) X(sceCdMmode) X(sceCdGetError) X(sceCdStatus) X(cdHleComplete)

#define VELQUOR_LIBCDVD_STREAM_ENTRIES(X) \
  X(sceCdStInit) X(sceCdStStart) X(sceCdStSeek) X(sceCdStStop) X(sceCdStRead) X(sceCdStPause) X(sceCdStResume) \
  X(sceCdStStat)

#define VELQUOR_LIBCDVD_DECLARE(name) void name(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
VELQUOR_LIBCDVD_ENTRIES(VELQUOR_LIBCDVD_DECLARE)
VELQUOR_LIBCDVD_STREAM_ENTRIES(VELQUOR_LIBCDVD_DECLARE)
#undef VELQUOR_LIBCDVD_DECLARE

// The EE kernel's re-entry of a parked blocking stream read (words:
// requested, buffer, error address, accumulated); writes its v0.
void resumeCdStreamRead(u8* rdram, R5900Context& ctx, PS2Runtime* runtime, const u32 (&words)[4]);
// The movie decoder's request for more of the streamed .PSS file; answers
// the bytes fed.
u64 refillMovieStream(PS2Runtime* runtime, u64 budget);

// The disc module state, its paths refreshed from the I/O path settings.
storage::CdModuleState& titleCdState();

}  // namespace ps2_stubs
