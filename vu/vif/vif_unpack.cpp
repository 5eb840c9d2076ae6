/*
 * Turns the payload of an UNPACK code into quadwords in VU data memory. shapeOf decodes the code
 * word, CYCLE and TOPS into a Shape used by the size query and both unpackers, so they agree on
 * how many elements are read and where each write lands. vifUnpack then picks a kernel by format,
 * or the lane-by-lane vifUnpackGeneral for MODE 2 and for formats without a kernel. Both take
 * masks, mode, ROW and COL from the caller's registers, and only the general path writes back, to
 * ROW. The payload must be complete, as sized by vifUnpackPayloadBytes under the same CYCLE.
 */
#include "vu/vif/vif_unpack.h"

#include <algorithm>

namespace halx::vu {

namespace {

struct Shape {
  u32 vl, vn;
  bool m, usn;
  // num counts quadwords written and count the elements read from the payload. They differ only
  // when cl is less than wl, where some writes are filler.
  u32 num, cl, wl, count, elemBytes, start;
  u32 wrap;  // quadword mask of the target memory
};

// vl 0, 1 and 2 mean 32, 16 and 8 bits per component, and vn is the component count less one. With
// vl 3, only vn 3 is packed into 2 bytes; the other three take the same size as 16-bit components.
u32 elementBytes(u32 vl, u32 vn) {
  switch (vl) {
    case 0: return 4 * (vn + 1);
    case 1: return 2 * (vn + 1);
    case 2: return vn + 1;
    default: return vn == 3 ? 2 : 2 * (vn + 1);
  }
}

Shape shapeOf(u32 code, u32 cycleReg, u32 tops, u32 quadwords = kVu1DataQuads) {
  Shape s;
  // Works as a mask only because the memory sizes, 1024 and 256 quadwords, are powers of two.
  s.wrap = quadwords - 1;
  u32 cmd = (code >> 24) & 0x7F;
  s.vl = cmd & 3;
  s.vn = (cmd >> 2) & 3;
  s.m = (cmd >> 4) & 1;
  s.usn = (code >> 14) & 1;
  s.num = (code >> 16) & 0xFF;
  if (s.num == 0) s.num = 256;
  s.cl = cycleReg & 0xFF;
  s.wl = (cycleReg >> 8) & 0xFF;
  // A zero CL or WL counts as 1, which also keeps the divisions by wl here and in writeAddress
  // valid.
  if (s.cl == 0) s.cl = 1;
  if (s.wl == 0) s.wl = 1;
  // With CL below WL, each full group of wl writes reads cl elements, and a partial last group
  // reads at most cl. For CL 1, WL 2 and num 5 that is 1 * 2 + min(1, 1) = 3.
  s.count = s.cl >= s.wl ? s.num : s.cl * (s.num / s.wl) + std::min(s.cl, s.num % s.wl);
  s.elemBytes = elementBytes(s.vl, s.vn);
  u32 addr = code & 0x3FF;
  // TOPS is added before masking, so a sum past the end wraps to the start of memory.
  s.start = (((code >> 15) & 1) ? addr + tops : addr) & s.wrap;
  return s;
}

template <u32 VL, bool USN>
u32 component(const u8* p, u32 k) {
  if constexpr (VL == 0) {
    return readLe32(p + 4 * k);
  } else if constexpr (VL == 1) {
    u16 h = static_cast<u16>(p[2 * k] | (p[2 * k + 1] << 8));
    return USN ? h : static_cast<u32>(static_cast<i32>(static_cast<i16>(h)));
  } else {
    u8 b = p[k];
    return USN ? b : static_cast<u32>(static_cast<i32>(static_cast<std::int8_t>(b)));
  }
}

template <u32 VN, u32 VL, bool USN>
void expand(const u8* p, u32 out[4]) {
  if constexpr (VL == 3) {
    u16 h = static_cast<u16>(p[0] | (p[1] << 8));
    // Each 5-bit field moves up to the top of a byte and the single top bit becomes 0x80. The
    // results are not sign-extended, whatever USN says.
    out[0] = (h & 0x1F) << 3;
    out[1] = ((h >> 5) & 0x1F) << 3;
    out[2] = ((h >> 10) & 0x1F) << 3;
    out[3] = (h & 0x8000) ? 0x80 : 0;
  } else if constexpr (VN == 0) {
    u32 v = component<VL, USN>(p, 0);
    out[0] = out[1] = out[2] = out[3] = v;
  } else if constexpr (VN == 1) {
    // V2 repeats x and y into z and w.
    out[0] = out[2] = component<VL, USN>(p, 0);
    out[1] = out[3] = component<VL, USN>(p, 1);
  } else {
    // V3 leaves w at 0 here; an offset or mask may still change it later.
    for (u32 k = 0; k < 4; ++k) out[k] = k <= VN ? component<VL, USN>(p, k) : 0;
  }
}

void expandAny(const Shape& s, const u8* p, u32 out[4]) {
  using Fn = void (*)(const u8*, u32*);
  // Ordered by vl, then vn, then usn. The empty entries are vl 3 with vn 0 to 2, so the caller
  // must rule those formats out first.
  static const Fn table[32] = {
      expand<0, 0, false>, expand<0, 0, true>, expand<1, 0, false>, expand<1, 0, true>,
      expand<2, 0, false>, expand<2, 0, true>, expand<3, 0, false>, expand<3, 0, true>,
      expand<0, 1, false>, expand<0, 1, true>, expand<1, 1, false>, expand<1, 1, true>,
      expand<2, 1, false>, expand<2, 1, true>, expand<3, 1, false>, expand<3, 1, true>,
      expand<0, 2, false>, expand<0, 2, true>, expand<1, 2, false>, expand<1, 2, true>,
      expand<2, 2, false>, expand<2, 2, true>, expand<3, 2, false>, expand<3, 2, true>,
      nullptr,             nullptr,            nullptr,             nullptr,
      nullptr,             nullptr,            expand<3, 3, false>, expand<3, 3, true>};
  table[(s.vl * 4 + s.vn) * 2 + (s.usn ? 1 : 0)](p, out);
}

// Target quadword and data/filler kind of write j.
inline u32 writeAddress(const Shape& s, u32 j, bool& carriesData) {
  u32 row = j % s.wl;
  // Each group of wl writes starts cl quadwords after the previous one. With CL 4, WL 2 and start
  // 0x10, write 2 goes to 0x10 + 1 * 4 + 0 = 0x14, and 0x12 and 0x13 are left alone.
  if (s.cl >= s.wl) {
    carriesData = true;
    return (s.start + (j / s.wl) * s.cl + row) & s.wrap;
  }
  // With CL below WL the targets are consecutive, and only the first cl rows of each group take
  // payload.
  carriesData = row < s.cl;
  return (s.start + j) & s.wrap;
}

inline u32 maskCode(const Shape& s, u32 maskReg, u32 row, u32 k) {
  // MASK has one byte per row and two bits per lane, so row 1, lane 2 is bits 12 and 13. Rows
  // after the fourth reuse the last byte.
  return s.m ? (maskReg >> (8 * std::min(row, 3u) + 2 * k)) & 3 : 0;
}

// Reduces the lane rules to arithmetic: result = (element & andMask) + add, then OR with the old
// memory word & keep. plain means the element can be stored unchanged; protect means memory must
// be read first.
struct LaneMasks {
  u32 andMask[4], add[4], keep[4];
  bool protect, plain;
};

LaneMasks laneMasks(const Shape& s, const u32* regs, u32 row, bool hasData, bool offsetAllowed) {
  LaneMasks lm{};
  lm.plain = true;
  u32 mode = regs[kVifMode] & 3;
  for (u32 k = 0; k < 4; ++k) {
    u32 c = maskCode(s, regs[kVifMask], row, k);
    if (c != 0) {
      lm.plain = false;
      if (c == 1) lm.add[k] = regs[kVifR0 + k];
      else if (c == 2) lm.add[k] = regs[kVifC0 + std::min(row, 3u)];
      else {
        // andMask and add stay 0 for this lane, so the OR brings back exactly the old word.
        lm.keep[k] = 0xFFFFFFFF;
        lm.protect = true;
      }
    } else if (!hasData) {
      // An unmasked lane of a filler row takes ROW in every mode. Filler rows are therefore never
      // plain.
      lm.add[k] = regs[kVifR0 + k];
      lm.plain = false;
    } else {
      lm.andMask[k] = 0xFFFFFFFF;
      if (offsetAllowed && mode == 1) {
        lm.add[k] = regs[kVifR0 + k];
        // Adding a zero ROW changes nothing, so such a lane does not cost the row its plain store.
        if (lm.add[k]) lm.plain = false;
      }
    }
  }
  return lm;
}

inline void storeQuad(u8* q, const u32 v[4]) { std::memcpy(q, v, 16); }

// One kernel per format and sign: the element read is inlined, the loops
// and lane rules are shared.
template <u32 VN, u32 VL, bool USN>
void unpackKernel(const Shape& s, const u8* src, const u32* regs, u8* mem) {
  const bool offsetAllowed = VL != 3;
  const u32 mode = regs[kVifMode] & 3;
  constexpr u32 kElemBytes = VL == 3 ? 2 : (VL == 0 ? 4 : VL == 1 ? 2 : 1) * (VN + 1);
  // CL equal to WL makes the targets consecutive, and the last test makes sure they do not wrap.
  // Start 0x3FE with num 4 ends at 0x402, past 0x400, so it takes the loop below.
  if (!s.m && mode == 0 && s.cl == s.wl && VL != 3 && s.start + s.num <= s.wrap + 1) {
    // Direct path: every lane plain.
    u8* dst = mem + s.start * 16;
    if constexpr (VL == 0 && VN == 3) {
      std::memcpy(dst, src, s.num * 16);
    } else {
      for (u32 n = 0; n < s.num; ++n) {
        u32 e[4];
        expand<VN, VL, USN>(src + n * kElemBytes, e);
        storeQuad(dst + n * 16, e);
      }
    }
    return;
  }
  LaneMasks data[4], filler[4];
  // The rules depend only on the row capped at 3, so four sets are enough. Building them once is
  // valid because ROW cannot change during a kernel: MODE 2 never gets here.
  const u32 rows = std::min(s.wl, 4u);
  for (u32 r = 0; r < rows; ++r) {
    data[r] = laneMasks(s, regs, r, true, offsetAllowed);
    if (s.cl < s.wl) filler[r] = laneMasks(s, regs, r, false, offsetAllowed);
  }
  u32 elements = 0;
  for (u32 j = 0; j < s.num; ++j) {
    bool carriesData;
    u32 addr = writeAddress(s, j, carriesData);
    carriesData = carriesData && elements < s.count;
    u32 row = std::min(j % s.wl, 3u);
    const LaneMasks& lm = carriesData ? data[row] : filler[row];
    u32 e[4] = {0, 0, 0, 0};
    // Filler rows do not advance the source, so the next data row continues with the following
    // element.
    if (carriesData) expand<VN, VL, USN>(src + (elements++) * kElemBytes, e);
    u8* q = mem + addr * 16;
    if (lm.plain) {
      storeQuad(q, e);
      continue;
    }
    u32 out[4];
    for (u32 k = 0; k < 4; ++k) {
      out[k] = (e[k] & lm.andMask[k]) + lm.add[k];
      if (lm.protect) out[k] |= readLe32(q + 4 * k) & lm.keep[k];
    }
    storeQuad(q, out);
  }
}

using KernelFn = void (*)(const Shape&, const u8*, const u32*, u8*);
// Indexed by (vl * 4 + vn) * 2 + usn; the undefined formats have none.
constexpr KernelFn kKernels[32] = {
    unpackKernel<0, 0, false>, unpackKernel<0, 0, false>, unpackKernel<1, 0, false>, unpackKernel<1, 0, false>,
    unpackKernel<2, 0, false>, unpackKernel<2, 0, false>, unpackKernel<3, 0, false>, unpackKernel<3, 0, false>,
    unpackKernel<0, 1, false>, unpackKernel<0, 1, true>,  unpackKernel<1, 1, false>, unpackKernel<1, 1, true>,
    unpackKernel<2, 1, false>, unpackKernel<2, 1, true>,  unpackKernel<3, 1, false>, unpackKernel<3, 1, true>,
    unpackKernel<0, 2, false>, unpackKernel<0, 2, true>,  unpackKernel<1, 2, false>, unpackKernel<1, 2, true>,
    unpackKernel<2, 2, false>, unpackKernel<2, 2, true>,  unpackKernel<3, 2, false>, unpackKernel<3, 2, true>,
    nullptr,                   nullptr,                   nullptr,                   nullptr,
    nullptr,                   nullptr,                   unpackKernel<3, 3, false>, unpackKernel<3, 3, false>};

}  // namespace

u32 vifUnpackPayloadBytes(u32 code, u32 cycleReg) {
  // TOPS affects only the start address, so 0 will do for a size. The total is rounded up to a
  // whole word: one V3-16 element is 6 bytes and takes 8.
  Shape s = shapeOf(code, cycleReg, 0);
  return (s.count * s.elemBytes + 3) & ~3u;
}

void vifUnpackGeneral(u32 code, const u8* payload, u32* regs, u8* mem, u32 quadwords) {
  const Shape s = shapeOf(code, regs[kVifCycle], regs[kVifTops], quadwords);
  const u32 mode = regs[kVifMode] & 3;
  const bool undefined = s.vl == 3 && s.vn != 3;
  u32 elements = 0;
  for (u32 j = 0; j < s.num; ++j) {
    bool carriesData;
    u32 addr = writeAddress(s, j, carriesData);
    carriesData = carriesData && elements < s.count;
    u32 row = j % s.wl;
    u8* q = mem + addr * 16;
    const u8* src = payload + elements * s.elemBytes;
    if (carriesData) ++elements;
    // Unmasked and without an offset, an undefined format copies its raw bytes to the start of the
    // quadword and leaves the rest as it was.
    if (carriesData && undefined && !s.m && (mode == 0 || mode == 3)) {
      std::memcpy(q, src, s.elemBytes);
      continue;
    }
    u32 e[4] = {0, 0, 0, 0};
    if (carriesData && !undefined) expandAny(s, src, e);
    u32 out[4];
    for (u32 k = 0; k < 4; ++k) {
      u32 c = maskCode(s, regs[kVifMask], row, k);
      u32 old = readLe32(q + 4 * k);
      // The order matters: mask codes win over everything, then filler takes ROW, then undefined
      // formats keep memory, and only then does the mode apply.
      if (c == 1) out[k] = regs[kVifR0 + k];
      else if (c == 2) out[k] = regs[kVifC0 + std::min(row, 3u)];
      else if (c == 3) out[k] = old;
      else if (!carriesData) out[k] = regs[kVifR0 + k];
      else if (undefined) out[k] = old;
      else if (s.vl == 3 || mode == 0 || mode == 3) out[k] = e[k];
      else {
        out[k] = e[k] + regs[kVifR0 + k];
        // Writing the sum back makes the next element build on it: ROW 1 with elements 5 and 5
        // stores 6, then 11. Masked lanes and filler rows leave ROW alone.
        if (mode == 2) regs[kVifR0 + k] = out[k];
      }
    }
    storeQuad(q, out);
  }
}

void vifUnpack(u32 code, const u8* payload, u32* regs, u8* vuData, u32 quadwords) {
  const Shape s = shapeOf(code, regs[kVifCycle], regs[kVifTops], quadwords);
  // MODE 2 needs ROW updated between elements, which the kernels' prepared lane rules cannot
  // follow, and the undefined formats have null table entries.
  if ((regs[kVifMode] & 3) == 2 || (s.vl == 3 && s.vn != 3)) vifUnpackGeneral(code, payload, regs, vuData, quadwords);
  else kKernels[(s.vl * 4 + s.vn) * 2 + (s.usn ? 1 : 0)](s, payload, regs, vuData);
}

}  // namespace halx::vu
