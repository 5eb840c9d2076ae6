#include "tools/ee_translate/ee_prelude.h"

namespace ee_prelude {

// The slow paths: the same helpers as the inline contract (special address
// to the runtime, a crossing of the RDRAM end byte by byte), with pc and the
// delay-slot bracket set around them.
#define VQ_SLOW_LOAD(name, type, helper)                                                   \
  type name(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 pc, u32 br) {      \
    enterRuntime(ctx, pc, br);                                                             \
    const type v = helper(rdram, ctx, rt, addr);                                           \
    leaveRuntime(ctx, br);                                                                 \
    return v;                                                                              \
  }
#define VQ_SLOW_STORE(name, type, helper)                                                        \
  void name(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, type v, u32 pc, u32 br) {    \
    enterRuntime(ctx, pc, br);                                                                   \
    helper(rdram, ctx, rt, addr, v);                                                             \
    leaveRuntime(ctx, br);                                                                       \
  }

VQ_SLOW_LOAD(slowLoad8, u8, guestLoad8)
VQ_SLOW_LOAD(slowLoad16, u16, guestLoad16)
VQ_SLOW_LOAD(slowLoad32, u32, guestLoad32)
VQ_SLOW_LOAD(slowLoad64, u64, guestLoad64)
VQ_SLOW_LOAD(slowLoad128, u128, guestLoad128)
VQ_SLOW_STORE(slowStore8, u8, guestStore8)
VQ_SLOW_STORE(slowStore16, u16, guestStore16)
VQ_SLOW_STORE(slowStore32, u32, guestStore32)
VQ_SLOW_STORE(slowStore64, u64, guestStore64)
VQ_SLOW_STORE(slowStore128, u128, guestStore128)

#undef VQ_SLOW_LOAD
#undef VQ_SLOW_STORE

}  // namespace ee_prelude
