// The title's disc library (sceCd) without streaming: each host body runs
// its disc entry over the process's module state (folders and image from
// the I/O path settings at every call) and answers the entry's v0.
#pragma once

#include "stubs/hle_support.h"

namespace storage {
struct CdModuleState;
}

namespace ps2_stubs {

#define VELQUOR_LIBCDVD_ENTRIES(X) \
  X(sceCdSearchFile) X(sceCdRead) X(sceCdInit) X(sceCdMmode) X(sceCdGetError) X(sceCdStatus) X(cdHleComplete)

#define VELQUOR_LIBCDVD_DECLARE(name) void name(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
VELQUOR_LIBCDVD_ENTRIES(VELQUOR_LIBCDVD_DECLARE)
#undef VELQUOR_LIBCDVD_DECLARE

// The disc module state, its paths refreshed from the I/O path settings.
storage::CdModuleState& titleCdState();

}  // namespace ps2_stubs
