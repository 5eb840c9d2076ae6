// Helpers the title hooks share: bounded guest-memory access, the widescreen
// factor and a scope guard. Internal to the title-profile sources.
#pragma once

#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "runtime/dispatch/title_profile.h"
#include "runtime/memory/ps2_memory.h"

class PS2Runtime;

namespace title_hooks {

// RDRAM offset of a value of `size` bytes at a guest address: the address is
// non-zero and, with its segment bits (kernel and uncached mirrors) removed,
// lies wholly in RDRAM. Scratchpad and register addresses never do.
inline bool ramOffset(u32 address, u32 size, u32& offset) {
  if (address == 0) return false;
  u32 a = address;
  if (a >= 0x80000000u && a < 0xC0000000u) a &= 0x1FFFFFFFu;
  else if (a >= 0x20000000u && a < 0x40000000u) a &= 0x0FFFFFFFu;
  if (a > PS2_RAM_SIZE || size > PS2_RAM_SIZE - a) return false;
  offset = a;
  return true;
}

template <typename T>
std::optional<T> readGuest(const u8* rdram, u32 address) {
  u32 offset = 0;
  if (!rdram || !ramOffset(address, sizeof(T), offset)) return std::nullopt;
  T value;
  std::memcpy(&value, rdram + offset, sizeof(T));
  return value;
}

template <typename T>
bool writeGuest(u8* rdram, u32 address, T value) {
  u32 offset = 0;
  if (!rdram || !ramOffset(address, sizeof(T), offset)) return false;
  std::memcpy(rdram + offset, &value, sizeof(T));
  return true;
}

// A read float only when finite (the hooks skip their correction otherwise).
inline std::optional<float> readFinite(const u8* rdram, u32 address) {
  auto value = readGuest<float>(rdram, address);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// 4/3 over the display aspect when wider than 4:3, else 1; 1 without a runtime.
float wideFactor(const PS2Runtime* runtime);
// A runtime, and a factor k with 0.1 < k < 0.999.
inline bool widescreenActive(const PS2Runtime* runtime, float k) { return runtime && k > 0.1f && k < 0.999f; }
// The HUD kept at 4:3 (false without a runtime).
bool hudKeptAt43(const PS2Runtime* runtime);

// A screen x re-placed around the screen's centre: round(w/2 + (z - w/2)/k).
inline double placeAroundCentre(double z, double w, double k) { return std::round(w / 2 + (z - w / 2) / k); }

inline void returnToCaller(R5900Context* ctx) { ctx->pc = ctx->gpr[GPR_RA].w[0]; }
inline void setV0(R5900Context* ctx, u64 value) {
  ctx->gpr[GPR_V0].d[0] = value;
  ctx->gpr[GPR_V0].d[1] = 0;
}
inline u32 gpr32(const R5900Context* ctx, u32 index) { return ctx->gprLow32(index); }

// Closes, restoring what they saved, the argument-scale slots opened for
// this caller frame (a run on a context copy that did not come back).
void closeArgScaleSlots(u8* rdram, u32 returnAddress, u32 stackPointer);

inline bool inRange(u32 value, u32 lo, u32 hi) { return value >= lo && value < hi; }

// Runs the callable when the scope is left, by return or by exception.
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

}  // namespace title_hooks
