// Basic types shared by the vector units and the VIF interpreters.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "platform/int_types.h"

namespace halx::vu {

// The unit's code spells signed words i16/i32/i64.
using i16 = ::s16;
using i32 = ::s32;
using i64 = ::s64;

// Four binary32 lanes as raw bits, lane 0 = x.
struct Vec4 {
  u32 lane[4] = {0, 0, 0, 0};
  u32& operator[](int i) { return lane[i]; }
  u32 operator[](int i) const { return lane[i]; }
  bool operator==(const Vec4&) const = default;
};

inline float bitsToFloat(u32 v) {
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}
inline u32 floatToBits(float f) {
  u32 v;
  std::memcpy(&v, &f, 4);
  return v;
}
inline u32 readLe32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void writeLe32(u8* p, u32 v) { std::memcpy(p, &v, 4); }

// Lane-mask bit for lane i (x = 8 ... w = 1).
constexpr u32 laneBit(int i) { return 8u >> i; }

// What a run needs of the outside world. The runtime fills one per unit;
// tests use recording doubles. `microMemory` identifies the unit's own
// micro memory (runs on any other memory use the stepping executor).
struct VuHost {
  const u8* microMemory = nullptr;
  const std::atomic<u64>* microGeneration = nullptr;
  // XGKICK delivery (GIF path 1); empty: packets are dropped.
  std::function<void(const u8* data, u32 bytes)> submitPath1;
};

}  // namespace halx::vu
