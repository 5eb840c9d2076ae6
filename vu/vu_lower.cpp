// Immediate executor of lower instructions, FDIV and the elementary functions.
#include <cmath>

#include "vu/vector_unit.h"

namespace velquor::vu {

namespace {

u32 wrapOffset(i64 byteOffset, u32 size) {
  if ((size & (size - 1)) == 0) return static_cast<u32>(byteOffset) & (size - 1);
  i64 m = byteOffset % static_cast<i64>(size);
  return static_cast<u32>(m < 0 ? m + size : m);
}

int selectedLane(u8 dest) {
  if (dest & 8) return 0;
  if (dest & 4) return 1;
  if (dest & 2) return 2;
  return 3;
}

float mulAdd(float acc, float a, float b) { return f32(fusedMulAdd(floatToBits(acc), floatToBits(a), floatToBits(b), false)); }

float arctanSeries(float t) {
  float h = t * t;
  float a = f32(0xBB84D7E7);
  static constexpr u32 kCoeff[7] = {0x3CB31652, 0xBD6501C4, 0x3DC577DF, 0xBE05FE6D,
                                    0x3E4C40A6, 0xBEAAA61C, 0x3F7FFFF5};
  for (u32 c : kCoeff) a = mulAdd(f32(c), a, h);
  return mulAdd(f32(0x3F490FDB), a, t);
}

// atan(num/den) through the series on (num - den) / (num + den).
u32 arctanOfRatio(float num, float den) {
  float sum = num + den;
  if (sum == 0.0f) return 0xBF490FDB;  // num/den = -1
  return floatToBits(arctanSeries((num - den) / sum));
}

}  // namespace

void VectorUnit::executeLower(u32 lower, u8* data, u32 size) {
  if (lower == 0 || lower == 0x8000033C) return;
  if (lower >= 0x82000000u) {
    reportReservedInstruction(false, lower);
    return;
  }
  const u32 op = lower >> 25;
  const u8 dest = (lower >> 21) & 15;
  const u8 ft = (lower >> 16) & 31, fs = (lower >> 11) & 31;
  const u8 it = ft & 15, is = fs & 15;
  const u8 id = (lower >> 6) & 15;
  const int fsf = (lower >> 21) & 3, ftf = (lower >> 23) & 3;
  const i32 imm11 = static_cast<i32>(lower << 21) >> 21;
  const bool haveData = data && size >= 16;

  auto setVi = [&](u8 reg, i64 value) {
    if (reg) vi[reg] = static_cast<i16>(static_cast<u16>(value));
  };
  auto writeVf = [&](u8 reg, const Vec4& v) {
    if (reg == 0) return;
    for (int k = 0; k < 4; ++k)
      if (dest & laneBit(k)) vf[reg][k] = v[k];
  };
  auto loadQuad = [&](u32 off, Vec4& out) {
    if (!haveData || static_cast<u64>(off) + 16 > size) return false;
    for (int k = 0; k < 4; ++k) out[k] = readLe32(data + off + 4 * k);
    return true;
  };
  auto storeVf = [&](u32 off, const Vec4& v) {
    if (!haveData) return;
    if (dest == 15 && !xgkickActive && !storeSlotsBusy && data == dataMemory) {
      if (static_cast<u64>(off) + 16 <= size)
        for (int k = 0; k < 4; ++k) writeLe32(data + off + 4 * k, v[k]);
      return;
    }
    storeQuad(off, v, dest);
  };
  auto branch = [&](u32 target) {
    branchPending = true;
    branchTarget = target & pcMask();
    branchDelay = 1;
  };
  auto relTarget = [&] { return static_cast<u32>(static_cast<i32>(pc) + 8 + imm11 * 8); };
  auto bi = [&](u8 reg) { return static_cast<i16>(readViBypassed(reg)); };

  switch (op) {
    case 0x00: {  // LQ
      Vec4 v;
      if (loadQuad(wrapOffset((static_cast<i64>(vi[is]) + imm11) * 16, size), v)) writeVf(ft, v);
      return;
    }
    case 0x01:  // SQ
      storeVf(wrapOffset((static_cast<i64>(vi[it]) + imm11) * 16, size), vf[fs]);
      return;
    case 0x04: {  // ILW
      Vec4 v;
      if (loadQuad(wrapOffset((static_cast<i64>(vi[is]) + imm11) * 16, size), v))
        setVi(it, static_cast<i16>(v[selectedLane(dest)]));
      return;
    }
    case 0x05: {  // ISW
      if (!haveData) return;
      u32 v = static_cast<u32>(vi[it]) & 0xFFFF;
      storeQuad(wrapOffset((static_cast<i64>(vi[is]) + imm11) * 16, size), Vec4{{v, v, v, v}}, dest);
      return;
    }
    case 0x08:
    case 0x09: {
      i32 imm15 = static_cast<i32>((((lower >> 21) & 0xF) << 11) | (lower & 0x7FF));
      setVi(it, op == 0x08 ? vi[is] + imm15 : vi[is] - imm15);
      return;
    }
    case 0x10: vi[1] = ((clip ^ lower) & 0xFFFFFF) == 0; return;
    case 0x11: queueClipWrite(lower & 0xFFFFFF); return;
    case 0x12: vi[1] = (clip & lower & 0xFFFFFF) != 0; return;
    case 0x13: vi[1] = ((lower | clip) & 0xFFFFFF) == 0xFFFFFF; return;
    case 0x14:
    case 0x15:
    case 0x16:
    case 0x17: {
      u32 imm12 = (((lower >> 21) & 1) << 11) | (lower & 0x7FF);
      if (op == 0x14) setVi(it, (status & 0xFFF) == imm12);
      else if (op == 0x15) queueStatusWrite(imm12);
      else if (op == 0x16) setVi(it, status & imm12);
      else setVi(it, (status & 0xFFF) | imm12);
      return;
    }
    case 0x18: setVi(it, (static_cast<u32>(vi[is]) & 0xFFFF) == (mac & 0xFFFF)); return;
    case 0x1A: setVi(it, static_cast<u32>(vi[is]) & 0xFFFF & mac); return;
    case 0x1B: setVi(it, (static_cast<u32>(vi[is]) & 0xFFFF) | mac); return;
    case 0x1C: setVi(it, clip & 0xFFF); return;
    case 0x20: branch(relTarget()); return;
    case 0x21:
      setVi(it, (pc + 16) / 8);
      branch(relTarget());
      return;
    case 0x24: branch((readViBypassed(is) & 0xFFFF) * 8); return;
    case 0x25: {
      u32 target = (readViBypassed(is) & 0xFFFF) * 8;
      setVi(it, (pc + 16) / 8);
      branch(target);
      return;
    }
    case 0x28: if (bi(is) == bi(it)) branch(relTarget()); return;
    case 0x29: if (bi(is) != bi(it)) branch(relTarget()); return;
    case 0x2C: if (bi(is) < 0) branch(relTarget()); return;
    case 0x2D: if (bi(is) > 0) branch(relTarget()); return;
    case 0x2E: if (bi(is) <= 0) branch(relTarget()); return;
    case 0x2F: if (bi(is) >= 0) branch(relTarget()); return;
    case 0x40: break;
    default: reportReservedInstruction(false, lower); return;
  }

  const u32 funct = lower & 0x3F;
  if (funct < 0x3C) {
    switch (funct) {
      case 0x30: setVi(id, vi[is] + vi[it]); return;
      case 0x31: setVi(id, vi[is] - vi[it]); return;
      case 0x32: setVi(it, vi[is] + (static_cast<i32>(lower << 21) >> 27)); return;
      case 0x34: setVi(id, vi[is] & vi[it]); return;
      case 0x35: setVi(id, vi[is] | vi[it]); return;
      default: reportReservedInstruction(false, lower); return;
    }
  }
  const u32 index = (((lower >> 6) & 0x1F) << 2) | (lower & 3);
  const bool vu1Only = index == 0x64 || index == 0x6C || (index >= 0x70 && index <= 0x7E);
  if (vu1Only && unit != 1) {
    reportReservedInstruction(false, lower);
    return;
  }
  const u32 fsLane = clampFloat(vf[fs][fsf]);
  const u32 ftLane = clampFloat(vf[ft][ftf]);
  switch (index) {
    case 0x30: writeVf(ft, vf[fs]); return;
    case 0x31: writeVf(ft, Vec4{{vf[fs][1], vf[fs][2], vf[fs][3], vf[fs][0]}}); return;
    case 0x34:
    case 0x36: {  // LQI, LQD
      if (index == 0x36 && is) setVi(is, vi[is] - 1);
      Vec4 v;
      if (loadQuad(wrapOffset(static_cast<i64>(static_cast<u32>(vi[is]) & 0xFFFF) * 16, size), v))
        writeVf(ft, v);
      if (index == 0x34 && is) setVi(is, vi[is] + 1);
      return;
    }
    case 0x35:
    case 0x37: {  // SQI, SQD
      if (index == 0x37 && it) setVi(it, vi[it] - 1);
      storeVf(wrapOffset(static_cast<i64>(static_cast<u32>(vi[it]) & 0xFFFF) * 16, size), vf[fs]);
      if (index == 0x35 && it) setVi(it, vi[it] + 1);
      return;
    }
    case 0x38: {  // DIV
      float a = f32(fsLane), b = f32(ftLane);
      if (b != 0.0f) {
        startFdiv(clampFloat(floatToBits(a / b)), 7, 0);
      } else {
        u32 sign = (fsLane ^ ftLane) & 0x80000000u;
        startFdiv(sign | kFloatMax, 7, a != 0.0f ? 0x20 : 0x10);
      }
      return;
    }
    case 0x39: {  // SQRT
      float b = f32(ftLane);
      startFdiv(floatToBits(std::sqrt(f32(ftLane & 0x7FFFFFFF))), 7, b < 0.0f ? 0x10 : 0);
      return;
    }
    case 0x3A: {  // RSQRT
      float a = f32(fsLane), b = f32(ftLane);
      float root = std::sqrt(f32(ftLane & 0x7FFFFFFF));
      if (root != 0.0f)
        startFdiv(floatToBits(a / root), 13, b < 0.0f ? 0x10 : 0);
      else
        startFdiv((fsLane & 0x80000000u) | kFloatMax, 13, a != 0.0f ? 0x20 : 0x10);
      return;
    }
    case 0x3B: return;  // WAITQ: the stall rule does the waiting
    case 0x3C: setVi(it, vf[fs][fsf] & 0xFFFF); return;
    case 0x3D: {
      u32 v = static_cast<u32>(static_cast<i32>(static_cast<i16>(vi[is])));
      writeVf(ft, Vec4{{v, v, v, v}});
      return;
    }
    case 0x3E: {  // ILWR
      Vec4 v;
      if (loadQuad(wrapOffset(static_cast<i64>(static_cast<u32>(vi[is]) & 0xFFFF) * 16, size), v))
        setVi(it, static_cast<i16>(v[selectedLane(dest)]));
      return;
    }
    case 0x3F: {  // ISWR
      if (!haveData) return;
      u32 v = static_cast<u32>(vi[it]) & 0xFFFF;
      storeQuad(wrapOffset(static_cast<i64>(static_cast<u32>(vi[is]) & 0xFFFF) * 16, size),
                Vec4{{v, v, v, v}}, dest);
      return;
    }
    case 0x40:
      r = ((r & 0x3FFFFF) << 1) | (((r >> 4) ^ (r >> 22)) & 1) | 0x3F800000;
      writeVf(ft, Vec4{{r, r, r, r}});
      return;
    case 0x41: writeVf(ft, Vec4{{r, r, r, r}}); return;
    case 0x42: r = (vf[fs][fsf] & 0x7FFFFF) | 0x3F800000; return;
    case 0x43: r = ((vf[fs][fsf] ^ r) & 0x7FFFFF) | 0x3F800000; return;
    case 0x64: writeVf(ft, Vec4{{p, p, p, p}}); return;
    case 0x68: setVi(it, top & 0x3FF); return;
    case 0x69: setVi(it, itop & 0x3FF); return;
    case 0x6C:
      if (unit == 1 && dataMemory && dataSize >= 16) {
        xgkickStart = wrapOffset(static_cast<i64>(static_cast<u32>(vi[is]) & 0xFFFF) * 16, dataSize);
        xgkickActive = true;
        xgkickEop = false;
        xgkickPacketSize = xgkickCopied = xgkickTagEnd = 0;
        xgkickStartCycle = cycle;
        xgkickCredit = 1;
      }
      return;
    default: break;
  }

  // Elementary functions (VU1).
  const float x = f32(clampFloat(vf[fs][0])), y = f32(clampFloat(vf[fs][1]));
  const float z = f32(clampFloat(vf[fs][2])), w = f32(clampFloat(vf[fs][3]));
  const float v = f32(fsLane);
  auto sumSquares = [&] { return mulAdd(mulAdd(x * x, y, y), z, z); };
  switch (index) {
    case 0x70: queueEfuResult(floatToBits(sumSquares()), 11); return;
    case 0x71: {
      float s = sumSquares();
      queueEfuResult(floatToBits(s != 0.0f ? 1.0f / s : s), 18);
      return;
    }
    case 0x72: queueEfuResult(floatToBits(std::sqrt(sumSquares())), 18); return;
    case 0x73: {
      float root = std::sqrt(sumSquares());
      queueEfuResult(floatToBits(root != 0.0f ? 1.0f / root : root), 24);
      return;
    }
    case 0x74: queueEfuResult(x == 0.0f ? 0 : arctanOfRatio(y, x), 54); return;
    case 0x75: queueEfuResult(x == 0.0f ? 0 : arctanOfRatio(z, x), 54); return;
    case 0x76: queueEfuResult(floatToBits((w + z) + (y + x)), 12); return;
    case 0x78: queueEfuResult(floatToBits(v >= 0.0f ? std::sqrt(v) : v), 12); return;
    case 0x79: {
      float res = v;
      if (v >= 0.0f) {
        float root = std::sqrt(v);
        res = root != 0.0f ? 1.0f / root : root;
      }
      queueEfuResult(floatToBits(res), 18);
      return;
    }
    case 0x7A: queueEfuResult(floatToBits(v != 0.0f ? 1.0f / v : v), 12); return;
    case 0x7B: return;  // WAITP: the stall rule does the waiting
    case 0x7C: {
      float h = v * v;
      float s = f32(0x362E9C14);
      s = mulAdd(f32(0xB94FB21F), s, h);
      s = mulAdd(f32(0x3C08873E), s, h);
      s = mulAdd(f32(0xBE2AAAA4), s, h);
      s = mulAdd(1.0f, s, h);
      queueEfuResult(floatToBits(s * v), 29);
      return;
    }
    case 0x7D: queueEfuResult(arctanOfRatio(v, 1.0f), 54); return;
    case 0x7E: {
      float e = f32(0x353961AC);
      static constexpr u32 kCoeff[5] = {0x36B63510, 0x3933E553, 0x3B29D3FF, 0x3D0007F4, 0x3E7FFFA8};
      for (u32 c : kCoeff) e = mulAdd(f32(c), e, v);
      e = mulAdd(1.0f, e, v);
      float q2 = (e * e) * (e * e);
      queueEfuResult(q2 != 0.0f ? floatToBits(1.0f / q2) : kFloatMax, 44);
      return;
    }
    default: reportReservedInstruction(false, lower); return;
  }
}

}  // namespace velquor::vu
