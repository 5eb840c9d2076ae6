// Immediate executor of upper (FMAC) instructions.
#include "vu/vector_unit.h"

namespace velquor::vu {

namespace {

constexpr float kItofScale[4] = {1.0f, 0.0625f, 0.000244140625f, 0.000030517578125f};
constexpr float kFtoiScale[4] = {1.0f, 16.0f, 4096.0f, 32768.0f};

Vec4 broadcast(u32 v) { return Vec4{{v, v, v, v}}; }

Vec4 arith(const FmacOperands& ops) {
  Vec4 r;
  for (int k = 0; k < 4; ++k) {
    if (ops.outerProduct && k == 3) {
      r[k] = 0;
      continue;
    }
    float a = f32(ops.a[k]), b = f32(ops.b[k]);
    switch (ops.kind) {
      case FmacKind::Add: r[k] = floatToBits(a + b); break;
      case FmacKind::Sub: r[k] = floatToBits(a - b); break;
      case FmacKind::Mul: r[k] = floatToBits(a * b); break;
      case FmacKind::Madd: r[k] = fusedMulAdd(ops.accIn[k], ops.a[k], ops.b[k], false); break;
      case FmacKind::Msub: r[k] = fusedMulAdd(ops.accIn[k], ops.a[k], ops.b[k], true); break;
      default: r[k] = 0; break;
    }
  }
  return r;
}

void storeMasked(Vec4& dst, const Vec4& v, u8 mask) {
  for (int k = 0; k < 4; ++k)
    if (mask & laneBit(k)) dst[k] = v[k];
}

}  // namespace

// Flags first (exact mode), then the normalised lanes; mask 0 does nothing.
static bool finishUpperResult(VectorUnit& vu, Vec4& value, u8 mask, const FmacOperands& ops) {
  if (mask == 0) return false;
  if (vu.exactFlags && vu.upperFlagsLive) {
    u8 flags[4];
    computeLaneFlags(ops, value, mask, flags);
    vu.queueFlagSlot(flags, mask, productStatus(ops, mask));
  } else if (vu.exactFlags || exponentOf(value[0]) == 255 || exponentOf(value[1]) == 255 ||
             exponentOf(value[2]) == 255 || exponentOf(value[3]) == 255) {
    // Exact mode keeps denormals in the host, so they are cleared here too.
    value = clampVector(value);
  }
  return true;
}

void VectorUnit::storeUpperVf(u8 reg, Vec4 value, u8 mask, const FmacOperands& ops) {
  if (finishUpperResult(*this, value, mask, ops) && reg != 0) storeMasked(vf[reg], value, mask);
}

void VectorUnit::storeUpperAcc(Vec4 value, u8 mask, const FmacOperands& ops) {
  if (finishUpperResult(*this, value, mask, ops)) storeMasked(acc, value, mask);
}

void VectorUnit::executeUpper(u32 upper) {
  upperWord = upper;
  const u32 funct = upper & 0x3F;
  const u8 dest = (upper >> 21) & 15;
  const u8 ft = (upper >> 16) & 31;
  const u8 fs = (upper >> 11) & 31;
  const u8 fd = (upper >> 6) & 31;
  const u32 bc = upper & 3;

  // Fast mode clamps a register only when a lane has exponent 255; other
  // denormals reach the host (which reads them as zero) or pass bitwise.
  auto operand = [&](const Vec4& v) {
    if (exactFlags) return clampVector(v);
    for (int k = 0; k < 4; ++k)
      if (exponentOf(v[k]) == 255) return clampVector(v);
    return v;
  };
  const Vec4 a = operand(vf[fs]);
  const Vec4 bFull = operand(vf[ft]);
  const u32 bcLane = bFull[bc];
  const u32 qv = clampFloat(q), iv = clampFloat(i);
  const Vec4 accIn = operand(acc);

  // Second operand by the form: 0 bc, 1 Q, 2 I, 3 full register.
  auto second = [&](int form) {
    switch (form) {
      case 0: return broadcast(bcLane);
      case 1: return broadcast(qv);
      case 2: return broadcast(iv);
      default: return bFull;
    }
  };
  auto runArith = [&](FmacKind kind, int form, bool toAcc, u8 dstReg) {
    FmacOperands ops;
    ops.kind = kind;
    ops.a = a;
    ops.b = second(form);
    ops.accIn = accIn;
    ops.accumulating = ops.productFlags = (kind == FmacKind::Madd || kind == FmacKind::Msub);
    Vec4 res = arith(ops);
    if (toAcc) storeUpperAcc(res, dest, ops);
    else storeUpperVf(dstReg, res, dest, ops);
  };
  auto runMinMax = [&](bool isMax, int form) {
    if (fd == 0 || dest == 0) return;
    Vec4 b = second(form), res;
    for (int k = 0; k < 4; ++k) {
      float x = f32(a[k]), y = f32(b[k]);
      bool takeA = isMax ? (x > y) : (x < y);
      res[k] = takeA ? a[k] : b[k];
    }
    storeMasked(vf[fd], res, dest);
  };

  if (funct < 0x3C) {
    static constexpr FmacKind kBcKinds[7] = {FmacKind::Add, FmacKind::Sub,  FmacKind::Madd,
                                             FmacKind::Msub, FmacKind::None, FmacKind::None,
                                             FmacKind::Mul};
    if (funct < 0x1C) {
      u32 group = funct >> 2;
      if (group == 4 || group == 5) runMinMax(group == 4, 0);
      else runArith(kBcKinds[group], 0, false, fd);
      return;
    }
    switch (funct) {
      case 0x1C: runArith(FmacKind::Mul, 1, false, fd); return;
      case 0x1D: runMinMax(true, 2); return;
      case 0x1E: runArith(FmacKind::Mul, 2, false, fd); return;
      case 0x1F: runMinMax(false, 2); return;
      case 0x20: runArith(FmacKind::Add, 1, false, fd); return;
      case 0x21: runArith(FmacKind::Madd, 1, false, fd); return;
      case 0x22: runArith(FmacKind::Add, 2, false, fd); return;
      case 0x23: runArith(FmacKind::Madd, 2, false, fd); return;
      case 0x24: runArith(FmacKind::Sub, 1, false, fd); return;
      case 0x25: runArith(FmacKind::Msub, 1, false, fd); return;
      case 0x26: runArith(FmacKind::Sub, 2, false, fd); return;
      case 0x27: runArith(FmacKind::Msub, 2, false, fd); return;
      case 0x28: runArith(FmacKind::Add, 3, false, fd); return;
      case 0x29: runArith(FmacKind::Madd, 3, false, fd); return;
      case 0x2A: runArith(FmacKind::Mul, 3, false, fd); return;
      case 0x2B: runMinMax(true, 3); return;
      case 0x2C: runArith(FmacKind::Sub, 3, false, fd); return;
      case 0x2D: runArith(FmacKind::Msub, 3, false, fd); return;
      case 0x2E: {
        FmacOperands ops;
        ops.kind = FmacKind::Msub;
        ops.a = Vec4{{a[1], a[2], a[0], 0}};
        ops.b = Vec4{{bFull[2], bFull[0], bFull[1], 0}};
        ops.accIn = accIn;
        ops.accumulating = ops.productFlags = ops.outerProduct = true;
        storeUpperVf(fd, arith(ops), dest, ops);
        return;
      }
      case 0x2F: runMinMax(false, 3); return;
      default: reportReservedInstruction(true, upper); return;
    }
  }

  const u32 index = (((upper >> 6) & 0x1F) << 2) | (upper & 3);
  if (index < 0x10 || (index >= 0x18 && index < 0x1C)) {
    static constexpr FmacKind kAccKinds[7] = {FmacKind::Add, FmacKind::Sub, FmacKind::Madd,
                                              FmacKind::Msub, FmacKind::None, FmacKind::None,
                                              FmacKind::Mul};
    runArith(kAccKinds[index >> 2], 0, true, 0);
    return;
  }
  if (index < 0x14) {  // ITOF
    if (ft == 0 || dest == 0) return;
    Vec4 res;
    for (int k = 0; k < 4; ++k) {
      float v = static_cast<float>(static_cast<i32>(vf[fs][k]));
      if (bc) v *= kItofScale[bc];
      res[k] = floatToBits(v);
    }
    storeMasked(vf[ft], res, dest);
    return;
  }
  if (index < 0x18) {  // FTOI
    if (ft == 0 || dest == 0) return;
    Vec4 res;
    float prod[4];
    bool outOfRange = false;
    for (int k = 0; k < 4; ++k) {
      prod[k] = f32(a[k]) * kFtoiScale[bc];
      if (prod[k] >= 2147483520.0f || prod[k] <= -2147483520.0f) outOfRange = true;
    }
    for (int k = 0; k < 4; ++k) {
      if (!outOfRange) {
        res[k] = static_cast<u32>(static_cast<i32>(prod[k]));
        continue;
      }
      double x = static_cast<double>(f32(a[k])) * static_cast<double>(kFtoiScale[bc]);
      if (x >= 2147483647.0) res[k] = 0x7FFFFFFF;
      else if (x > -2147483648.0) res[k] = static_cast<u32>(static_cast<i32>(x));
      else res[k] = 0x80000000u;
    }
    storeMasked(vf[ft], res, dest);
    return;
  }
  switch (index) {
    case 0x1C: runArith(FmacKind::Mul, 1, true, 0); return;
    case 0x1D: {
      if (ft == 0 || dest == 0) return;
      Vec4 res;
      for (int k = 0; k < 4; ++k) res[k] = a[k] & 0x7FFFFFFF;
      storeMasked(vf[ft], res, dest);
      return;
    }
    case 0x1E: runArith(FmacKind::Mul, 2, true, 0); return;
    case 0x1F: queueClipJudgement(clipJudgement(vf[fs], vf[ft][3])); return;
    case 0x20: runArith(FmacKind::Add, 1, true, 0); return;
    case 0x21: runArith(FmacKind::Madd, 1, true, 0); return;
    case 0x22: runArith(FmacKind::Add, 2, true, 0); return;
    case 0x23: runArith(FmacKind::Madd, 2, true, 0); return;
    case 0x24: runArith(FmacKind::Sub, 1, true, 0); return;
    case 0x25: runArith(FmacKind::Msub, 1, true, 0); return;
    case 0x26: runArith(FmacKind::Sub, 2, true, 0); return;
    case 0x27: runArith(FmacKind::Msub, 2, true, 0); return;
    case 0x28: runArith(FmacKind::Add, 3, true, 0); return;
    case 0x29: runArith(FmacKind::Madd, 3, true, 0); return;
    case 0x2A: runArith(FmacKind::Mul, 3, true, 0); return;
    case 0x2C: runArith(FmacKind::Sub, 3, true, 0); return;
    case 0x2D: runArith(FmacKind::Msub, 3, true, 0); return;
    case 0x2E: {
      FmacOperands ops;
      ops.kind = FmacKind::Mul;
      ops.a = Vec4{{a[1], a[2], a[0], 0}};
      ops.b = Vec4{{bFull[2], bFull[0], bFull[1], 0}};
      ops.accumulating = ops.outerProduct = true;
      storeUpperAcc(arith(ops), dest, ops);
      return;
    }
    case 0x2F:
    case 0x30: return;
    default: reportReservedInstruction(true, upper); return;
  }
}

}  // namespace velquor::vu
