// Host side of the test title program: the bodies its bindings name that
// are not SDK library calls (exit, FlushCache).
#pragma once

#include "runtime/memory/r5900_context.h"

class PS2Runtime;

namespace velquor_title {

// Ends the run with the guest's exit code.
void exitTitle(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
void flushCache(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace velquor_title
