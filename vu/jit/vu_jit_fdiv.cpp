// The divider and the EFU in translated code. DIV, SQRT and RSQRT of
// ordinary operands start the divider inline; a pair that waits for it
// (DIV, SQRT, RSQRT, WAITQ) or reads what it delivers (Q, the status flag's
// I and D bits) commits a due result inline, as the interpreter's
// retirement at that cycle does. The rare cases go to the interpreter's
// own code: special operands, a result with I or D, a commit while flag
// writes are queued (the interpreter retires those first). The EFU's waits
// and commits run through one helper. A wait the block's budget cannot
// hold hands the pair back to the interpreter.
#include <algorithm>

#include "vu/jit/vu_jit.h"

namespace halx::vu::jit {

// Retires what is due at `cycle`, flag slots first, as the interpreter's
// step to that cycle does.
__attribute__((ms_abi)) void jitRetire(VectorUnit* u, u32, u64 cycle, Vec4*) {
  u->cycle = cycle;
  u->retireEvents();
}

void BlockBuilder::emitFdivSync(u32 index, bool waits) {
  const i32 busy = static_cast<i32>(code.offsetOf(Field::FdivBusy));
  const i32 due = static_cast<i32>(code.offsetOf(Field::FdivDue));
  e.cmpMemImm8(rsi, busy, 0);
  const u64 idle = e.jccRel32(kE);
  e.load64(rax, rsi, due);
  e.cmpReg64(r13, rax);
  const u64 dueNow = e.jccRel32(kAe);
  u64 notDue = 0;
  if (waits) {
    // The rest of the block must fit before the limit after the wait;
    // otherwise the interpreter waits and runs the pair.
    e.lea64(rcx, rax, static_cast<i32>(reserveFromHere()));
    e.cmpReg64(rcx, r14);
    SlowPath back{e.jccRel32(kAe), 0, index, SlowKind::FdivHandBack};
    back.leave = leaveState();
    slowPaths.push_back(back);
    e.movReg64(r13, rax);
  } else {
    notDue = e.jmpRel32();
  }
  e.patchRel32(dueNow, e.position());
  e.cmpMemImm32(rsi, offsetIn(&unit, unit.flagSlotsBusy), 0);
  slowPaths.push_back({e.jccRel32(kNe), 0, index, SlowKind::FdivCommit});
  e.cmpMemImm32(rsi, static_cast<i32>(code.offsetOf(Field::FdivStatus)), 0);
  slowPaths.push_back({e.jccRel32(kNe), 0, index, SlowKind::FdivCommit});
  e.load32(rax, rsi, static_cast<i32>(code.offsetOf(Field::FdivValue)));
  e.store32(rsi, off.q, rax);
  e.load32(rax, rsi, off.status);
  e.andImm32(rax, 0xFCF);  // I and D of the division before
  e.store32(rsi, off.status, rax);
  e.storeImm8(rsi, busy, 0);
  e.patchRel32(idle, e.position());
  if (notDue) e.patchRel32(notDue, e.position());
  for (size_t n = slowPaths.size() - 2; n < slowPaths.size(); ++n) slowPaths[n].resumePosition = e.position();
}

// ecx = the operand lane's bits; jumps to the slow path unless its exponent
// is 1 to 254 (and, for a root, it is positive).
void BlockBuilder::emitOrdinaryOperand(u8 reg, u8 lane, bool root, int dst, u32 index) {
  e.load32(dst, rsi, vfOff(reg, lane));
  e.movReg32(rdx, dst);
  if (!root) e.andImm32(rdx, 0x7FFFFFFF);
  e.addImm32(rdx, static_cast<i32>(0xFF800000u));
  e.cmpImm32(rdx, 0x7F000000);
  slowPaths.push_back({e.jccRel32(kAe), 0, index, SlowKind::Lower});
}

void BlockBuilder::emitDivision(u32 index, u32 word) {
  const u8 fs = (word >> 11) & 31, ft = (word >> 16) & 31, fsf = (word >> 21) & 3, ftf = (word >> 23) & 3;
  const u32 special = ((word >> 6) & 31) << 2 | (word & 3);
  const bool isSqrt = special == 0x39, isRsqrt = special == 0x3A;
  emitOrdinaryOperand(ft, ftf, isSqrt || isRsqrt, rcx, index);
  if (!isSqrt) emitOrdinaryOperand(fs, fsf, false, rax, index);
  e.vmovdFromReg(2, rcx);
  if (isSqrt) {
    e.vsqrtss(1, 2, 2);
  } else {
    e.vmovdFromReg(1, rax);
    if (isRsqrt) e.vsqrtss(2, 2, 2);
    e.vdivss(1, 1, 2);
  }
  // A quotient below the normal range keeps only its sign (the clamp rule).
  e.vmovdToReg(rax, 1);
  e.testImm32(rax, 0x7F800000);
  const u64 normal = e.jccRel32(kNe);
  e.andImm32(rax, 0x80000000);
  e.patchRel32(normal, e.position());
  e.store32(rsi, static_cast<i32>(code.offsetOf(Field::FdivValue)), rax);
  e.storeImm32(rsi, static_cast<i32>(code.offsetOf(Field::FdivStatus)), 0);
  e.lea64(rax, r13, isRsqrt ? 13 : 7);
  e.store64(rsi, static_cast<i32>(code.offsetOf(Field::FdivDue)), rax);
  e.storeImm8(rsi, static_cast<i32>(code.offsetOf(Field::FdivBusy)), 1);
  const size_t first = slowPaths.size() - (isSqrt ? 1 : 2);
  for (size_t n = first; n < slowPaths.size(); ++n) slowPaths[n].resumePosition = e.position();
}

__attribute__((ms_abi)) void jitEfuSync(VectorUnit* u, u32 arg, u64 cycle, Vec4* out) {
  const VuDeps& lo = u->decodedPairs[arg & 0xFFFF].lowerDeps;
  u64 t = cycle;
  if (lo.unitClass == 4) t = std::max(t, u->efuBusyUntil);
  if (lo.waitsP)
    for (int k = 0; k < 2; ++k)
      if (u->efuSlotsBusy & (1u << k)) t = std::max(t, u->efuSlots[k].due);
  // Handed back, the interpreter waits (up to the limit) and runs the pair.
  const bool back = t > cycle && t + (arg >> 16) >= u->jit().code()->cycleLimit;
  (*out)[0] = back ? 1 : 0;
  u->cycle = u->exitCycle = back ? cycle : t;
  if (!back) u->retireEvents();
}

// While an EFU result of the block may be pending.
void BlockBuilder::emitEfuSync(u32 index) {
  e.cmpMemImm32(rsi, offsetIn(&unit, unit.efuSlotsBusy), 0);
  pushWaitPath(e.jccRel32(kNe), index, SlowKind::EfuSync);
}

void BlockBuilder::emitFdivSlowPath(const SlowPath& path) {
  if (path.kind == SlowKind::FdivHandBack) return emitLeave(path);
  if (path.kind == SlowKind::EfuSync) return emitWaitHelper(reinterpret_cast<const void*>(&jitEfuSync), path);
  emitHelperCall(reinterpret_cast<const void*>(&jitRetire), 0, false);
}

}  // namespace halx::vu::jit
