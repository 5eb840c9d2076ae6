#include "tools/ee_translate/ee_prelude.h"

namespace ee_prelude {

template <typename T>
T slowLoad(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 pc, u32 br) {
  enterRuntime(ctx, pc, br);
  T v;
  if constexpr (sizeof(T) == 1) v = guestLoad8(rdram, ctx, rt, addr);
  else if constexpr (sizeof(T) == 2) v = guestLoad16(rdram, ctx, rt, addr);
  else if constexpr (sizeof(T) == 4) v = guestLoad32(rdram, ctx, rt, addr);
  else if constexpr (sizeof(T) == 8) v = guestLoad64(rdram, ctx, rt, addr);
  else v = guestLoad128(rdram, ctx, rt, addr);
  if (br != 0) leaveDelaySlot(ctx);
  return v;
}

template <typename T>
void slowStore(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, T v, u32 pc, u32 br) {
  enterRuntime(ctx, pc, br);
  if constexpr (sizeof(T) == 1) guestStore8(rdram, ctx, rt, addr, v);
  else if constexpr (sizeof(T) == 2) guestStore16(rdram, ctx, rt, addr, v);
  else if constexpr (sizeof(T) == 4) guestStore32(rdram, ctx, rt, addr, v);
  else if constexpr (sizeof(T) == 8) guestStore64(rdram, ctx, rt, addr, v);
  else guestStore128(rdram, ctx, rt, addr, v);
  if (br != 0) leaveDelaySlot(ctx);
}

#define VQ_INSTANTIATE(T)                                                              \
  template T slowLoad<T>(u8*, R5900Context*, PS2Runtime*, u32, u32, u32);              \
  template void slowStore<T>(u8*, R5900Context*, PS2Runtime*, u32, T, u32, u32);
VQ_INSTANTIATE(u8)
VQ_INSTANTIATE(u16)
VQ_INSTANTIATE(u32)
VQ_INSTANTIATE(u64)
VQ_INSTANTIATE(u128)
#undef VQ_INSTANTIATE

}  // namespace ee_prelude
