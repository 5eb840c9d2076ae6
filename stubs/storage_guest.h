// The disc and card entries' view of a guest call: RDRAM and the scratchpad
// through the checked pointer rule, arguments from the register context.
#pragma once

#include "runtime/memory/guest_pointers.h"
#include "storage/guest_call.h"
#include "stubs/hle_support.h"

namespace ps2_stubs {

// Guest ranges must lie whole in RDRAM or the scratchpad.
class RdramGuestView final : public storage::GuestMemoryView {
 public:
  explicit RdramGuestView(u8* rdram) : rdram_(rdram) {}
  u8* span(u32 addr, u32 size) override { return guestPointerChecked(rdram_, addr, size); }

 private:
  u8* rdram_;
};

inline storage::GuestCall guestCallOf(const R5900Context* ctx) {
  return {arg32(ctx, GPR_A0), arg32(ctx, GPR_A1), arg32(ctx, GPR_A2), arg32(ctx, GPR_A3),
          arg32(ctx, GPR_T0), arg32(ctx, GPR_T1), ctx->pc, arg32(ctx, GPR_RA)};
}

}  // namespace ps2_stubs
