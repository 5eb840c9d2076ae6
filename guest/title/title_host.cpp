// Host side of the test title: the bodies its bindings name that are not SDK
// library calls.
#include "guest/title/title_host.h"

#include "runtime/ps2_runtime.h"

namespace velquor_title {

void exitTitle(u8*, R5900Context* ctx, PS2Runtime*) { throw GuestExitRequest{static_cast<int>(ctx->gpr[GPR_A0].w[0])}; }

void flushCache(u8* rdram, R5900Context*, PS2Runtime* runtime) { runtime->activateOverlayFromMemory(rdram); }

}  // namespace velquor_title
