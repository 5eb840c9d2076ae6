// Upper (FMAC) half of a translated pair. The result is computed into xmm0
// from the registers of before the pair with host AVX arithmetic under the
// unit's rounding mode; an operand the VU would clamp sends the pair to the
// interpreter's own upper executor (a slow path), so the values are the
// interpreter's bit for bit.
#include "vu/jit/vu_jit.h"

namespace halx::vu::jit {

namespace {

constexpr u8 kVpand = 0xDB, kVpandn = 0xDF, kVpor = 0xEB, kVpcmpeqd = 0x76, kVpcmpgtd = 0x66;
constexpr u8 kVaddps = 0x58, kVmulps = 0x59, kVsubps = 0x5C, kVminps = 0x5D, kVmaxps = 0x5F, kVandps = 0x54;
constexpr u8 kVpminud = 0x3B, kVfmadd231ps = 0xB8, kVfnmadd231ps = 0xBC;

struct Fields {
  u8 dest, ft, fs, fd, bc;
  explicit Fields(u32 w)
      : dest((w >> 21) & 15), ft((w >> 16) & 31), fs((w >> 11) & 31), fd((w >> 6) & 31), bc(w & 3) {}
};

// Destination register of the upper result, 0 when nothing is written.
u8 upperDestination(const UpperOp& op, const Fields& f) {
  if (f.dest == 0) return 0;
  switch (op.kind) {
    case UpperKind::Itof:
    case UpperKind::Ftoi:
    case UpperKind::Abs: return f.ft;
    case UpperKind::Nop:
    case UpperKind::Clip:
    case UpperKind::Other: return 0;
    default: return op.toAcc ? 0 : f.fd;
  }
}

bool writesAcc(const UpperOp& op, const Fields& f) { return op.toAcc && f.dest != 0; }

// Host lanes (x = bit 0) outside the VU field.
u8 keptLanes(u8 dest) {
  u8 m = 0;
  for (int k = 0; k < 4; ++k)
    if (!(dest & laneBit(k))) m |= 1 << k;
  return m;
}

}  // namespace

// `value` merged into the 16 bytes at [base + disp] under the VU field.
void BlockBuilder::emitMaskedStore(int value, int base, i32 disp, u8 dest, int scratch) {
  if (dest == 15) {
    e.vmovupsStore(base, disp, value);
  } else if (dest == 8 || dest == 4 || dest == 2 || dest == 1) {
    const u8 lane = dest == 8 ? 0 : dest == 4 ? 1 : dest == 2 ? 2 : 3;
    e.vextractpsMem(base, disp + lane * 4, value, lane);
  } else {
    e.vblendpsMem(scratch, value, base, disp, keptLanes(dest));
    e.vmovupsStore(base, disp, scratch);
  }
}

namespace {

void loadSecond(BlockBuilder& b, int reg, Operand kind, const Fields& f) {
  switch (kind) {
    case Operand::Vector: b.e.vmovupsLoad(reg, rsi, b.vfOff(f.ft)); return;
    case Operand::Broadcast: b.e.vbroadcastssMem(reg, rsi, b.vfOff(f.ft, f.bc)); return;
    case Operand::I: b.e.vbroadcastssMem(reg, rsi, b.off.i); return;
    case Operand::Q: b.e.vbroadcastssMem(reg, rsi, b.off.q); return;
  }
}

// Fast mode's bitwise MAX, MINI and ABS see a whole register clamped when
// any lane has exponent 255, lanes still being written included: while any
// VF write is in flight the interpreter's executor runs on the lanes the
// interpreter would hold.
void emitInFlightCheck(BlockBuilder& b, u32 index) {
  b.e.cmpRegMem64(r13, rsi, b.off.vfReadyMax);
  b.slowPaths.push_back({b.e.jccRel32(kB), 0, index, BlockBuilder::SlowKind::UpperInFlight});
}

void resumeLastSlowPaths(BlockBuilder& b, size_t count) {
  for (size_t k = b.slowPaths.size() - count; k < b.slowPaths.size(); ++k)
    b.slowPaths[k].resumePosition = b.e.position();
}

// xmm4 = lanes of the operands the clamp rule would change (fast mode:
// exponent 255; exact mode: also denormals); nonzero -> slow path.
void emitSpecialCheck(BlockBuilder& b, std::initializer_list<int> operands, u32 index) {
  bool first = true;
  for (int x : operands) {
    if (!b.exact) {
      b.e.vexOp66(kVpand, 3, x, 6);
      b.e.vexOp66(kVpcmpeqd, first ? 4 : 3, 3, 6);
      if (!first) b.e.vexOp66(kVpor, 4, 4, 3);
    } else {
      b.e.vexOp66Mem(kVpand, 3, x, rbp, b.constOff(kAbsMask));
      b.e.vexOp66Mem(kVpcmpgtd, first ? 4 : 0, 3, rbp, b.constOff(kFloatMaxC));
      if (!first) b.e.vexOp66(kVpor, 4, 4, 0);
      b.e.vexOp66(kVpand, 0, x, 6);
      b.e.vexOp66Mem(kVpcmpeqd, 0, 0, rbp, b.constOff(kZero));
      b.e.vexOp66Mem(kVpcmpeqd, 3, 3, rbp, b.constOff(kZero));
      b.e.vexOp66(kVpandn, 0, 3, 0);
      b.e.vexOp66(kVpor, 4, 4, 0);
    }
    first = false;
  }
  b.e.vptest(4, 4);
  b.slowPaths.push_back({b.e.jccRel32(kNe), 0, index});
}

// dst = the clamp rule applied to every lane of x (uses xmm3 and xmm4);
// without the sign when only the magnitude is wanted.
void emitClamp(BlockBuilder& b, int dst, int x, bool keepSign = true) {
  b.e.vexOp66Mem(kVpand, 3, x, rbp, b.constOff(kAbsMask));
  b.e.vexOp38Mem(kVpminud, 3, 3, rbp, b.constOff(kFloatMaxC));
  b.e.vexOp66(kVpand, 4, 3, 6);
  b.e.vexOp66Mem(kVpcmpeqd, 4, 4, rbp, b.constOff(kZero));
  if (!keepSign) {
    b.e.vexOp66(kVpandn, dst, 4, 3);
    return;
  }
  b.e.vexOp66(kVpandn, 3, 4, 3);
  b.e.vexOp66Mem(kVpand, 4, x, rbp, b.constOff(kSignMask));
  b.e.vexOp66(kVpor, dst, 3, 4);
}

// Exact mode keeps host denormals; the VU result is their signed zero.
void emitFlushDenormals(BlockBuilder& b) {
  b.e.vexOp66(kVpand, 3, 0, 6);
  b.e.vexOp66Mem(kVpcmpeqd, 3, 3, rbp, b.constOff(kZero));
  b.e.vexOp66Mem(kVpand, 3, 3, rbp, b.constOff(kAbsMask));
  b.e.vexOp66(kVpandn, 0, 3, 0);
}

}  // namespace

bool BlockBuilder::upperTranslatable(u32 index) const {
  return classifyUpper(unit.decodedPairs[index].upperOp).kind != UpperKind::Other;
}

bool BlockBuilder::upperStagesFlags(u32 index) const {
  const u32 word = unit.decodedPairs[index].upperWord;
  if (!exact || !classifyUpper(unit.decodedPairs[index].upperOp).producesFlags() || ((word >> 21) & 15) == 0) return false;
  return unit.unit == 0 || unit.jitState->liveFlags[index] != 0;
}

void BlockBuilder::emitUpper(u32 index) {
  const u32 word = unit.decodedPairs[index].upperWord;
  const UpperOp op = classifyUpper(unit.decodedPairs[index].upperOp);
  const Fields f(word);
  if (op.kind == UpperKind::Clip) {
    emitSettleFlags();
    emitClip(index);
    return;
  }
  // Flags are staged even when the result goes to vf0; the due slots are
  // committed first, so the new value takes the slot the interpreter picks.
  const bool staged = upperStagesFlags(index);
  if (staged) emitSettleFlags();
  else if (upperDestination(op, f) == 0 && !writesAcc(op, f)) return;
  const size_t firstSlow = slowPaths.size();
  switch (op.kind) {
    case UpperKind::Add:
    case UpperKind::Sub:
    case UpperKind::Mul: {
      e.vmovupsLoad(5, rsi, vfOff(f.fs));
      loadSecond(*this, 1, op.second, f);
      emitSpecialCheck(*this, {5, 1}, index);
      const u8 opcode = op.kind == UpperKind::Add ? kVaddps : op.kind == UpperKind::Sub ? kVsubps : kVmulps;
      e.vexOpPs(opcode, 0, 5, 1);
      break;
    }
    case UpperKind::Madd:
    case UpperKind::Msub:
    case UpperKind::OpMsub:
    case UpperKind::OpMula: {
      const bool outer = op.kind == UpperKind::OpMsub || op.kind == UpperKind::OpMula;
      e.vmovupsLoad(5, rsi, vfOff(f.fs));
      loadSecond(*this, 1, op.second, f);
      if (op.kind != UpperKind::OpMula) e.vmovupsLoad(2, rsi, off.acc);
      if (op.kind == UpperKind::OpMula) emitSpecialCheck(*this, {5, 1}, index);
      else emitSpecialCheck(*this, {5, 1, 2}, index);
      if (outer) {
        e.vpermilps(5, 5, 0xC9);
        e.vpermilps(1, 1, 0xD2);
      }
      if (op.kind == UpperKind::OpMula) {
        e.vexOpPs(kVmulps, 0, 5, 1);
      } else {
        e.vexOpPs(0x28 /* vmovaps */, 0, 0, 2);
        e.vexOp38(op.kind == UpperKind::Madd ? kVfmadd231ps : kVfnmadd231ps, 0, 5, 1);
      }
      if (outer) {
        e.vblendpsMem(0, 0, rbp, constOff(kZero), 8);  // lane w of the outer products is +0
      }
      break;
    }
    case UpperKind::Max:
    case UpperKind::Mini:
      e.vmovupsLoad(5, rsi, vfOff(f.fs));
      loadSecond(*this, 1, op.second, f);
      if (exact) {
        emitClamp(*this, 5, 5);
        emitClamp(*this, 1, 1);
        e.vexOpPs(op.kind == UpperKind::Max ? kVmaxps : kVminps, 0, 5, 1);
        return;
      }
      // Fast mode: raw lanes unless a register holds exponent 255 (the
      // broadcast register counts whole); the compare reads denormals as
      // zero and the winner keeps its bits.
      // I is always read clamped.
      if (op.second == Operand::Broadcast) e.vmovupsLoad(2, rsi, vfOff(f.ft));
      if (op.second == Operand::I) emitClamp(*this, 1, 1);
      emitInFlightCheck(*this, index);
      emitSpecialCheck(*this,
                       op.second == Operand::Broadcast ? std::initializer_list<int>{5, 2}
                       : op.second == Operand::I       ? std::initializer_list<int>{5}
                                                       : std::initializer_list<int>{5, 1},
                       index);
      e.vcmpps(3, 5, 1, op.kind == UpperKind::Max ? 0x0E : 0x01);
      e.vexOp66(kVpand, 4, 5, 3);
      e.vexOp66(kVpandn, 0, 3, 1);
      e.vexOp66(kVpor, 0, 0, 4);
      resumeLastSlowPaths(*this, 2);
      return;
    case UpperKind::Itof:
      e.vmovupsLoad(5, rsi, vfOff(f.fs));
      e.vcvtdq2ps(0, 5);
      if (f.bc) e.vexOpPsMem(kVmulps, 0, 0, rbp, constOff(kItofScale0 + f.bc));
      return;
    case UpperKind::Ftoi:
      e.vmovupsLoad(1, rsi, vfOff(f.fs));
      if (f.bc) e.vexOpPsMem(kVmulps, 1, 1, rbp, constOff(kFtoiScale0 + f.bc));
      e.vexOpPsMem(kVandps, 2, 1, rbp, constOff(kAbsMask));
      e.vexOpPsMem(0xC2, 2, 2, rbp, constOff(kFtoiBound));
      e.byte(1);  // predicate: less than
      e.vmovmskps(rax, 2);
      e.cmpImm32(rax, 15);
      slowPaths.push_back({e.jccRel32(kNe), 0, index});
      e.vcvttps2dq(0, 1);
      slowPaths.back().resumePosition = e.position();
      return;
    case UpperKind::Abs:
      e.vmovupsLoad(5, rsi, vfOff(f.fs));
      if (exact) {
        emitClamp(*this, 0, 5, false);
        return;
      }
      emitInFlightCheck(*this, index);
      emitSpecialCheck(*this, {5}, index);
      e.vexOpPsMem(kVandps, 0, 5, rbp, constOff(kAbsMask));
      resumeLastSlowPaths(*this, 2);
      return;
    default: return;
  }
  if (staged) {
    emitFlagStaging(op, f.dest, index);
    for (size_t n = firstSlow; n < slowPaths.size(); ++n) {
      slowPaths[n].kind = SlowKind::UpperStaged;
      slowPaths[n].resumePosition = e.position();
    }
    return;
  }
  if (exact) emitFlushDenormals(*this);
  slowPaths.back().resumePosition = e.position();
}

void BlockBuilder::emitUpperWriteBack(u32 index) {
  const u32 word = unit.decodedPairs[index].upperWord;
  const UpperOp op = classifyUpper(unit.decodedPairs[index].upperOp);
  const Fields f(word);
  if (writesAcc(op, f)) emitMaskedStore(0, rsi, off.acc, f.dest, 3);
  else if (u8 reg = upperDestination(op, f)) emitMaskedStore(0, rsi, vfOff(reg), f.dest, 3);
}

Vec4* upperResultRegister(VectorUnit& u, u32 upper) {
  const UpperOp op = classifyUpper(upper);
  return op.toAcc ? &u.acc : &u.vf[upperDestination(op, Fields(upper))];
}

void BlockBuilder::emitSlowPath(const SlowPath& path) {
  if (path.kind >= SlowKind::FdivCommit) return emitFdivSlowPath(path);  // and EfuSync
  if (path.kind >= SlowKind::XgkickSync) return emitXgkickSlowPath(path);
  const auto fn = path.kind == SlowKind::Upper           ? &jitUpperSlow
                  : path.kind == SlowKind::UpperStaged   ? &jitUpperStaged
                  : path.kind == SlowKind::UpperInFlight ? &jitUpperInFlight
                                                         : &jitLowerStaged;
  emitHelperCall(reinterpret_cast<const void*>(fn), path.pairIndex, path.kind != SlowKind::Lower);
}

}  // namespace halx::vu::jit
