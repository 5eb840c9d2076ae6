// GIF tag fields used to size packets (XGKICK and VIF1 DIRECT).
#pragma once

#include "vu/vu_types.h"

namespace halx::vu {

inline u64 gifTagLow(const u8* tag) {
  u64 lo;
  std::memcpy(&lo, tag, 8);
  return lo;
}
inline u32 gifTagFlg(const u8* tag) { return (gifTagLow(tag) >> 58) & 3; }
inline bool gifTagEop(const u8* tag) { return (gifTagLow(tag) >> 15) & 1; }

// Bytes of data after the tag: PACKED NLOOP*NREG quadwords, REGLIST
// NLOOP*NREG doublewords padded to a quadword, IMAGE (and FLG 3) NLOOP quadwords.
inline u32 gifTagDataBytes(const u8* tag) {
  u64 lo = gifTagLow(tag);
  u32 nloop = lo & 0x7FFF;
  u32 flg = (lo >> 58) & 3;
  u32 nreg = (lo >> 60) & 15;
  if (nreg == 0) nreg = 16;
  switch (flg) {
    case 0: return nloop * nreg * 16;
    case 1: return ((nloop * nreg + 1) & ~1u) * 8;
    default: return nloop * 16;
  }
}

}  // namespace halx::vu
