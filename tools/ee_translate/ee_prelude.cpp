/*
 * Performs the guest memory accesses that the inline fast path turns away: publish pc and any
 * delay slot, call the guest accessor of T's width, then close the slot. On x86-64 the same work
 * is also reached through entries that take one SlowFrame, from which a body unpacks the arguments
 * and into which a load writes its result. The templates are defined only here, so the explicit
 * instantiations at the end are what other translation units link against.
 */
#include "tools/ee_translate/ee_prelude.h"

#include <cstring>
#include <memory>

namespace ee_prelude {

template <typename T>
T slowLoad(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 pc, u32 br) {
  enterRuntime(ctx, pc, br);
  T v;
  // The width is chosen at compile time; a 16-byte T takes the final else.
  if constexpr (sizeof(T) == 1) v = guestLoad8(rdram, ctx, rt, addr);
  else if constexpr (sizeof(T) == 2) v = guestLoad16(rdram, ctx, rt, addr);
  else if constexpr (sizeof(T) == 4) v = guestLoad32(rdram, ctx, rt, addr);
  else if constexpr (sizeof(T) == 8) v = guestLoad64(rdram, ctx, rt, addr);
  else v = guestLoad128(rdram, ctx, rt, addr);
  // Mirrors enterRuntime, which opens a delay slot only for a nonzero br.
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

#if defined(__x86_64__)
namespace {

template <typename T>
void loadBody(SlowFrame& f) {
  const T v = slowLoad<T>(reinterpret_cast<u8*>(f.rdram), reinterpret_cast<R5900Context*>(f.ctx),
                          reinterpret_cast<PS2Runtime*>(f.rt), static_cast<u32>(f.addr), static_cast<u32>(f.pc),
                          static_cast<u32>(f.br));
  // T is unsigned, so a narrow value arrives zero-extended: a u8 of 0x80 gives 0x80. value[1] is
  // written for quadwords alone.
  f.value[0] = static_cast<u64>(v);
  if constexpr (sizeof(T) == 16) f.value[1] = static_cast<u64>(v >> 64);
}

template <typename T>
void storeBody(SlowFrame& f) {
  // Narrow types keep just the low bits of value[0]; a quadword gets its upper half from value[1].
  T v = static_cast<T>(f.value[0]);
  if constexpr (sizeof(T) == 16) v |= static_cast<u128>(f.value[1]) << 64;
  slowStore<T>(reinterpret_cast<u8*>(f.rdram), reinterpret_cast<R5900Context*>(f.ctx), reinterpret_cast<PS2Runtime*>(f.rt),
               static_cast<u32>(f.addr), v, static_cast<u32>(f.pc), static_cast<u32>(f.br));
}

}  // namespace

template <typename T>
void slowLoadEntry(SlowFrame* f) noexcept {
  guardedEntry<&loadBody<T>>(f);
}
template <typename T>
void slowStoreEntry(SlowFrame* f) noexcept {
  guardedEntry<&storeBody<T>>(f);
}

// Reuses the frame as plain storage: operand a is the 16 bytes starting at the rdram field and b
// the 16 starting at rt, so the order of SlowFrame's fields matters here.
template <int Op>
void vu0LaneOpEntry(SlowFrame* f) noexcept {
  GuestReg128 a, b;
  std::memcpy(&a, &f->rdram, 16);
  std::memcpy(&b, &f->rt, 16);
  const GuestReg128 r = vu0LaneOp(a, b, Op);
  std::memcpy(f->value, &r, 16);
}
template void vu0LaneOpEntry<0>(SlowFrame*) noexcept;
template void vu0LaneOpEntry<1>(SlowFrame*) noexcept;
template void vu0LaneOpEntry<2>(SlowFrame*) noexcept;

// Owned by the call site until rethrown: one allocation on a path that
// already allocated the exception itself.
u64 carrySlowFailure(std::exception_ptr failure) noexcept {
  return reinterpret_cast<u64>(new std::exception_ptr(std::move(failure)));
}
// Consumes the handle from carrySlowFailure: call it once per handle, since the box is deleted
// here.
void rethrowSlowFailure(u64 failure) {
  std::exception_ptr e;
  {
    // The inner scope frees the box before the throw, while e keeps the exception alive.
    const std::unique_ptr<std::exception_ptr> carried(reinterpret_cast<std::exception_ptr*>(failure));
    e = std::move(*carried);
  }
  std::rethrow_exception(e);
}

#define VQ_INSTANTIATE_ENTRIES(T)                \
  template void slowLoadEntry<T>(SlowFrame*) noexcept; \
  template void slowStoreEntry<T>(SlowFrame*) noexcept;
#else
// Left empty so that VQ_INSTANTIATE can name it on any host.
#define VQ_INSTANTIATE_ENTRIES(T)
#endif

#define VQ_INSTANTIATE(T)                                                              \
  template T slowLoad<T>(u8*, R5900Context*, PS2Runtime*, u32, u32, u32);              \
  template void slowStore<T>(u8*, R5900Context*, PS2Runtime*, u32, T, u32, u32);       \
  VQ_INSTANTIATE_ENTRIES(T)
VQ_INSTANTIATE(u8)
VQ_INSTANTIATE(u16)
VQ_INSTANTIATE(u32)
VQ_INSTANTIATE(u64)
VQ_INSTANTIATE(u128)
#undef VQ_INSTANTIATE
#undef VQ_INSTANTIATE_ENTRIES

}  // namespace ee_prelude

#if defined(__x86_64__)
namespace {
unsigned char hostHasYmm() {
  // This runs during static initialisation, so CPU detection is requested explicitly before the
  // query.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") ? 1 : 0;
}
}  // namespace
// Read by the thunk: 1 where the host has ymm registers. Set before main,
// so before any generated code runs.
extern "C" [[gnu::visibility("hidden")]] unsigned char velquor_slow_path_ymm;
unsigned char velquor_slow_path_ymm = hostHasYmm();
#endif
