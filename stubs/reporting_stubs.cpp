/*
 * Expands the header's name list into one function per entry, each passing its own name to
 * reportUnimplementedStub.
 */
#include "stubs/reporting_stubs.h"

namespace ps2_stubs {

#define VELQUOR_REPORTING_DEFINE(name) \
  void name(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) { reportUnimplementedStub(#name, rdram, ctx, runtime); }
VELQUOR_REPORTING_STUBS(VELQUOR_REPORTING_DEFINE)
#undef VELQUOR_REPORTING_DEFINE

}  // namespace ps2_stubs
