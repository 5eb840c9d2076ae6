// Flag values queued by translated code: the MAC and status values of
// exact-flags mode, CLIP judgements, FCSET and FSSET. An upper result whose
// flags a later pair reads gets them computed inline and queued into the
// unit's flag slots exactly as the interpreter's queue would: same slot (the
// lowest free one after the due slots are committed), same due and issue
// cycles, same values. Only the plain upper cases are judged inline:
// every written lane normal and below the largest float, or an exact zero
// of an addition, subtraction or product whose operands cannot underflow;
// anything else (overflow, underflow, the largest float, zero results of a
// multiply-accumulate, non-zero factors outside the safe exponent window, no
// free slot) runs the interpreter's executor through the staging helper.
#include <cstddef>

#include "vu/jit/vu_jit.h"
#include "vu/vu_float.h"

namespace halx::vu::jit {

namespace {

constexpr u8 kVpand = 0xDB, kVpcmpeqd = 0x76, kVpcmpgtd = 0x66, kVpxor = 0xEF;

// Host lanes (x = bit 0) written by the VU field `dest`.
u8 hostLanes(u8 dest) {
  u8 m = 0;
  for (int k = 0; k < 4; ++k)
    if (dest & laneBit(k)) m |= 1 << k;
  return m;
}

}  // namespace

void fillFlagTables(VuJitCode& c, const VectorUnit& unit) {
  for (u32 n = 0; n < 256; ++n) {
    const u32 zero = n & 15, sign = n >> 4;
    u32 mac = 0;
    for (int k = 0; k < 4; ++k) {
      if (zero & (1u << k)) mac |= 1u << (3 - k);
      if (sign & (1u << k)) mac |= 1u << (7 - k);
    }
    c.flagMac[n] = static_cast<u16>(mac);
    c.flagStatus[n] = static_cast<u16>((zero ? kFlagZ : 0) | (sign ? kFlagS : 0));
    if (n < 8) c.clipSpread[n] = static_cast<u16>((n & 1) | (n & 2) << 1 | (n & 4) << 2);
    const u32 free = ~n & 0xFF;
    if (free == 0) continue;
    const int k = __builtin_ctz(free);
    c.freeSlotOffset[n] = static_cast<u16>(offsetIn(&unit.flagSlots[0], unit.flagSlots[k]));
    c.freeSlotBit[n] = static_cast<u16>(1u << k);
  }
}

namespace {

// The pieces of the inline MAC and status rule, each leaving its lane masks
// (x = bit 0) in fixed registers.
struct FlagRule {
  BlockBuilder& b;
  VuCodeEmitter& e;
  const u32 index;

  void slow(int cc) { b.slowPaths.push_back({e.jccRel32(cc), 0, index, BlockBuilder::SlowKind::UpperStaged}); }

  // Result xmm0: ecx = lanes denormal or at least the largest float, r8d = zero lanes.
  void resultLanes() {
    e.vexOp66Mem(kVpand, 3, 0, rbp, b.constOff(kAbsMask));
    e.vmovupsLoad(2, rbp, b.constOff(kMinNormal));
    e.vexOp66(kVpcmpgtd, 2, 2, 3);
    e.vmovmskps(rcx, 2);
    e.vexOp66Mem(kVpcmpgtd, 2, 3, rbp, b.constOff(kFloatMaxLess1));
    e.vmovmskps(rdx, 2);
    e.vexOp66Mem(kVpcmpeqd, 2, 3, rbp, b.constOff(kZero));
    e.vmovmskps(r8, 2);
    e.xorReg32(rcx, r8);
    e.orReg32(rcx, rdx);
  }

  // Operand lanes of `xmm` inside the exponent window and with a zero exponent.
  void operandLanes(int xmm, int window, int zeroExp) {
    e.vexOp66(kVpand, 3, xmm, 6);
    e.vexOp66Mem(kVpcmpgtd, 2, 3, rbp, b.constOff(kScreenLow));
    e.vmovupsLoad(4, rbp, b.constOff(kScreenHigh));
    e.vexOp66(kVpcmpgtd, 4, 4, 3);
    e.vexOp66(kVpand, 2, 2, 4);
    e.vmovmskps(window, 2);
    e.vexOp66Mem(kVpcmpeqd, 2, 3, rbp, b.constOff(kZero));
    e.vmovmskps(zeroExp, 2);
  }

  // Operands xmm5 and xmm1: r9d = lanes where each is zero or inside the
  // window, r11d = lanes with a zero operand.
  void safeOperands() {
    operandLanes(5, r9, r11);
    operandLanes(1, r10, rdx);
    e.orReg32(r9, r11);
    e.orReg32(r10, rdx);
    e.andReg32(r9, r10);
    e.orReg32(r11, rdx);
  }

  // r9d = the sticky bits of the products, every factor safe: Z when a
  // product is zero, S when one has its sign set.
  void productSticky(u8 productLanes) {
    e.andImm32(r9, productLanes);
    e.cmpImm32(r9, productLanes);
    slow(kNe);
    e.testImm32(r11, productLanes);
    e.setcc(kNe, r11);
    e.andImm32(r11, kFlagZ);
    e.vexOp66(kVpxor, 3, 5, 1);
    e.vmovmskps(r9, 3);
    e.testImm32(r9, productLanes);
    e.setcc(kNe, r9);
    e.andImm32(r9, 1);
    e.shlImm32(r9, 1);
    e.orReg32(r9, r11);
  }

  // ecx = MAC, edx = status nibble of the written lanes (zero lanes in r8d).
  void values(u8 lanes) {
    e.vmovmskps(rax, 0);
    e.andImm32(rax, lanes);
    e.shlImm32(rax, 4);
    e.andImm32(r8, lanes);
    e.orReg32(rax, r8);
    e.loadZx16Indexed(rcx, rbp, rax, 1, offsetIn(&b.code, b.code.flagMac));
    e.loadZx16Indexed(rdx, rbp, rax, 1, offsetIn(&b.code, b.code.flagStatus));
  }
};

}  // namespace

void BlockBuilder::emitFlagStaging(const UpperOp& op, u8 dest, u32 index) {
  const u8 lanes = hostLanes(dest);
  const bool plain = op.kind == UpperKind::Add || op.kind == UpperKind::Sub || op.kind == UpperKind::Mul;
  const bool outer = op.kind == UpperKind::OpMsub || op.kind == UpperKind::OpMula;
  const bool product = op.kind == UpperKind::Madd || op.kind == UpperKind::Msub || op.kind == UpperKind::OpMsub;
  FlagRule rule{*this, e, index};
  rule.resultLanes();
  if (plain || product) rule.safeOperands();
  // Zero lanes count as judged only for a plain operation with safe operands.
  e.movReg32(rax, r8);
  if (plain) {
    e.andReg32(rax, r9);
    e.xorReg32(rax, r8);
  }
  e.orReg32(rax, rcx);
  e.testImm32(rax, lanes);
  rule.slow(kNe);
  if (product) rule.productSticky(outer ? lanes & 7 : lanes);
  else e.xorReg32(r9, r9);
  rule.values(lanes);
  emitQueueFlagSlot(SlotKind::MacStatus, index, SlowKind::UpperStaged);
}

void BlockBuilder::emitQueueFlagSlot(SlotKind kind, u32 index, SlowKind fallback) {
  // The lowest free slot: its bit in r10d (none: 0), its address r11 + slot.
  const i32 busyOff = offsetIn(&unit, unit.flagSlotsBusy);
  const i32 slot = offsetIn(&unit, unit.flagSlots[0]);
  e.load32(r10, rsi, busyOff);
  e.andImm32(r10, 0xFF);
  e.loadZx16Indexed(r11, rbp, r10, 1, offsetIn(&code, code.freeSlotOffset));
  e.loadZx16Indexed(r10, rbp, r10, 1, offsetIn(&code, code.freeSlotBit));
  e.testReg32(r10, r10);
  slowPaths.push_back({e.jccRel32(kE), 0, index, fallback});
  e.addReg64(r11, rsi);
  auto field = [&](size_t at) { return slot + static_cast<i32>(at); };
  auto value32 = [&](size_t at, bool used, int reg) {
    if (used) e.store32(r11, field(at), reg);
    else e.storeImm32(r11, field(at), 0);
  };
  const bool flags = kind == SlotKind::MacStatus, set = kind == SlotKind::StatusSet, clip = kind == SlotKind::Clip;
  e.lea64(rax, r13, 4);
  e.store64(r11, field(offsetof(FlagSlot, due)), rax);
  e.store64(r11, field(offsetof(FlagSlot, issue)), r13);
  value32(offsetof(FlagSlot, mac), flags, rcx);
  value32(offsetof(FlagSlot, statusValue), flags || set, rdx);
  value32(offsetof(FlagSlot, extra), flags, r9);
  value32(offsetof(FlagSlot, clipValue), clip, r8);
  e.storeImm8(r11, field(offsetof(FlagSlot, busy)), 1);
  e.storeImm8(r11, field(offsetof(FlagSlot, macValid)), flags);
  e.storeImm8(r11, field(offsetof(FlagSlot, statusValid)), flags);
  e.storeImm8(r11, field(offsetof(FlagSlot, statusSet)), set);
  e.storeImm8(r11, field(offsetof(FlagSlot, clipValid)), clip);
  if (clip) e.store32(rsi, offsetIn(&unit, unit.runningClip), r8);
  e.load32(rdx, rsi, busyOff);
  e.orReg32(rdx, r10);
  e.store32(rsi, busyOff, rdx);
  // The earliest due: this one when none was queued (0), else the smaller.
  const i32 nextDueOff = offsetIn(&unit, unit.flagSlotsNextDue);
  e.load64(rcx, rsi, nextDueOff);
  e.lea64(rdx, rcx, -1);
  e.cmpReg64(rdx, rax);
  e.cmovcc64(kAe, rcx, rax);
  e.store64(rsi, nextDueOff, rcx);
  slowPaths.back().resumePosition = e.position();
}

// Judgement bits: x > |w| sets bit 0, -x > |w| bit 1, y bits 2 and 3, z
// bits 4 and 5 (signed compares of the bit patterns); a w with a zero
// exponent judges against 0x7FFFFF.
void BlockBuilder::emitClip(u32 index) {
  const u32 word = unit.decodedPairs[index].upperWord;
  const u8 ft = (word >> 16) & 31, fs = (word >> 11) & 31;
  e.load32(rax, rsi, vfOff(ft, 3));
  e.movReg32(rcx, rax);
  e.andImm32(rax, 0x7FFFFFFF);
  e.movImm32(rdx, 0x7FFFFF);
  e.andImm32(rcx, 0x7F800000);
  e.cmovcc64(kE, rax, rdx);
  e.vmovdFromReg(1, rax);
  e.vpshufd(1, 1, 0);
  e.vmovupsLoad(5, rsi, vfOff(fs));
  e.vexOp66(kVpcmpgtd, 2, 5, 1);
  e.vmovmskps(rax, 2);
  e.vexOp66Mem(kVpxor, 3, 5, rbp, constOff(kSignMask));
  e.vexOp66(kVpcmpgtd, 3, 3, 1);
  e.vmovmskps(rcx, 3);
  e.andImm32(rax, 7);
  e.andImm32(rcx, 7);
  e.loadZx16Indexed(rdx, rbp, rax, 1, offsetIn(&code, code.clipSpread));
  e.loadZx16Indexed(r8, rbp, rcx, 1, offsetIn(&code, code.clipSpread));
  e.shlImm32(r8, 1);
  e.orReg32(r8, rdx);
  e.load32(rax, rsi, offsetIn(&unit, unit.runningClip));
  e.shlImm32(rax, 6);
  e.orReg32(r8, rax);
  e.andImm32(r8, 0xFFFFFF);
  emitQueueFlagSlot(SlotKind::Clip, index, SlowKind::UpperStaged);
}

bool BlockBuilder::emitFlagWrite(u32 index, LowerKind kind, u32 imm) {
  const DecodedPair& pr = unit.decodedPairs[index];
  const UpperOp up = classifyUpper(pr.upperOp);
  if (up.kind == UpperKind::Clip || up.producesFlags()) return false;
  emitSettleFlags();
  const bool clip = kind == LowerKind::Fcset;
  e.movImm32(clip ? r8 : rdx, imm);
  emitQueueFlagSlot(clip ? SlotKind::Clip : SlotKind::StatusSet, index, SlowKind::Lower);
  return true;
}

}  // namespace halx::vu::jit
